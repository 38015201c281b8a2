// gdb on a run of the simulator: a session whose emulator a debugger holds and lets go, and
// gdb-multiarch itself against pelkin-sim --engine emu --gdb with each front end.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "kit/status.h"
#include "chip_support.h"
#include "raw_gdb_client.h"
#include "session/emu_engine.h"
#include "session/session.h"
#include "text_search.h"

extern char** environ;

namespace pelkin::emu::test {
namespace {

namespace fs = std::filesystem;
using session::Engine;
using std::chrono::milliseconds;

fs::path fresh_dir(const std::string& name) {
  const fs::path dir = fs::path(::testing::TempDir()) / ("emu_gdb_" + name);
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

size_t count_frames(const fs::path& dir) {
  size_t n = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().filename().string().rfind("frame-", 0) == 0) ++n;
  }
  return n;
}

// A session on the emulator with the stub attached, and a raw debugger in the same thread: the
// session answers it whenever it is moved on.
TEST(EmuGdbSession, TimeStandsStillWhileHeldAndNothingPilesUp) {
  const auto image = chip_image("pelkin.elf");
  if (!image) return;
  auto engine = session::make_emu_engine(vb::BoardConfig{}, *image);
  session::EmuEngine& emu = *engine;
  const uint16_t port = emu.attach_gdb(0);
  session::SessionOptions options;
  options.end_ms = 700;
  options.frames_dir = fresh_dir("session");
  session::Session s(std::move(engine), options);

  EXPECT_EQ(s.engine().debugger(), Engine::Debugger::Waiting);
  // The status line names the port (a full-screen front end covers other output) and reads
  // nothing of the player, which the firmware has not set up at reset.
  EXPECT_EQ(kit::status_line(s), "t 0.000 s  frames 0  starting  waiting for gdb on 127.0.0.1:" +
                                 std::to_string(port));
  s.advance_to(vb::ms(500));
  EXPECT_EQ(s.now(), 0u) << "the firmware waits at reset for the debugger";

  RawClient gdb(port);
  gdb.send_packet("?");
  s.serve_debugger(milliseconds(500));
  EXPECT_NE(gdb.receive().find("$S05#"), std::string::npos);
  gdb.ack();
  EXPECT_EQ(s.engine().debugger(), Engine::Debugger::Holding);
  EXPECT_NE(kit::status_line(s).find("held by gdb"), std::string::npos);

  gdb.send_packet("c");
  s.serve_debugger(milliseconds(500));
  EXPECT_EQ(s.engine().debugger(), Engine::Debugger::Running);
  s.advance_to(vb::ms(300));
  // The emulator stops at the first block boundary at or after the time asked for.
  EXPECT_GE(s.now(), vb::ms(300)) << "the session runs the firmware while gdb lets it";
  EXPECT_LT(s.now(), vb::ms(301));
  EXPECT_GT(s.frames_received(), 3u);

  gdb.send_raw("\x03");
  std::this_thread::sleep_for(milliseconds(50));
  s.advance_to(vb::ms(600));
  const vb::Ticks stopped = s.now();
  EXPECT_LT(stopped, vb::ms(310)) << "Ctrl-C stops the run at the next look";
  EXPECT_NE(gdb.receive().find("$S02#"), std::string::npos);
  gdb.ack();
  EXPECT_TRUE(s.held());

  // Steps under the hold: what they produce goes out at once; nothing waits in the board.
  for (int i = 0; i < 100; ++i) {
    gdb.send_packet("s");
    s.serve_debugger(milliseconds(20));
    gdb.receive();
    gdb.ack();
  }
  s.advance_to(vb::ms(900));
  EXPECT_LT(s.now(), stopped + vb::ms(1));
  EXPECT_TRUE(s.board().frames().empty());
  EXPECT_TRUE(s.board().bus_trace().empty());
  EXPECT_EQ(count_frames(options.frames_dir), s.frames_received());

  gdb.send_packet("D");
  s.serve_debugger(milliseconds(500));
  EXPECT_EQ(s.engine().debugger(), Engine::Debugger::Free);
  s.run_to_end();
  EXPECT_TRUE(s.finished()) << "after a detach the run goes on to its end";
  EXPECT_GE(s.now(), vb::ms(700));
}

// pelkin-sim under gdb: started with its arguments, it says on its error stream which port it
// listens on.
class SimUnderGdb {
 public:
  SimUnderGdb(std::vector<std::string> args, const fs::path& cwd, std::vector<std::string> env) {
    int err_pipe[2];
    EXPECT_EQ(::pipe(err_pipe), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(err_pipe[1], 2);
      ::close(err_pipe[0]);
      if (::chdir(cwd.c_str()) != 0) _exit(126);
      ::unsetenv("DISPLAY");
      ::unsetenv("WAYLAND_DISPLAY");
      for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
      const int null = ::open("/dev/null", O_RDONLY);
      ::dup2(null, 0);
      args.insert(args.begin(), PELKIN_SIM_PROGRAM);
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(PELKIN_SIM_PROGRAM, argv.data());
      _exit(127);
    }
    pid_ = pid;
    ::close(err_pipe[1]);
    err_ = err_pipe[0];
    char c;
    while (::read(err_, &c, 1) == 1 && c != '\n') first_line_.push_back(c);
    if (const auto m = pelkin::test::search(first_line_, "127\\.0\\.0\\.1:([0-9]+)")) port_ = (*m)[1];
  }
  ~SimUnderGdb() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(err_);
  }

