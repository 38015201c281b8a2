/*
 * Starts a program as a child process for the tests, either with its standard output and error
 * gathered through pipes or on a pseudo-terminal, and reaps it to report how it ended. Both paths
 * fork, set the child up through exec_child, then poll the parent's end until the output closes or
 * a wall-clock limit kills the child. Caller callbacks may signal the child or type into the
 * terminal. Each test process also gets its own scratch folder, which a gtest environment removes
 * once every test has passed.
 */
#include "run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <gtest/gtest.h>

namespace pelkin::sim::test {
namespace fs = std::filesystem;

namespace {

[[noreturn]] void exec_child(const std::string& program, const std::vector<std::string>& args,
                             const fs::path& cwd, const EnvChanges& env) {
  // A failed chdir exits with 126 and a failed execv with 127, the usual shell codes for "cannot
  // run" and "not found", so a test sees them as exit_code.
  if (::chdir(cwd.c_str()) != 0) _exit(126);
  // A runner started in the background by a shell ignores SIGINT, and a child would inherit that.
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::signal(sig, SIG_DFL);
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  // Entries are applied in order after the display variables are removed, so an entry can put one
  // of them back, and a later entry for the same name wins.
  for (const std::string& e : env) {
    const size_t eq = e.find('=');
    if (eq == std::string::npos) {
      ::unsetenv(e.c_str());
    } else {
      ::setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
    }
  }
  // argv[0] is the program path itself, and the closing nullptr ends the list as execv requires.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  ::execv(program.c_str(), argv.data());
  // This is reached only when execv fails; _exit skips atexit handlers and the stdio buffers the
  // child inherited through fork.
  _exit(127);
}

// The field that does not apply keeps its value from the result's defaults, so a normal exit
// leaves signal at 0 and a signal death leaves exit_code at -1.
void decode_status(int status, int& exit_code, int& sig) {
  if (WIFEXITED(status)) exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) sig = WTERMSIG(status);
}

}  // namespace

