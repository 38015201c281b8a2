// pelkin-sim end to end, run as a separate program the way a person or CI runs it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <regex>
#include <string>
#include <vector>

#include "frame_text.h"
#include "panel_text.h"
#include "run_program.h"
#include "session/panel_png.h"
#include "text_search.h"

namespace pelkin::sim::test {

using namespace pelkin::session;
namespace {

namespace fs = std::filesystem;

const std::string kSim = PELKIN_SIM_EXE;

// A second of the player: every button armed, then playing, winding, speed, loop and theme.
const char* const kShortScript =
    "50 tap play 80\n50 tap speed 80\n50 tap loop 80\n50 tap theme 80\n"
    "250 tap play 80\n"
    "400 press forward\n500 snapshot winding.png\n600 release forward\n"
    "650 tap speed 80\n650 tap loop 80\n800 snapshot loop.png\n"
    "820 tap theme 80\n1000 snapshot white.png\n1000 end\n";
const char* const kShortSnapshots[] = {"winding.png", "loop.png", "white.png"};

std::string describe(const ProgramResult& r) {
  return "exit " + std::to_string(r.exit_code) + ", signal " + std::to_string(r.signal) +
         "\nstdout:\n" + r.out + "\nstderr:\n" + r.err;
}

// Standard error without the sanitizer build's own notes (lines starting with "==").
std::string without_sanitizer_notes(const std::string& err) {
  std::istringstream in(err);
  std::string out;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("==", 0) != 0) out += line + "\n";
  }
  return out;
}

