// Runs pelkin-sim as a child process for the end-to-end tests, plainly or on a pseudo-terminal.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace pelkin::sim::test {

struct ProgramResult {
  int exit_code = -1;  // when the program exited
  int signal = 0;      // when a signal ended it (a crash)
  std::string out;
  std::string err;
};

// Environment changes for a child: "NAME=value" sets, "NAME" alone removes.
using EnvChanges = std::vector<std::string>;

// Runs `program args...` in `cwd` with standard input from /dev/null and without DISPLAY or
// WAYLAND_DISPLAY (plus `env`), and collects its output. The child starts with SIGINT, SIGTERM
// and SIGHUP at their default actions, whatever the test runner was started with.
ProgramResult run_program(const std::string& program, const std::vector<std::string>& args,
                          const std::filesystem::path& cwd, const EnvChanges& env = {});

// As run_program, but sends `sig` to the program (once) when `when` first returns true; `when`
// is asked whenever output arrives and every 50 ms of wall time between. Gives up (killing the
// child) after `timeout_s` of wall time, with `timed_out` set.
struct SignalledResult : ProgramResult {
  bool sent = false;
  bool timed_out = false;
};
SignalledResult signal_program(const std::string& program, const std::vector<std::string>& args,
                               const std::filesystem::path& cwd, const EnvChanges& env, int sig,
                               const std::function<bool()>& when, double timeout_s = 120);

// Runs the program on a new pseudo-terminal. `on_output` sees all output so far each time more
// arrives and may return text to type into the terminal (empty for nothing). Output is
// collected into `out`. Gives up (killing the child) after `timeout_s` of wall time. The
// terminal is `columns` wide and `rows` lines high.
struct PtyResult {
  int exit_code = -1;
  int signal = 0;
  std::string out;
  bool echo_restored = false;    // the terminal had ECHO and ICANON again after the program
  bool timed_out = false;
};
PtyResult run_on_pty(const std::string& program, const std::vector<std::string>& args,
                     const std::filesystem::path& cwd,
                     const std::function<std::string(const std::string&)>& on_output,
                     double timeout_s = 120, int columns = 140, int rows = 30);

// As run_on_pty, but sends `sig` to the program (once) when `on_output` first returns true.
// The child runs without core dumps, so signals that would leave one (SIGQUIT) leave none.
PtyResult signal_on_pty(const std::string& program, const std::vector<std::string>& args,
                        const std::filesystem::path& cwd, int sig,
                        const std::function<bool(const std::string&)>& when,
                        double timeout_s = 120);

// A fresh, empty folder for one test.
std::filesystem::path fresh_dir(const std::string& name);

std::string read_file(const std::filesystem::path& p);
void write_file(const std::filesystem::path& p, const std::string& text);

}  // namespace pelkin::sim::test