namespace {

// Runs the child with its output collected; `tick`, when given, is called with the child's pid
// whenever output arrives and at least every 50 ms, and returns false to give up (the child is
// then killed).
ProgramResult run_child(const std::string& program, const std::vector<std::string>& args,
                        const fs::path& cwd, const EnvChanges& env,
                        std::function<bool(pid_t)> tick) {
  int out_pipe[2];
  int err_pipe[2];
  if (::pipe(out_pipe) != 0 || ::pipe(err_pipe) != 0) throw std::runtime_error("pipe");
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    const int null_in = ::open("/dev/null", O_RDONLY);
    ::dup2(null_in, 0);
    ::dup2(out_pipe[1], 1);
    ::dup2(err_pipe[1], 2);
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    exec_child(program, args, cwd, env);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  ProgramResult r;
  struct pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&r.out, &r.err};
  int open_fds = 2;
  while (open_fds > 0) {
    // With a tick, poll wakes at least every 50 ms so the callback can check the clock; without
    // one it blocks until data or hang-up.
    const int ready = ::poll(fds, 2, tick ? 50 : -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // After the kill, tick is cleared so it is not called again; the loop then drains both pipes
    // until the dead child's ends close.
    if (tick && !tick(pid)) {
      ::kill(pid, SIGKILL);
      tick = nullptr;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[65536];
      // A read returning 0 (end-of-file) or an error closes that pipe, and the loop ends when both
      // are closed.
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  decode_status(status, r.exit_code, r.signal);
  return r;
}

}  // namespace

ProgramResult run_program(const std::string& program, const std::vector<std::string>& args,
                          const fs::path& cwd, const EnvChanges& env) {
  return run_child(program, args, cwd, env, nullptr);
}

SignalledResult signal_program(const std::string& program, const std::vector<std::string>& args,
                               const fs::path& cwd, const EnvChanges& env, int sig,
                               const std::function<bool()>& when, double timeout_s) {
  SignalledResult r;
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(timeout_s));
  // The lambda sets sent and timed_out in r while run_child runs; assigning the result back
  // through the ProgramResult base overwrites only the inherited fields, so those flags survive.
  static_cast<ProgramResult&>(r) = run_child(program, args, cwd, env, [&](pid_t pid) {
    // For example, timeout_s 0.5 puts the deadline half a second ahead; the first tick after it
    // returns false and run_child kills the child.
    if (std::chrono::steady_clock::now() > deadline) {
      r.timed_out = true;
      return false;
    }
    if (!r.sent && when()) {
      r.sent = true;
      ::kill(pid, sig);
    }
    return true;
  });
  return r;
}

namespace {

PtyResult pty_session(const std::string& program, const std::vector<std::string>& args,
                      const fs::path& cwd,
                      const std::function<std::string(const std::string&, pid_t)>& on_output,
                      double timeout_s, int columns, int rows) {
  struct winsize ws {};
  ws.ws_col = static_cast<unsigned short>(columns);
  ws.ws_row = static_cast<unsigned short>(rows);
  int master = -1;
  // forkpty gives the child the pseudo-terminal as its standard input, output and error, with the
  // size set from ws.
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, &ws);
  if (pid < 0) throw std::runtime_error("forkpty");
  if (pid == 0) {
    struct rlimit no_core {0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    // Only TERM is set here; exec_child still removes DISPLAY and WAYLAND_DISPLAY.
    exec_child(program, args, cwd, {"TERM=xterm-256color"});
  }

  PtyResult r;
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(timeout_s));
  for (;;) {
    if (std::chrono::steady_clock::now() > deadline) {
      r.timed_out = true;
      ::kill(pid, SIGKILL);
      break;
    }
    struct pollfd pfd {master, POLLIN, 0};
    // The 100 ms poll timeout lets the deadline be checked even while the program prints nothing.
    const int ready = ::poll(&pfd, 1, 100);
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    char buf[65536];
    const ssize_t n = ::read(master, buf, sizeof buf);
    if (n <= 0) break;  // EIO: the program has closed the terminal
    r.out.append(buf, static_cast<size_t>(n));
    // on_output gets the whole output so far each time, not just the new bytes.
    const std::string typed = on_output(r.out, pid);
    if (!typed.empty()) {
      ssize_t w = ::write(master, typed.data(), typed.size());
      (void)w;
    }
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  decode_status(status, r.exit_code, r.signal);
  // The terminal's modes are read after the child has been reaped, so they show the settings the
  // program left behind.
  struct termios t {};
  if (::tcgetattr(master, &t) == 0) {
    r.echo_restored = (t.c_lflag & ECHO) != 0 && (t.c_lflag & ICANON) != 0;
  }
  ::close(master);
  return r;
}

}  // namespace

PtyResult run_on_pty(const std::string& program, const std::vector<std::string>& args,
                     const fs::path& cwd,
                     const std::function<std::string(const std::string&)>& on_output,
                     double timeout_s, int columns, int rows) {
  return pty_session(program, args, cwd,
                     [&](const std::string& out, pid_t) { return on_output(out); }, timeout_s,
                     columns, rows);
}

PtyResult signal_on_pty(const std::string& program, const std::vector<std::string>& args,
                        const fs::path& cwd, int sig,
                        const std::function<bool(const std::string&)>& when, double timeout_s) {
  // sent is captured by reference; this is valid because pty_session returns before this frame
  // ends.
  bool sent = false;
  return pty_session(
      program, args, cwd,
      [&](const std::string& out, pid_t pid) {
        if (!sent && when(out)) {
          sent = true;
          ::kill(pid, sig);
        }
        return std::string();
      },
      timeout_s, 140, 30);
}

namespace {

// Each test process keeps its files in a folder of its own, so that runs of the plain and the
// sanitizer builds at the same time cannot disturb each other. The folder goes when every test
// of the process has passed, and stays for a look when one failed.
fs::path scratch_root() {
  return fs::path(::testing::TempDir()) / ("pelkin_sim_" + std::to_string(::getpid()));
}

class ScratchCleanup : public ::testing::Environment {
 public:
  void TearDown() override {
    if (::testing::UnitTest::GetInstance()->Passed()) {
      std::error_code ec;
      fs::remove_all(scratch_root(), ec);
    }
  }
};

// Registering during static initialisation makes gtest call TearDown after all tests have run;
// gtest takes ownership of the environment object.
[[maybe_unused]] ::testing::Environment* const g_cleanup =
    ::testing::AddGlobalTestEnvironment(new ScratchCleanup);

}  // namespace

fs::path fresh_dir(const std::string& name) {
  const fs::path dir = scratch_root() / name;
  // This clears anything left under the same name; unlike the cleanup, it throws if removal or
  // creation fails.
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  // If the file cannot be opened, the stream reads nothing and the result is an empty string.
  return {std::istreambuf_iterator<char>(in), {}};
}

void write_file(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

}  // namespace pelkin::sim::test