std::vector<std::string> file_names(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The same script in two folders, then every file compared byte for byte: frames, index and
// trace.
TEST(SimProgram, SameScriptTwiceGivesIdenticalFramesAndTraces) {
  fs::path dirs[2] = {fresh_dir("repeat_a"), fresh_dir("repeat_b")};
  for (const fs::path& d : dirs) {
    write_file(d / "short.txt", kShortScript);
    const ProgramResult r = run_program(
        kSim, {"--ui", "headless", "--script", "short.txt", "--frames", "frames", "--trace", "bus.vcd"},
        d);
    ASSERT_EQ(r.exit_code, 0) << describe(r);
  }
  const std::vector<std::string> names = file_names(dirs[0] / "frames");
  // A second of virtual time at one frame every 51 ms or a little more, and the index.
  ASSERT_GE(names.size(), 19u);
  EXPECT_EQ(names, file_names(dirs[1] / "frames"));
  for (const std::string& n : names) {
    EXPECT_EQ(read_file(dirs[0] / "frames" / n), read_file(dirs[1] / "frames" / n)) << n;
  }
  for (const char* snap : kShortSnapshots) {
    EXPECT_EQ(read_file(dirs[0] / snap), read_file(dirs[1] / snap)) << snap;
  }
  const std::string trace = read_file(dirs[0] / "bus.vcd");
  EXPECT_GT(trace.size(), 1000000u);
  EXPECT_TRUE(trace == read_file(dirs[1] / "bus.vcd")) << "the two traces differ";
}

// The window, drawn by SDL without a display, read back from the renderer at each snapshot,
// shows the same pixels as the headless run.
TEST(SimProgram, WindowDrawsTheSamePanelAsHeadless) {
  const fs::path headless = fresh_dir("window_headless");
  const fs::path window = fresh_dir("window_window");
  write_file(headless / "short.txt", kShortScript);
  write_file(window / "short.txt", kShortScript);
  ProgramResult r = run_program(kSim, {"--ui", "headless", "--script", "short.txt"}, headless);
  ASSERT_EQ(r.exit_code, 0) << describe(r);
  // The graphics stack below SDL keeps some memory until the process ends; in the sanitizer
  // build the leak check would report it as the program's.
  r = run_program(kSim, {"--ui", "window", "--rate", "max", "--script", "short.txt"}, window,
                  {"SDL_VIDEODRIVER=offscreen", "SDL_RENDER_DRIVER=software",
                   "ASAN_OPTIONS=detect_leaks=0"});
  ASSERT_EQ(r.exit_code, 0) << describe(r);
  for (const char* snap : kShortSnapshots) {
    SCOPED_TRACE(snap);
    const PanelImage h = read_panel_png(headless / snap);
    const PanelImage w = read_panel_png(window / snap);
    EXPECT_TRUE(pelkin::test::FramesEqual(h.data(), w.data()));
  }
}

// Sixteen transactions per frame, decoded from the VCD file by sigrok-cli, carrying the frame.
TEST(SimProgram, TraceDecodesIntoTheSixteenTransactionsOfAFrame) {
  const fs::path dir = fresh_dir("trace");
  // The first frame begins after tick 50 and takes about 12.5 ms on the bus.
  const ProgramResult r = run_program(
      kSim, {"--ui", "headless", "--for", "75ms", "--trace", "bus.vcd", "--frames", "frames"}, dir);
  ASSERT_EQ(r.exit_code, 0) << describe(r);
  ASSERT_TRUE(fs::exists(dir / "frames" / "frame-00000.png")) << describe(r);
  ASSERT_FALSE(fs::exists(dir / "frames" / "frame-00001.png"));
  const PanelImage frame = read_panel_png(dir / "frames" / "frame-00000.png");

  const ProgramResult decoded = run_program(
      "/usr/bin/sigrok-cli",
      {"-I", "vcd", "-i", "bus.vcd", "-P", "i2c:scl=scl:sda=sda", "-A", "i2c=addr-data"}, dir);
  ASSERT_EQ(decoded.exit_code, 0) << describe(decoded);

  // Transactions as lists of bytes after the address, each one checked for its acknowledges.
  std::vector<std::vector<int>> transactions;
  std::istringstream lines(decoded.out);
  std::string line;
  int nacks = 0;
  while (std::getline(lines, line)) {
    if (line == "i2c-1: Start") transactions.emplace_back();
    if (line == "i2c-1: NACK") ++nacks;
    if (line.find("Address") != std::string::npos) {
      EXPECT_EQ(line, "i2c-1: Address write: 3C");
    }
    if (const auto m = pelkin::test::search(line, R"(^i2c-1: Data write: ([0-9A-F]{2})$)")) {
      ASSERT_FALSE(transactions.empty());
      transactions.back().push_back(std::stoi((*m)[1], nullptr, 16));
    }
  }
  EXPECT_EQ(nacks, 0);
  ASSERT_EQ(transactions.size(), 16u) << decoded.out.substr(0, 2000);
  for (int page = 0; page < 4; ++page) {
    SCOPED_TRACE("page " + std::to_string(page));
    const auto& t = transactions;
    const size_t base = static_cast<size_t>(page) * 4;
    EXPECT_EQ(t[base], (std::vector<int>{0x00, 0xB0 + page}));
    EXPECT_EQ(t[base + 1], (std::vector<int>{0x00, 0x00}));
    EXPECT_EQ(t[base + 2], (std::vector<int>{0x00, 0x10}));
    std::vector<int> expected = {0x40};
    for (int x = 0; x < 128; ++x) expected.push_back(frame[static_cast<size_t>(page * 128 + x)]);
    EXPECT_EQ(t[base + 3], expected);
  }
}

// On a pseudo-terminal: the first frame appears in half blocks; q, Ctrl-C and the end of the
// run all leave the terminal as it was.
TEST(SimProgram, TerminalDrawsTheFrameAndRestoresTheTerminalOnEveryExit) {
  const fs::path dir = fresh_dir("terminal");
  const ProgramResult plain =
      run_program(kSim, {"--ui", "headless", "--for", "120ms", "--frames", "frames"}, dir);
  ASSERT_EQ(plain.exit_code, 0) << describe(plain);
  const PanelImage first = read_panel_png(dir / "frames" / "frame-00000.png");
  vb::PanelImage img{};
  std::copy(first.begin(), first.end(), img.begin());
  std::vector<std::string> expected_lines;
  for (int l = 0; l < kPanelTextLines; ++l) expected_lines.push_back(panel_text_line(img, l));
  auto shows_frame = [&](const std::string& out) {
    return std::all_of(expected_lines.begin(), expected_lines.end(),
                       [&](const std::string& l) { return out.find(l) != std::string::npos; });
  };

  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string keys;  // typed once the frame shows; empty: the run ends by itself
    int exit_code;
  };
  const Case cases[] = {
      {"end of run", {"--ui", "terminal", "--for", "300ms"}, "", 0},
      {"q", {"--ui", "terminal"}, "q", 0},
      {"Ctrl-C", {"--ui", "terminal"}, "\x03", 128 + SIGINT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool typed = false;
    const PtyResult r = run_on_pty(kSim, c.args, dir, [&](const std::string& out) {
      if (typed || c.keys.empty() || !shows_frame(out)) return std::string();
      typed = true;
      return c.keys;
    });
    ASSERT_FALSE(r.timed_out) << r.out.substr(r.out.size() > 3000 ? r.out.size() - 3000 : 0);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_TRUE(shows_frame(r.out)) << r.out.substr(0, 4000);
    EXPECT_TRUE(r.echo_restored);
    // The alternate screen is left and the cursor shown again.
    EXPECT_NE(r.out.rfind("\x1b[?25h\x1b[?1049l"), std::string::npos);
  }
}

// The chip image in the emulator: where the player stands still, it shows the frames of the
// firmware built for the PC (while playing, the two keep different time per loop pass).
TEST(SimProgram, EmulatorEngineShowsTheSameSteadyStates) {
  const fs::path dir = fresh_dir("emu");
  ASSERT_TRUE(fs::exists(PELKIN_CHIP_IMAGE))
      << "the chip image " << PELKIN_CHIP_IMAGE << " is missing: build the chip preset first "
      << "(cmake --preset chip && cmake --build --preset chip)";
  // The first press of each button only arms its filter; released before the filter's 70 ms it
  // never reaches the confirming second read, so no release can fall between the two reads and
  // clear the stamp, whatever either engine's time per loop pass.
  write_file(dir / "steady.txt",
             "50 tap theme 30\n50 tap loop 30\n50 tap speed 30\n50 tap backward 30\n"
             "300 tap loop 80\n450 tap speed 80\n600 tap theme 80\n700 snapshot @.png\n"
             "750 press backward\n900 snapshot @-held.png\n900 end\n");
  for (const char* engine : {"native", "emu"}) {
    std::string script = read_file(dir / "steady.txt");
    for (size_t at; (at = script.find('@')) != std::string::npos;) script.replace(at, 1, engine);
    write_file(dir / (std::string(engine) + ".txt"), script);
    const ProgramResult r = run_program(
        kSim, {"--ui", "headless", "--engine", engine, "--script", std::string(engine) + ".txt"}, dir);
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_EQ(r.out.substr(r.out.find("position")),
              "position   0.0%  speed x1.5  stopped  loop  white\n") << engine;
  }
  for (const char* snap : {".png", "-held.png"}) {
    SCOPED_TRACE(snap);
    const PanelImage native = read_panel_png(dir / (std::string("native") + snap));
    const PanelImage emu = read_panel_png(dir / (std::string("emu") + snap));
    EXPECT_TRUE(pelkin::test::FramesEqual(native.data(), emu.data()));
  }
}

// Bad input: a clear message naming the problem and a non-zero exit, never a crash.
TEST(SimProgram, BadInputGivesAMessageAndAFailureStatus) {
  const fs::path dir = fresh_dir("bad_input");
  write_file(dir / "unknown.txt", "100 tap play 100\n200 press foo\n");
  write_file(dir / "backwards.txt", "100 press play\n# fine\n50 release play\n");
  write_file(dir / "snap.txt", "10 snapshot nowhere/a.png\n20 end\n");
  write_file(dir / "afile", "not a folder");
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"--script", "unknown.txt"},
       "pelkin-sim: unknown.txt:2: unknown button 'foo' (buttons: theme, loop, backward, play, "
       "forward, speed)\n"},
      {{"--script", "backwards.txt"},
       "pelkin-sim: backwards.txt:3: time 50 ms is before the time of line 1 (100 ms)\n"},
      {{"--script", "missing.txt"}, "pelkin-sim: cannot read 'missing.txt': No such file or directory\n"},
      {{"--for", "1s", "--frames", "afile/frames"},
       "pelkin-sim: cannot create the frames folder 'afile/frames': Not a directory\n"},
      {{"--script", "snap.txt"},
       "pelkin-sim: snapshot at line 1: folder 'nowhere' does not exist\n"},
      {{"--for", "1s", "--trace", "nowhere/bus.vcd"},
       "pelkin-sim: cannot write 'nowhere/bus.vcd': No such file or directory\n"},
      {{"--for", "1h"},
       "pelkin-sim: bad --for '1h' (a duration such as 1500, 250ms, 2.5s or 1min)\n"},
      {{}, "pelkin-sim: nothing says how long to run: give --for DURATION or a --script with events\n"},
      {{"--for", "1s", "--colour", "green"}, "pelkin-sim: bad --colour 'green' (white, blue or yellow)\n"},
      {{"--for", "1s", "--firmware", "missing.so"}, "pelkin-sim: "},
      // The wrong image for the engine: the message says which option runs it.
      // The loader's complaint names the user's file, and the hint takes a line of its own.
      {{"--for", "1s", "--firmware", PELKIN_CHIP_IMAGE},
       "': wrong ELF class: ELFCLASS32\npelkin-sim: '"},
      {{"--for", "1s", "--firmware", PELKIN_CHIP_IMAGE},
       "is a chip image: run it in the emulator with --engine emu\n"},
      {{"--for", "1s", "--engine", "emu", "--firmware", PELKIN_FW_IMAGE},
       "not a 32-bit little-endian ARM file\npelkin-sim: '"},
      {{"--for", "1s", "--engine", "emu", "--firmware", PELKIN_FW_IMAGE},
       "is the firmware built for the PC: run it with --engine native"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--ui", "headless"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(args.back());
    const ProgramResult r = run_program(kSim, args, dir);
    EXPECT_EQ(r.signal, 0) << describe(r);
    EXPECT_NE(r.exit_code, 0) << describe(r);
    // Anywhere in the error output: a sanitizer build may print notes of its own first.
    EXPECT_NE(r.err.find(c.message), std::string::npos) << describe(r);
    EXPECT_EQ(r.out, "");
  }
  // Another program built for the PC is not called the firmware built for the PC.
  const ProgramResult ls =
      run_program(kSim, {"--ui", "headless", "--for", "1s", "--engine", "emu", "--firmware", "/bin/ls"}, dir);
  EXPECT_EQ(ls.exit_code, 1) << describe(ls);
  EXPECT_EQ(ls.err.find("firmware built for the PC"), std::string::npos) << describe(ls);
  // A misspelt option is the option parser's to report.
  const ProgramResult r = run_program(kSim, {"--ui", "headless", "--speed", "2"}, dir);
  EXPECT_NE(r.exit_code, 0) << describe(r);
  EXPECT_NE(r.err.find("--speed"), std::string::npos) << describe(r);
}