  const std::string& port() const { return port_; }
  const std::string& first_line() const { return first_line_; }

  // Waits for the program to end (killing it after 60 s); its exit status, or -1.
  int wait() {
    for (int i = 0; i < 600; ++i) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(milliseconds(100));
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
  int err_ = -1;
  std::string first_line_;
  std::string port_;
};

// Runs gdb-multiarch in batch mode on the chip image with the given commands; its output.
std::string run_gdb(const fs::path& elf, const std::string& port,
                    const std::vector<std::string>& commands) {
  std::string cmd = std::string("'") + GDB_PROGRAM + "' -nx -batch -ex 'set confirm off'" +
                    " -ex 'target remote 127.0.0.1:" + port + "'";
  for (const std::string& c : commands) {
    std::string quoted;
    for (char ch : c) quoted += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    cmd += " -ex '" + quoted + "'";
  }
  cmd += " '" + elf.string() + "' 2>&1";
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return "cannot run gdb";
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

TEST(EmuGdb, GdbMultiarchBreaksStepsAndReadsMemory) {
  const auto image = chip_image("pelkin.elf");
  if (!image) return;
  SimUnderGdb sim({"--engine", "emu", "--firmware", image->string(), "--gdb", "0"},
                  fs::current_path(), {});
  ASSERT_FALSE(sim.port().empty()) << sim.first_line();
  const std::string out = run_gdb(
      *image, sim.port(),
      {"break Example_GFX_CreateFrame", "continue", "print (unsigned int)uwTick",
       "print/x *(unsigned int *)0x40021004", "print/x $pc", "stepi", "print/x $pc",
       "x/2xw &::player", "kill"});
  const int status = sim.wait();

  EXPECT_TRUE(pelkin::test::search(out, "Breakpoint 1, .*Example_GFX_CreateFrame")) << out;
  EXPECT_NE(out.find("$1 = 51"), std::string::npos) << "the first frame starts at tick 51\n" << out;
  EXPECT_NE(out.find("$2 = 0x1d040a"), std::string::npos) << "RCC_CFGR through the board\n" << out;
  const auto before = pelkin::test::search(out, "\\$3 = (0x8[0-9a-f]+)");
  const auto after = pelkin::test::search(out, "\\$4 = (0x8[0-9a-f]+)");
  ASSERT_TRUE(before && after) << out;
  EXPECT_NE((*before)[1], (*after)[1]) << "stepi moves on\n" << out;
  EXPECT_TRUE(pelkin::test::search(out, "<player>:\\s+0x0000000[0-9a-f]\\s+0x")) << out;
  EXPECT_EQ(status, 0) << "pelkin-sim ends when gdb kills";
}

// Backwards under gdb: from the third frame's start one instruction back (the call in the
// caller), back to the second frame's start; then the writes of the player's position,
// forward (gdb shows each new value) and backward, which stops on the store that made it.
TEST(EmuGdb, GdbMultiarchRunsBackwardsToBreakpointsAndWrites) {
  const auto image = chip_image("pelkin.elf");
  if (!image) return;
  const fs::path script = fs::path(EMU_TEST_SCRIPTS) / "player_run.txt";
  SimUnderGdb sim({"--engine", "emu", "--firmware", image->string(), "--ui", "headless",
                   "--script", script.string(), "--gdb", "0"},
                  fs::current_path(), {});
  ASSERT_FALSE(sim.port().empty()) << sim.first_line();
  const std::string out = run_gdb(
      *image, sim.port(),
      {"break Example_GFX_CreateFrame", "continue", "continue", "continue", "print (unsigned int)uwTick",
       "reverse-stepi", "info symbol $pc", "reverse-continue", "print (unsigned int)uwTick",
       "delete", "watch ::player.currenttime", "continue", "continue",
       "print (unsigned int)uwTick", "reverse-continue", "x/i $pc", "print (unsigned int)uwTick",
       "reverse-continue", "print ::player.currenttime", "kill"});
  sim.wait();

  EXPECT_NE(out.find("$1 = 153"), std::string::npos) << "the third frame at tick 153\n" << out;
  EXPECT_TRUE(pelkin::test::search(out, "\nExample_OLED_GFX_Update \\+ [0-9]+ in section"))
      << "one instruction back: the call\n" << out;
  EXPECT_NE(out.find("$2 = 102"), std::string::npos) << "back to the second frame\n" << out;
  // Forward: play starts at 400 ms; the position then moves by 0.001 a step.
  EXPECT_TRUE(pelkin::test::search(out, "Old value = 0\\s+New value = 0.00100000005"))
      << out;
  EXPECT_TRUE(pelkin::test::search(out, "Old value = 0.00100000005\\s+New value = 0.00200000009"))
      << out;
  EXPECT_NE(out.find("$3 = 420"), std::string::npos) << out;
  // Backward: the latest write first, gdb on the store instruction itself, before it ran.
  EXPECT_TRUE(pelkin::test::search(out, "Old value = 0.00200000009\\s+New value = 0.00100000005"))
      << out;
  EXPECT_TRUE(pelkin::test::search(out, "=> 0x[0-9a-f]+ <Menu_Control_Music[^>]*>:\\s+str"))
      << out;
  EXPECT_NE(out.find("$4 = 420"), std::string::npos) << out;
  EXPECT_TRUE(pelkin::test::search(out, "Old value = 0.00100000005\\s+New value = 0\\s"))
      << "and the one before\n" << out;
  EXPECT_NE(out.find("$5 = 0\n"), std::string::npos) << out;
}

// Each front end with a script, frames, a trace and a snapshot, under gdb: it stops at a
// breakpoint, writes frames while gdb lets it run, and ends when gdb kills it.
TEST(EmuGdb, EveryFrontEndRunsAScriptUnderGdb) {
  const auto image = chip_image("pelkin.elf");
  if (!image) return;
  struct Case {
    const char* ui;
    std::vector<std::string> env;
  };
  const Case cases[] = {
      {"headless", {}},
      // The graphics stack below SDL keeps some memory until the process ends; in the
      // sanitizer build the leak check would report it as the program's.
      {"window",
       {"SDL_VIDEODRIVER=offscreen", "SDL_RENDER_DRIVER=software", "ASAN_OPTIONS=detect_leaks=0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ui);
    const fs::path dir = fresh_dir(std::string("ui_") + c.ui);
    std::ofstream(dir / "run.txt") << "100 tap play 100\n400 snapshot snap.png\n3000 end\n";
    SimUnderGdb sim({"--engine", "emu", "--firmware", image->string(), "--gdb", "0", "--ui", c.ui,
                     "--rate", "max", "--script", "run.txt", "--frames", "frames", "--trace",
                     "bus.vcd"},
                    dir, c.env);
    ASSERT_FALSE(sim.port().empty()) << sim.first_line();
    const std::string frames = (dir / "frames").string();
    const std::string out = run_gdb(
        *image, sim.port(),
        {"break Example_GFX_CreateFrame", "continue", "print (unsigned int)uwTick",
         "shell ls " + frames + " | grep -c png", "delete",
         "break Example_GFX_CreateFrame if uwTick >= 500", "continue",
         "print (unsigned int)uwTick", "shell ls " + frames + " | grep -c png", "kill"});
    const int status = sim.wait();

    EXPECT_NE(out.find("$1 = 51"), std::string::npos) << out;
    const auto m = pelkin::test::search(out, "\\$2 = ([0-9]+)");
    ASSERT_TRUE(m) << out;
    EXPECT_GE(std::stoi((*m)[1]), 500) << out;
    // The frame counts printed by the two shell commands: none before the first frame, and
    // those of half a second written while gdb let the program run.
    std::vector<int> counts;
    for (const auto& line : pelkin::test::search_all(out, "^([0-9]+)$", /*multiline=*/true)) {
      counts.push_back(std::stoi(line[1]));
    }
    ASSERT_EQ(counts.size(), 2u) << out;
    EXPECT_EQ(counts[0], 0) << out;
    EXPECT_GE(counts[1], 8) << out;
    EXPECT_EQ(status, 0) << "pelkin-sim ends, as asked, when gdb kills\n" << out;
    EXPECT_TRUE(fs::exists(dir / "snap.png")) << "the snapshot at 400 ms, taken under gdb";
    EXPECT_GT(fs::file_size(dir / "bus.vcd"), 1000u);
    EXPECT_GE(count_frames(dir / "frames"), static_cast<size_t>(counts[1]));
  }
}

// A headless run with no end of its own lasts as long as gdb stays: it ends when gdb detaches
// or its connection closes, whether gdb held the program or let it run. With --for, the run goes
// on to that end after gdb has left.
TEST(EmuGdb, HeadlessRunWithoutAnEndEndsWhenGdbLeaves) {
  const auto image = chip_image("pelkin.elf");
  if (!image) return;
  struct Case {
    const char* name;
    std::vector<std::string> packets;  // before gdb leaves
    bool detach;                       // or just closes the connection
    const char* run_for;               // --for, or nullptr
  };
  const Case cases[] = {
      {"detach while holding", {}, true, nullptr},
      {"close while holding", {}, false, nullptr},
      {"close while running", {"c"}, false, nullptr},
      {"detach with --for", {}, true, "300ms"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = fresh_dir("leave");
    std::vector<std::string> args = {"--engine", "emu", "--firmware", image->string(), "--gdb",
                                     "0", "--ui", "headless", "--frames", "frames"};
    if (c.run_for != nullptr) args.insert(args.end(), {"--for", c.run_for});
    SimUnderGdb sim(args, dir, {});
    ASSERT_FALSE(sim.port().empty()) << sim.first_line();
    {
      RawClient gdb(static_cast<uint16_t>(std::stoi(sim.port())));
      ASSERT_TRUE(gdb.connected());
      EXPECT_EQ(gdb.ask("?"), "S05");
      for (const std::string& p : c.packets) gdb.send_packet(p);
      if (c.detach) {
        EXPECT_EQ(gdb.ask("D"), "OK");
      }
    }
    EXPECT_EQ(sim.wait(), 0) << "the run ends once gdb has left";
    if (c.run_for != nullptr) {
      // Frames come every 50 ms from 51 ms on: those of the whole 300 ms.
      EXPECT_GE(count_frames(dir / "frames"), 5u) << "the run went on to its end";
    }
  }
}

}  // namespace
}  // namespace pelkin::emu::test
