// pelkin-sim when things go wrong: outputs that cannot be written, firmware that stops where it
// must not, input that is wrong or too large, and signals while the terminal is raw. Each run
// must end with the status that tells the truth and a short message that says why.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "run_program.h"

namespace pelkin::sim::test::failure {
namespace {

namespace fs = std::filesystem;

const std::string kSim = PELKIN_SIM_EXE;

std::string describe(const ProgramResult& r) {
  return "exit " + std::to_string(r.exit_code) + ", signal " + std::to_string(r.signal) +
         "\nstdout:\n" + r.out.substr(0, 2000) + "\nstderr:\n" + r.err.substr(0, 2000);
}

std::string halt_image(const std::string& name) {
  return SIM_HALT_IMAGE_DIR "/sim_halt_" + name + ".elf";
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The program's own messages: a sanitizer build may print notes of its own ("==123==...").
std::string messages(const std::string& err) {
  std::string out;
  size_t at = 0;
  while (at < err.size()) {
    const size_t nl = err.find('\n', at);
    const size_t end = nl == std::string::npos ? err.size() : nl + 1;
    if (err.compare(at, 2, "==") != 0) out.append(err, at, end - at);
    at = end;
  }
  return out;
}

// Every output that cannot be written ends the run at once with exit status 1 and names the
// file and the system's reason; nothing is reported as done.
TEST(SimFailures, AFailedWriteEndsTheRunWithTheFileAndTheReason) {
  const fs::path dir = fresh_dir("failed_writes");
  fs::create_directories(dir / "list");
  fs::create_symlink("/dev/full", dir / "list" / "frames.txt");
  fs::create_directories(dir / "pictures");
  fs::create_symlink("/dev/full", dir / "pictures" / "frame-00000.png");
  fs::create_symlink("/dev/full", dir / "snap.png");
  write_file(dir / "snap.txt", "100 snapshot snap.png\n");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool to_full_stdout;
    std::string message;
  };
  const Case cases[] = {
      {"frame list", {"--for", "20s", "--frames", "list"}, false,
       "cannot write 'list/frames.txt': No space left on device"},
      {"frame picture", {"--for", "20s", "--frames", "pictures"}, false,
       "cannot write 'pictures/frame-00000.png': No space left on device"},
      {"snapshot", {"--for", "20s", "--script", "snap.txt"}, false,
       "cannot write 'snap.png': No space left on device"},
      {"trace", {"--for", "20s", "--trace", "/dev/full"}, false,
       "cannot write '/dev/full': No space left on device"},
      {"standard output", {"--for", "300ms"}, true,
       "cannot write to standard output: No space left on device"},
      {"report on standard output", {"--for", "300ms", "--engine", "emu", "--report"}, true,
       "cannot write to standard output: No space left on device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"--ui", "headless"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ProgramResult r;
    if (c.to_full_stdout) {
      args.insert(args.begin(), {"-c", "exec \"$0\" \"$@\" > /dev/full", kSim});
      r = run_program("/bin/sh", args, dir);
    } else {
      r = run_program(kSim, args, dir);
    }
    EXPECT_EQ(r.exit_code, 1) << describe(r);
    EXPECT_EQ(messages(r.err), "pelkin-sim: " + c.message + "\n") << describe(r);
    // The run stopped at the failure: it never reached its end to print the status line.
    EXPECT_EQ(r.out, "") << describe(r);
  }
}

// 0 when the run went as asked, 2 when the firmware stopped where it must not, in both
// engines and every front end; 1 for bad usage.
TEST(SimFailures, TheExitStatusSaysHowTheFirmwareEnded) {
  const fs::path dir = fresh_dir("exit_status");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int exit_code;
    std::string status;  // part of the status line
  };
  const std::vector<std::string> emu = {"--engine", "emu", "--firmware"};
  auto with = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const Case cases[] = {
      {"native, as built", {"--for", "300ms"}, 0, "frames"},
      {"emu, as built", {"--for", "300ms", "--engine", "emu"}, 0, "frames"},
      {"native, no crystal: the error handler as it must",
       {"--for", "300ms", "--no-crystal"}, 0, "as without a crystal it must"},
      {"emu, no crystal: the error handler as it must",
       {"--for", "300ms", "--no-crystal", "--engine", "emu"}, 0, "as without a crystal it must"},
      {"native, error handler with a crystal",
       {"--for", "300ms", "--firmware", SIM_NATIVE_HALT_IMAGE}, 2, "halted (interrupts masked)"},
      {"emu, unmapped read", with(emu, {halt_image("read_unmapped"), "--for", "300ms"}), 2,
       "stopped:"},
      {"emu, spin in a handler", with(emu, {halt_image("spin_in_handler"), "--for", "300ms"}), 2,
       "halted (in an exception handler)"},
      {"emu, error handler with a crystal", with(emu, {halt_image("spin_masked"), "--for", "300ms"}),
       2, "halted (interrupts masked)"},
      {"window, unmapped read",
       with(emu, {halt_image("read_unmapped"), "--for", "300ms", "--ui", "window", "--rate", "max"}),
       2, "stopped:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.args;
    if (!contains(c.name, "window")) args.insert(args.begin(), {"--ui", "headless"});
    const ProgramResult r = run_program(kSim, args, dir,
                                        {"SDL_VIDEODRIVER=offscreen", "SDL_RENDER_DRIVER=software",
                                         "ASAN_OPTIONS=detect_leaks=0"});
    EXPECT_EQ(r.exit_code, c.exit_code) << describe(r);
    EXPECT_TRUE(contains(r.out, c.status)) << describe(r);
  }

  // The terminal front end says the same.
  const PtyResult t = run_on_pty(
      kSim, with(emu, {halt_image("spin_masked"), "--for", "300ms", "--ui", "terminal"}), dir,
      [](const std::string&) { return std::string(); });
  ASSERT_FALSE(t.timed_out);
  EXPECT_EQ(t.exit_code, 2);
  EXPECT_TRUE(t.echo_restored);

  // A screenshot that cannot be saved (its folder is gone) ends the run like any failed output.
  const fs::path gone = fresh_dir("screenshot_folder_gone");
  bool typed = false;
  const PtyResult shot = run_on_pty(kSim, {"--ui", "terminal"}, gone, [&](const std::string& out) {
    if (typed || !contains(out, "frames ")) return std::string();
    typed = true;
    fs::remove_all(gone);
    return std::string("c");
  });
  ASSERT_FALSE(shot.timed_out);
  EXPECT_EQ(shot.exit_code, 1);
  EXPECT_TRUE(shot.echo_restored);
  EXPECT_TRUE(contains(shot.out, "pelkin-sim: cannot write 'pelkin-")) << shot.out.substr(0, 200);
  EXPECT_TRUE(contains(shot.out, "s.png': No such file or directory"));

  // Usage errors that the option parser finds are bad input like any other.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--bogus"}, {"--png-scale", "99"}, {"--ui", "paper"}}) {
    const ProgramResult r = run_program(kSim, args, dir);
    EXPECT_EQ(r.exit_code, 1) << args[0] << "\n" << describe(r);
    EXPECT_TRUE(contains(r.err, "pelkin-sim: ")) << describe(r);
  }
}

// Wrong or oversized input is refused before anything runs, with a message that stays short
// and printable whatever the input held; nothing is left in the temporary folder.
TEST(SimFailures, BadInputIsRefusedWithAShortPrintableMessage) {
  const fs::path dir = fresh_dir("limits");
  const fs::path tmp = dir / "tmp";
  fs::create_directories(tmp);
  {
    // 65 MiB without taking the space: a sparse file.
    write_file(dir / "huge.bin", "");
    fs::resize_file(dir / "huge.bin", (65u << 20));
  }
  write_file(dir / "long_line.txt", "100 tap play 100 #" + std::string(5000, 'x') + "\n");
  write_file(dir / "odd_button.txt", std::string("100 press pl\0y\x1b[2J", 18) + "\n");
  write_file(dir / "late_snapshot.txt", "100 snapshot early.png\n900 snapshot late.png\n");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string message;  // what stderr must hold
  };
  const Case cases[] = {
      {"native image from a device", {"--for", "1s", "--firmware", "/dev/zero"},
       "pelkin-sim: cannot load firmware image '/dev/zero': not a regular file\n"},
      {"native image too large", {"--for", "1s", "--firmware", "huge.bin"},
       "pelkin-sim: cannot load firmware image 'huge.bin': 68157440 bytes, more than the 64 MiB "
       "an image may have\n"},
      {"chip image from a device", {"--for", "1s", "--engine", "emu", "--firmware", "/dev/zero"},
       "pelkin-sim: /dev/zero: not a regular file\n"},
      {"chip image too large", {"--for", "1s", "--engine", "emu", "--firmware", "huge.bin"},
       "pelkin-sim: huge.bin: 68157440 bytes, more than the 64 MiB an image may have\n"},
      {"script from a device", {"--script", "/dev/zero"},
       "pelkin-sim: cannot read '/dev/zero': longer than 4 MiB, too long for a button timeline\n"},
      {"script line too long", {"--script", "long_line.txt"},
       "pelkin-sim: long_line.txt:1: line of 5018 characters; at most 4096 are allowed\n"},
      {"control bytes in a script word", {"--script", "odd_button.txt"},
       "pelkin-sim: odd_button.txt:1: unknown button 'pl\\0y\\x1b[2J' (buttons: theme, loop, "
       "backward, play, forward, speed)\n"},
      {"control bytes in an option", {"--for", "1s", "--colour", "gr\x1b[31m\x7f"},
       "pelkin-sim: bad --colour 'gr\\x1b[31m\\x7f' (white, blue or yellow)\n"},
      {"a word of 100000 bytes", {"--for", "1s", "--colour", std::string(100000, 'g')},
       "pelkin-sim: bad --colour '" + std::string(80, 'g') +
           "... (100000 bytes)' (white, blue or yellow)\n"},
      {"negative seed", {"--for", "1s", "--seed", "-1"},
       "pelkin-sim: bad --seed '-1' (a whole number from 0 to 18446744073709551615)\n"},
      {"seed of 2^64", {"--for", "1s", "--seed", "18446744073709551616"},
       "pelkin-sim: bad --seed '18446744073709551616' (a whole number from 0 to "
       "18446744073709551615)\n"},
      {"seed in exponent form", {"--for", "1s", "--seed", "1e23"},
       "pelkin-sim: bad --seed '1e23' (a whole number from 0 to 18446744073709551615)\n"},
      {"--nack-every alone", {"--for", "1s", "--nack-every"},
       "pelkin-sim: --nack-every needs --nack-at N (the byte to refuse)\n"},
      {"snapshot after the end", {"--for", "500ms", "--script", "late_snapshot.txt"},
       "pelkin-sim: snapshot at line 2 (900 ms) is after the end of the run (500 ms)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"--ui", "headless"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProgramResult r = run_program(kSim, args, dir, {"TMPDIR=" + tmp.string()});
    EXPECT_EQ(r.exit_code, 1) << describe(r);
    EXPECT_EQ(messages(r.err), c.message) << describe(r);
    EXPECT_EQ(r.out, "");
  }
  EXPECT_FALSE(fs::exists(dir / "early.png"));  // refused before the run started

  // The largest seed is a seed; the native runner's private copy of the image leaves nothing
  // behind in the temporary folder.
  const ProgramResult r = run_program(
      kSim, {"--ui", "headless", "--for", "300ms", "--seed", "18446744073709551615", "--bounce", "5"},
      dir, {"TMPDIR=" + tmp.string()});
  EXPECT_EQ(r.exit_code, 0) << describe(r);
  EXPECT_TRUE(fs::is_empty(tmp));

  // A stack symbol that claims most of the address space is not measured, and costs nothing.
  const ProgramResult s = run_program(kSim,
                                      {"--ui", "headless", "--engine", "emu", "--firmware",
                                       halt_image("spin_masked"), "--no-crystal", "--for", "100ms",
                                       "--report"},
                                      dir);
  EXPECT_EQ(s.exit_code, 0) << describe(s);
  EXPECT_TRUE(contains(s.out, "stack: not measured: Stack_Mem (0x20000000, 4026531840 bytes) does "
                              "not lie inside SRAM"))
      << describe(s);
}

// Every signal that ends the program while the terminal is raw hands the terminal back: modes
// restored, alternate screen left, cursor shown.
TEST(SimFailures, EverySignalThatEndsTheProgramHandsTheTerminalBack) {
  const fs::path dir = fresh_dir("signals");
  struct Case {
    int sig;
    bool dies_of_it;  // or leaves its loop and ends with 128 + sig
  };
  const Case cases[] = {
      {SIGQUIT, true}, {SIGUSR1, true},  {SIGPIPE, true}, {SIGALRM, true},
      {SIGTERM, false}, {SIGHUP, false}, {SIGINT, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(strsignal(c.sig));
    const PtyResult r = signal_on_pty(kSim, {"--ui", "terminal", "--for", "10min"}, dir, c.sig,
                                      [](const std::string& out) { return contains(out, "frames "); },
                                      60);
    ASSERT_FALSE(r.timed_out);
    if (c.dies_of_it) {
      EXPECT_EQ(r.signal, c.sig);
    } else {
      EXPECT_EQ(r.exit_code, 128 + c.sig);
    }
    EXPECT_TRUE(r.echo_restored);
    const size_t entered = r.out.rfind("\x1b[?1049h");
    const size_t left = r.out.rfind("\x1b[?25h\x1b[?1049l");
    ASSERT_NE(entered, std::string::npos);
    EXPECT_NE(left, std::string::npos);
    EXPECT_GT(left, entered);
  }
}

// SIGINT, SIGTERM and SIGHUP end the headless and the window front ends as they end the
// terminal's: with 128 + N, after finishing the outputs (the GIF gets its trailer) and saying
// where the run stood.
TEST(SimFailures, StopSignalsEndEveryFrontEndWithTheirStatus) {
  struct Case {
    const char* ui;
    EnvChanges env;
  };
  // The graphics stack below SDL keeps some memory until the process ends; in the sanitizer
  // build the leak check would report it as the program's.
  const Case uis[] = {
      {"headless", {}},
      {"window", {"SDL_VIDEODRIVER=offscreen", "SDL_RENDER_DRIVER=software",
                  "ASAN_OPTIONS=detect_leaks=0"}},
  };
  for (const Case& c : uis) {
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
      SCOPED_TRACE(std::string(c.ui) + ", " + strsignal(sig));
      const fs::path dir = fresh_dir(std::string("stop_") + c.ui + std::to_string(sig));
      const SignalledResult r = signal_program(
          kSim, {"--ui", c.ui, "--for", "10min", "--frames", "frames", "--gif", "run.gif"}, dir,
          c.env, sig, [&] { return fs::exists(dir / "frames" / "frame-00001.png"); }, 60);
      ASSERT_FALSE(r.timed_out) << describe(r);
      ASSERT_TRUE(r.sent) << describe(r);
      EXPECT_EQ(r.signal, 0) << describe(r);
      EXPECT_EQ(r.exit_code, 128 + sig) << describe(r);
      EXPECT_TRUE(contains(r.out, "frames ")) << describe(r);
      const std::string gif = read_file(dir / "run.gif");
      ASSERT_FALSE(gif.empty());
      EXPECT_EQ(gif.back(), ';') << "the GIF is finished with its trailer";
    }
  }
}

}  // namespace
}  // namespace pelkin::sim::test::failure