// --engine both: the same script on both engines, side by side. The scripted player run agrees
// in every frame, bus event and verdict; an image for the PC that sets the panel up at start
// (the chip image does not) parts from the chip image at its first bus event, which is named;
// outputs and other front ends are refused.
TEST(SimProgram, BothEnginesSideBySide) {
  const fs::path dir = fresh_dir("both");
  const std::string run_script = PELKIN_SOURCE_DIR "/tests/emu/scripts/player_run.txt";
  ProgramResult r = run_program(kSim, {"--engine", "both", "--script", run_script}, dir);
  EXPECT_EQ(r.exit_code, 0) << describe(r);
  EXPECT_EQ(r.out.rfind("engines agree to 6.200 s: 121 frames (pixels and times), ", 0), 0u)
      << describe(r);

  r = run_program(kSim, {"--engine", "both", "--for", "200ms", "--firmware", PELKIN_FW_OLED_INIT},
                  dir);
  EXPECT_EQ(r.exit_code, 4) << describe(r);
  EXPECT_NE(r.err.find("pelkin-sim: the engines part at 0.003000 s: bus event 1 on native (Start"),
            std::string::npos)
      << describe(r);
  EXPECT_EQ(r.out, "");

  struct Refused {
    std::vector<std::string> args;
    const char* message;
  };
  const Refused refused[] = {
      {{"--ui", "terminal"}, "--engine both runs headless"},
      {{"--frames", "f"}, "writes no --frames, --trace, --gif, --junit or --html"},
      {{"--gdb", "0"}, "--gdb needs the emulator engine"},
      {{"--coverage", "c.info"}, "--coverage records the chip image in the emulator (--engine emu)"},
  };
  for (const Refused& c : refused) {
    std::vector<std::string> args = {"--engine", "both", "--for", "100ms"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(c.message);
    r = run_program(kSim, args, dir);
    EXPECT_EQ(r.exit_code, 1) << describe(r);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << describe(r);
  }
}

// --update-goldens writes the frames of failing and missing `expect frame` files and lists
// them; it exits 0 when nothing else failed, and 3 when something did.
TEST(SimProgram, UpdateGoldensWritesFramesAndFailsOnlyOnTheRest) {
  const fs::path dir = fresh_dir("goldens");
  write_file(dir / "frames.txt", "0 arm all\n+300 expect frame shown.txt\n+0 expect frame shown.png\n+10 end\n");
  write_file(dir / "player.txt",
             "0 arm all\n+300 expect frame later.txt\n+0 expect player playing == true\n+10 end\n");
  ProgramResult r = run_program(kSim, {"--ui", "headless", "--script", "frames.txt", "--update-goldens"}, dir);
  EXPECT_EQ(r.exit_code, 0) << describe(r);
  EXPECT_NE(r.out.find("wrote shown.txt for line 2\n"), std::string::npos) << describe(r);
  EXPECT_NE(r.out.find("wrote shown.png for line 3\n"), std::string::npos) << describe(r);
  EXPECT_NE(r.out.find("expectations: 2 passed, 0 failed; 2 frame files written\n"), std::string::npos)
      << describe(r);
  r = run_program(kSim, {"--ui", "headless", "--script", "frames.txt"}, dir);
  EXPECT_EQ(r.exit_code, 0) << "the frames written hold: " << describe(r);

  r = run_program(kSim, {"--ui", "headless", "--script", "player.txt", "--update-goldens"}, dir);
  EXPECT_EQ(r.exit_code, 3) << describe(r);
  EXPECT_NE(r.err.find("player.txt:3: expected player playing == true, found false"), std::string::npos)
      << describe(r);
  EXPECT_TRUE(fs::exists(dir / "later.txt"));

  const std::pair<std::vector<std::string>, const char*> refused[] = {
      {{"--for", "1s"}, "--update-goldens needs a --script"},
      {{"--script", "frames.txt", "--engine", "both"}, "--update-goldens writes the frames of one engine"},
  };
  for (const auto& [args, message] : refused) {
    std::vector<std::string> all = {"--ui", "headless", "--update-goldens"};
    all.insert(all.end(), args.begin(), args.end());
    r = run_program(kSim, all, dir);
    EXPECT_EQ(r.exit_code, 1) << describe(r);
    EXPECT_NE(r.err.find(message), std::string::npos) << describe(r);
  }
}

// --version; a window asked for where there is no display fails at once; the default front end
// says why it runs headless.
TEST(SimProgram, VersionNoDisplayAndTheDefaultFrontEnd) {
  const fs::path dir = fresh_dir("front_end");
  ProgramResult r = run_program(kSim, {"--version"}, dir);
  EXPECT_EQ(r.exit_code, 0) << describe(r);
  EXPECT_EQ(r.out.rfind("pelkin-sim " PELKIN_VERSION, 0), 0u) << describe(r);

  // run_program takes DISPLAY and WAYLAND_DISPLAY away.
  r = run_program(kSim, {"--ui", "window", "--for", "10min"}, dir, {"SDL_VIDEODRIVER"});
  EXPECT_EQ(r.exit_code, 1) << describe(r);
  EXPECT_NE(r.err.find("pelkin-sim: --ui window needs a display"), std::string::npos) << describe(r);
  EXPECT_EQ(r.out, "");

  r = run_program(kSim, {"--for", "100ms"}, dir);
  EXPECT_EQ(r.exit_code, 0) << describe(r);
  EXPECT_EQ(without_sanitizer_notes(r.err),
            "pelkin-sim: running headless: no display (DISPLAY, WAYLAND_DISPLAY) and standard "
            "input is not a terminal\n");
}

// A release between the two reads of a switch clears its stamp: with contact bounce, both
// engines say so in the status line and in the report, whose count matches the status.
TEST(SimProgram, BouncesAreReportedByBothEngines) {
  const fs::path dir = fresh_dir("bounces");
  write_file(dir / "taps.txt",
             "100 tap theme 100\n100 tap loop 100\n100 tap backward 100\n"
             "100 tap play 100\n100 tap forward 100\n100 tap speed 100\n400 end\n");
  for (const char* engine : {"native", "emu"}) {
    SCOPED_TRACE(engine);
    const ProgramResult r =
        run_program(kSim, {"--ui", "headless", "--engine", engine, "--script", "taps.txt",
                           "--bounce", "10", "--seed", "10", "--report"}, dir);
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_EQ(without_sanitizer_notes(r.err), "")
        << "no progress line where standard error is not a terminal";
    const size_t status = r.out.find("bounced: ");
    ASSERT_NE(status, std::string::npos) << r.out;
    const auto m = pelkin::test::search(
        r.out, R"(presses: (\d+) armed a filter, (\d+) filtered, (\d+) bounced)");
    ASSERT_TRUE(m) << r.out;
    EXPECT_GE(std::stoi((*m)[1]), 6) << "every first press arms";
    const int bounced = std::stoi((*m)[3]);
    EXPECT_GE(bounced, 1);
    size_t lines = 0;
    for (size_t at = 0; (at = r.out.find(" released between the two reads: the next press only arms", at)) != std::string::npos; ++at) {
      ++lines;
    }
    EXPECT_EQ(lines, static_cast<size_t>(bounced)) << r.out;
  }
}

// On a terminal: a long headless run keeps a progress line on standard error; a terminal
// narrower than the panel shows it in quarter blocks, 64 columns wide.
TEST(SimProgram, ProgressLineAndNarrowTerminal) {
  const fs::path dir = fresh_dir("narrow");
  const PtyResult progress = run_on_pty(
      kSim, {"--ui", "headless", "--for", "60min"}, dir, [](const std::string& out) {
        return out.find("virtual s, pace x") != std::string::npos ? std::string("\x03")
                                                                  : std::string();
      });
  ASSERT_FALSE(progress.timed_out) << progress.out;
  EXPECT_TRUE(progress.signal == SIGINT || progress.exit_code == 128 + SIGINT)
      << progress.signal << " " << progress.exit_code;
  EXPECT_NE(progress.out.find("\rpelkin-sim: "), std::string::npos) << progress.out;
  EXPECT_NE(progress.out.find(" of 3600.0 virtual s, pace x"), std::string::npos) << progress.out;

  const ProgramResult plain =
      run_program(kSim, {"--ui", "headless", "--for", "120ms", "--frames", "frames"}, dir);
  ASSERT_EQ(plain.exit_code, 0) << describe(plain);
  const PanelImage first = read_panel_png(dir / "frames" / "frame-00000.png");
  vb::PanelImage img{};
  std::copy(first.begin(), first.end(), img.begin());
  bool typed = false;
  const PtyResult r = run_on_pty(
      kSim, {"--ui", "terminal"}, dir,
      [&](const std::string& out) {
        for (int l = 0; l < kPanelTextLines; ++l) {
          if (out.find(panel_quarter_line(img, l)) == std::string::npos) return std::string();
        }
        if (typed) return std::string();
        typed = true;
        return std::string("q");
      },
      120, 80);
  ASSERT_FALSE(r.timed_out) << r.out.substr(r.out.size() > 3000 ? r.out.size() - 3000 : 0);
  EXPECT_TRUE(typed) << "the quarter-block view of the first frame never showed";
  EXPECT_EQ(r.exit_code, 0);
}

// A session recorded in the terminal (keys typed on a pseudo-terminal, a checkpoint on e) plays
// back headless as a script with the same frames, file for file, and its checks hold.
TEST(SimProgram, TerminalRecordingPlaysBackWithTheSameFrames) {
  const fs::path dir = fresh_dir("recording");
  // Play is tapped until the player plays: the first tap only arms the filter, and a tap whose
  // release falls between the filter's two reads arms it again, which the keys' timing on a
  // busy machine can make happen. Each tap once the one before has ended (the button no longer
  // drawn held), then a checkpoint, then quit.
  enum Step { kStarting, kTapped, kReleased, kCheckpoint, kQuit };
  Step step = kStarting;
  int taps = 0;
  double tapped_at = 0;
  // The virtual time the screen's status line shows, in seconds.
  const std::regex status_time(R"(t (\d+\.\d+) s  frames)");
  auto screen_time = [&](const std::string& screen) {
    std::smatch m;
    return std::regex_search(screen, m, status_time) ? std::stod(m[1].str()) : 0.0;
  };
  const PtyResult r = run_on_pty(
      kSim, {"--ui", "terminal", "--rate", "4", "--record", "rec.txt", "--frames", "live"}, dir,
      [&](const std::string& out) -> std::string {
        const size_t at = out.rfind("\x1b[H");
        if (at == std::string::npos) return {};
        const std::string screen = out.substr(at);
        const bool held = screen.find("\x1b[7m play ") != std::string::npos;
        switch (step) {
          case kStarting:
            if (screen.find("frames") == std::string::npos) return {};
            break;
          case kTapped:
            // Drawn held, or a tap long over (one that began and ended between two draws).
            if (held || screen_time(screen) > tapped_at + 0.3) step = kReleased;
            return {};
          case kReleased:
            if (held) return {};
            if (screen.find("playing") != std::string::npos) {
              step = kCheckpoint;
              return "e";
            }
            if (taps >= 8) return {};
            break;
          case kCheckpoint:
            if (screen.find("checkpoint 1") == std::string::npos) return {};
            step = kQuit;
            return "q";
          case kQuit: return {};
        }
        ++taps;
        step = kTapped;
        tapped_at = screen_time(screen);
        return "p";
      });
  ASSERT_FALSE(r.timed_out) << "at step " << step << " after " << taps << " taps: "
                            << r.out.substr(r.out.size() > 1500 ? r.out.size() - 1500 : 0);
  ASSERT_EQ(r.exit_code, 0);
  ASSERT_EQ(step, kQuit);
  const std::string script = read_file(dir / "rec.txt");
  EXPECT_NE(script.find(" press play\n"), std::string::npos) << script;
  EXPECT_NE(script.find(" expect frame rec-1.png\n"), std::string::npos) << script;
  EXPECT_NE(script.find(" expect player playing == true\n"), std::string::npos) << script;

  const ProgramResult p =
      run_program(kSim, {"--ui", "headless", "--script", "rec.txt", "--frames", "replay"}, dir);
  ASSERT_EQ(p.exit_code, 0) << describe(p) << script;
  EXPECT_NE(p.out.find("expectations: 7 passed, 0 failed"), std::string::npos) << describe(p);
  const std::vector<std::string> names = file_names(dir / "live");
  ASSERT_GE(names.size(), 3u) << "play armed, then playing: a few frames at least";
  EXPECT_EQ(names, file_names(dir / "replay"));
  for (const std::string& n : names) {
    EXPECT_EQ(read_file(dir / "live" / n), read_file(dir / "replay" / n)) << n;
  }
}

// The terminal front end fits the terminal it has: at 80 x 24 the panel, its frame, the status
// and the whole key help; below its minimum only a line saying what it needs, never a view that
// scrolls.
TEST(SimProgram, TerminalFitsItsSizeOrSaysWhatItNeeds) {
  const fs::path dir = fresh_dir("terminal_sizes");
  struct Case {
    int cols, rows;
    const char* shows;
  };
  const Case cases[] = {
      {80, 24, "h help  q quit"},
      {40, 10, "terminal too small (needs 64 x 20)"},
      {100, 12, "terminal too small (needs 64 x 20)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.cols) + " x " + std::to_string(c.rows));
    bool typed = false;
    const PtyResult r = run_on_pty(
        kSim, {"--ui", "terminal"}, dir,
        [&](const std::string& out) {
          if (typed || out.find(c.shows) == std::string::npos) return std::string();
          typed = true;
          return std::string("q");
        },
        120, c.cols, c.rows);
    ASSERT_FALSE(r.timed_out) << r.out.substr(r.out.size() > 3000 ? r.out.size() - 3000 : 0);
    EXPECT_EQ(r.exit_code, 0);
    // Every line it drew ends inside the terminal: no line break past the last row.
    size_t breaks = 0, most = 0;
    for (size_t at = r.out.rfind("\x1b[H"); at != std::string::npos && at < r.out.size(); ++at) {
      if (r.out[at] == '\n') most = std::max(most, ++breaks);
    }
    EXPECT_LT(most, static_cast<size_t>(c.rows)) << "lines in the last frame drawn";
  }
}

// The `c` key's screenshot follows --png-scale, as snapshots and frames do.
TEST(SimProgram, ScreenshotKeyTakesThePngScale) {
  const fs::path dir = fresh_dir("screenshot_scale");
  int step = 0;
  const PtyResult r = run_on_pty(kSim, {"--ui", "terminal", "--png-scale", "3"}, dir,
                                 [&](const std::string& out) {
                                   if (step == 0 && out.find("frames ") != std::string::npos) {
                                     step = 1;
                                     return std::string("c");
                                   }
                                   if (step == 1 && out.find("saved pelkin-") != std::string::npos) {
                                     step = 2;
                                     return std::string("q");
                                   }
                                   return std::string();
                                 });
  ASSERT_FALSE(r.timed_out) << r.out.substr(r.out.size() > 2000 ? r.out.size() - 2000 : 0);
  EXPECT_EQ(r.exit_code, 0);
  size_t shots = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().extension() != ".png") continue;
    ++shots;
    std::ifstream in(e.path(), std::ios::binary);
    std::string head(24, '\0');
    in.read(head.data(), 24);
    auto be32 = [&](size_t at) {
      return (uint32_t{static_cast<uint8_t>(head[at])} << 24) | (uint32_t{static_cast<uint8_t>(head[at + 1])} << 16) |
             (uint32_t{static_cast<uint8_t>(head[at + 2])} << 8) | uint32_t{static_cast<uint8_t>(head[at + 3])};
    };
    EXPECT_EQ(be32(16), 128u * 3) << e.path();  // IHDR width
    EXPECT_EQ(be32(20), 32u * 3) << e.path();   // IHDR height
  }
  EXPECT_EQ(shots, 1u);
}

}  // namespace
}  // namespace pelkin::sim::test
