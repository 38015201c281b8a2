// pelkin-sim: the player firmware on a virtual board, shown in a window, in the terminal, or
// run headless from a script.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>

#include "session/differential.h"
#include "session/engine.h"
#include "firmware_hint.h"
#include "frontends.h"
#include "kit/run_config.h"
#include "kit/status.h"
#include "report_file.h"
#include "session/junit.h"
#include "session/session.h"
#include "session/script.h"
#include "session/text.h"
#include "exit_status.h"


namespace pelkin::sim {
// What --version prints (generated at configure time: the version and the commit).
extern const char kVersionText[];
}  // namespace pelkin::sim

namespace pelkin::sim {

using namespace pelkin::session;
namespace {

struct Options {
  std::string ui = "auto";
  std::string firmware;
  std::string frames;
  std::string trace;
  std::string junit;
  std::string gif;
  std::string record;
  std::string html;
  int png_scale = 1;
  bool report = false;
  bool update_goldens = false;
  kit::RunOptions run;  // engine, board, pace, colour, minimum hold, debugger
};

[[noreturn]] void fail(const std::string& message) { throw std::runtime_error(message); }

bool has_display() {
  const char* x = std::getenv("DISPLAY");
  const char* w = std::getenv("WAYLAND_DISPLAY");
  return (x != nullptr && *x != '\0') || (w != nullptr && *w != '\0');
}

// After the run: every failed expectation on standard error, a count on standard output and
// the JUnit report. A run that went well otherwise ends with 3 when an expectation failed.
int report_expectations(const Session& session, ReportFile* junit, int status,
                        const GoldenWriter* goldens = nullptr) {
  kit::ExpectationsReport report = kit::expectations_report(session);
  if (goldens != nullptr) {
    // --update-goldens: the frame lines whose files were written are done; what else failed
    // still fails.
    for (const GoldenWriter::Written& w : goldens->written()) {
      const std::string undone =
          w.undoes_line == 0 ? ""
                             : " (line " + std::to_string(w.undoes_line) +
                                   " compared it otherwise earlier in the run, and will fail)";
      std::printf("wrote %s for line %d%s\n", printable(w.path.string(), 400).c_str(), w.line,
                  undone.c_str());
    }
    report.failures.clear();
    report.failed = 0;
    for (ExpectResult& r : report.results) {
      const auto& settled = goldens->settled();
      if (std::find(settled.begin(), settled.end(), r.line) != settled.end()) {
        r.passed = true;
        r.message.clear();
      }
      if (r.passed) continue;
      ++report.failed;
      report.failures.push_back(printable(session.script_name(), 400) + ":" + std::to_string(r.line) +
                                ": " + r.message);
    }
    report.summary = "expectations: " + std::to_string(report.results.size() - report.failed) +
                     " passed, " + std::to_string(report.failed) + " failed; " +
                     std::to_string(goldens->written().size()) + " frame files written";
  }
  if (report.results.empty() && junit == nullptr) return status;
  for (const std::string& f : report.failures) std::fprintf(stderr, "pelkin-sim: %s\n", f.c_str());
  if (junit != nullptr) junit->write(junit_xml(session.script_name(), session.engine().name(), report.results));
  std::printf("%s\n", report.summary.c_str());
  return status == kExitOk && report.failed > 0 ? kExitExpectFailed : status;
}

// --firmware is the image of the engine chosen (with --engine both, of the native runner: the
// emulator then takes the chip image built with this program).
bool given_firmware(const Options& o, const std::string& kind) {
  return !o.firmware.empty() &&
         (kind == o.run.engine || (o.run.engine == "both" && kind == "native"));
}

// The engine `kind` with its firmware: the one given, or the one built with this program. An
// image that cannot be opened fails with the command that mends it.
std::unique_ptr<Engine> open_engine(const Options& o, const kit::RunConfig& rc,
                                    const std::string& kind) {
  const std::string image = given_firmware(o, kind) ? o.firmware
                            : kind == "native"      ? PELKIN_SIM_FIRMWARE
                                                    : PELKIN_SIM_CHIP_IMAGE;
  try {
    return kit::open_engine(rc, kind, image);
  } catch (const std::exception& e) {
    const std::string hint = firmware_hint(kind, image, !given_firmware(o, kind));
    fail(e.what() + (hint.empty() ? "" : "\npelkin-sim: " + hint));
  }
}

// --engine both: one script on the native runner and the emulator, side by side, headless.
// Reports the first place where they part, or the figures they agreed on.
int run_both(const Options& o, const kit::RunConfig& rc) {
  if (o.ui != "auto" && o.ui != "headless") fail("--engine both runs headless (--ui headless)");
  if (!o.frames.empty() || !o.trace.empty() || !o.gif.empty() || !o.junit.empty() || !o.html.empty()) {
    fail("--engine both compares the engines and writes no --frames, --trace, --gif, --junit or "
         "--html; run each engine for those");
  }
  const std::optional<uint64_t> end_ms = kit::end_of_run(rc, true);
  if (!end_ms) fail("nothing says how long to run: give --for DURATION or a --script with events");
  auto open = [&](const std::string& kind) {
    auto session = kit::open_session(rc, open_engine(o, rc, kind), kit::session_options(rc, {}, end_ms));
    session->set_snapshot_handler([](const std::string&) {});  // pictures come from one engine
    return session;
  };
  auto native = open("native");
  auto emu = open("emu");
  DifferentialRun both(*native, *emu);
  if (const auto d = both.run()) {
    std::fprintf(stderr, "pelkin-sim: the engines part at %.6f s: %s\n", vb::to_seconds(d->time),
                 d->what.c_str());
    return kExitEnginesPart;
  }
  const DifferentialFigures& f = both.figures();
  std::printf("engines agree to %.3f s: %llu frames (pixels and times), %llu bus events, "
              "%llu switch verdicts, %llu expectations, the end state; every time to the tick\n",
              vb::to_seconds(f.end), static_cast<unsigned long long>(f.frames),
              static_cast<unsigned long long>(f.bus_events),
              static_cast<unsigned long long>(f.switch_verdicts),
              static_cast<unsigned long long>(f.expectations));
  if (native->firmware_failed()) return kExitFirmwareFailed;
  return report_expectations(*native, nullptr, kExitOk);
}

// The front end the options and the surroundings choose: a window where there is a display, the
// terminal when standard input is one, headless otherwise.
int run_front_end(const Options& o, const kit::RunConfig& rc, Session& session,
                  const FrontEndOptions& fe) {
  auto headless = [&]() -> int {
    if (!session.end()) {
      // Headless also ends after the script's last event; under a debugger, a run without an
      // end lasts until the debugger leaves.
      session.set_end_ms(kit::end_of_run(rc, true));
      if (!session.end() && !rc.gdb_port) {
        fail("nothing says how long to run: give --for DURATION or a --script with events");
      }
    }
    return run_headless(session, fe);
  };
  if (o.ui == "window") return *run_window(session, fe, false);
  if (o.ui == "terminal") {
    if (!::isatty(STDIN_FILENO)) fail("--ui terminal needs a terminal on standard input");
    return run_terminal(session, fe);
  }
  if (o.ui == "headless") return headless();
  if (has_display()) {
    if (auto status = run_window(session, fe, true)) return *status;
  }
  if (::isatty(STDIN_FILENO) && ::isatty(STDOUT_FILENO)) return run_terminal(session, fe);
  std::fprintf(stderr, "pelkin-sim: running headless: %s and %s is not a terminal\n",
               has_display() ? "no window could be opened" : "no display (DISPLAY, WAYLAND_DISPLAY)",
               ::isatty(STDIN_FILENO) ? "standard output" : "standard input");
  return headless();
}

// What a recording was made on, for its first comment line: the options that a playback must
// give again to get the same frames.
std::string recording_about(const Options& o, const kit::RunConfig& rc) {
  std::string about = "--engine " + rc.engine;
  if (!o.firmware.empty()) about += " --firmware " + o.firmware;
  if (rc.board.bounce_ms > 0) {
    about += " --bounce " + std::to_string(rc.board.bounce_ms) + " --seed " + std::to_string(rc.board.seed);
  }
  if (!rc.board.panel_present) about += " --no-panel";
  if (rc.board.panel_cold) about += " --cold-panel";
  if (!rc.board.crystal_present) about += " --no-crystal";
  if (rc.nack_at) about += " --nack-at " + std::to_string(*rc.nack_at) + (rc.nack_every ? " --nack-every" : "");
  if (rc.bus_busy) about += " --bus-busy";
  return about;
}

int run(const Options& o) {
  // With --update-goldens, frame files that do not exist yet are for the run to write: the
  // script is read here, allowing them.
  kit::RunOptions checked = o.run;
  if (o.update_goldens) checked.script.clear();
  kit::RunConfig rc = kit::check_run(checked);
  if (o.update_goldens) {
    if (o.run.script.empty()) {
      fail("--update-goldens needs a --script: it writes the files of its expect frame lines");
    }
    if (rc.engine == "both") {
      fail("--update-goldens writes the frames of one engine: not with --engine both");
    }
    rc.script = load_script(o.run.script, ScriptReading{.missing_frames = true});
  }
  if (rc.engine == "both") return run_both(o, rc);
  if (o.ui == "window" && !has_display() && std::getenv("SDL_VIDEODRIVER") == nullptr) {
    fail("--ui window needs a display, and neither DISPLAY nor WAYLAND_DISPLAY is set "
         "(--ui terminal or --ui headless run without one)");
  }
  // Pictures of failed frame expectations go beside the report, or else beside the frames.
  std::optional<ReportFile> junit;
  if (!o.junit.empty()) junit.emplace(o.junit);
  // The coverage report takes the firmware's own sources, those of the tree this program was
  // built from.
  kit::OutputOptions out{o.frames, o.trace, o.gif, o.html, PELKIN_SIM_SOURCE_DIR "/Core", o.png_scale,
                         std::nullopt};
  if (junit) out.pictures = junit->pictures_dir();
  // The interactive front ends end at --for or at the script's end line, and otherwise run
  // until the person quits.
  const auto session = kit::open_session(
      rc, open_engine(o, rc, rc.engine), kit::session_options(rc, out, kit::end_of_run(rc, false)),
      [](uint16_t port) {
        std::fprintf(stderr, "pelkin-sim: waiting for gdb on 127.0.0.1:%u\n", port);
        std::fflush(stderr);
      });
  GoldenWriter* goldens = nullptr;
  if (o.update_goldens) {
    auto writer = std::make_unique<GoldenWriter>(*session->script());
    goldens = writer.get();
    session->add_sink(std::move(writer));
  }
  FrontEndOptions fe{rc.rate, rc.colour, o.report, rc.min_hold, o.png_scale > 1 ? o.png_scale : 4};
  std::optional<kit::RecordingFile> recording;
  if (!o.record.empty()) {
    if (o.ui == "headless") fail("--record writes what a person does: it needs --ui window or terminal");
    recording.emplace(o.record, recording_about(o, rc));
    fe.recorder = &recording->recorder();
  }
  const int status = run_front_end(o, rc, *session, fe);
  if (recording) {
    recording->save(session->now());
    std::fprintf(stderr, "pelkin-sim: recorded %s (%d checkpoint%s): play it back with --script\n",
                 printable(o.record, 400).c_str(), recording->recorder().checkpoints(),
                 recording->recorder().checkpoints() == 1 ? "" : "s");
  }
  return report_expectations(*session, junit ? &*junit : nullptr, status, goldens);
}

}  // namespace
}  // namespace pelkin::sim

int main(int argc, char** argv) {
  using pelkin::sim::Options;
  Options o;
  CLI::App app{
      "pelkin-sim: the pelkin music player on a virtual board. Shows it in a window where there "
      "is a display, in the terminal when standard input is one, and otherwise runs headless."};
  app.add_option("--ui", o.ui, "front end: auto, window, terminal or headless")
      ->check(CLI::IsMember({"auto", "window", "terminal", "headless"}));
  app.add_option("--engine", o.run.engine, "what runs the firmware: native (built for the PC), emu "
                                       "(the chip image in the emulator), or both side by side, "
                                       "headless, reporting where they part")
      ->check(CLI::IsMember({"native", "emu", "both"}));
  app.add_option("--firmware", o.firmware,
                 "firmware to run: the PC image (native) or the chip ELF (emu); default: the one "
                 "built with this program");
  app.add_option("--script", o.run.script, "button timeline to play (see the README)");
  app.add_option("--for", o.run.run_for, "length of the run in virtual time: 1500, 250ms, 2.5s, 1min");
  app.add_option("--frames", o.frames, "folder for a PNG of every frame the panel receives");
  app.add_option("--trace", o.trace, "VCD file for the I2C bus trace (PulseView, sigrok-cli)");
  app.add_option("--junit", o.junit, "JUnit XML report of the script's expectations");
  app.add_option("--html", o.html,
                 "one self-contained HTML page of the run: the script's lines on a timeline, each "
                 "expectation with its verdict and pictures, every frame as a strip");
  app.add_option("--record", o.record,
                 "window and terminal: write the session as a script (presses and releases at "
                 "their virtual times; key e adds a checkpoint: the frame as a PNG beside it and "
                 "the player's state)");
  app.add_option("--gif", o.gif, "animated GIF of every frame the panel receives, at the panel's "
                                 "pace, --png-scale and --colour");
  app.add_option("--rate", o.run.rate, "pace of the window and terminal: virtual seconds per wall "
                                   "second (1 = real time), or max");
  app.add_option("--colour,--color", o.run.colour, "panel colour: white, blue or yellow");
  app.add_option("--png-scale", o.png_scale,
                 "PNG pixels per panel pixel for snapshots and frames; above 1 the pictures look "
                 "like the panel (dots, gap, --colour)")
      ->check(CLI::Range(1, 16));
  app.add_flag("--report", o.report, "print pace figures at the end");
  app.add_flag("--update-goldens", o.update_goldens,
               "write the frame the panel shows into the file of every expect frame line that "
               "fails or whose file does not exist, and list them");
  app.add_flag("--no-fast-forward", o.run.no_fast_forward,
               "run every round of the firmware's idle loop instead of skipping the rounds that "
               "only repeat (same frames and traces, slower)");
  app.add_flag("--no-panel", o.run.no_panel, "board without the panel module");
  app.add_flag("--cold-panel", o.run.cold_panel, "panel in its power-on state (display off)");
  app.add_flag("--no-crystal", o.run.no_crystal, "board whose 8 MHz crystal never starts");
  app.add_option("--bounce", o.run.bounce_ms, "contact bounce of the buttons in ms")
      ->check(CLI::Range(0, 1000));
  app.add_option("--seed", o.run.seed, "seed of the contact bounce pattern (0 to 2^64 - 1)");
  app.add_option("--nack-at", o.run.nack_at,
                 "the panel refuses byte N of a transaction (0 = address byte), once")
      ->check(CLI::Range(0, 1000));
  app.add_flag("--nack-every", o.run.nack_every, "with --nack-at: in every transaction");
  app.add_flag("--bus-busy", o.run.bus_busy, "I2C1's busy flag locked up, as the errata describe");
  app.add_option("--min-hold", o.run.min_hold_ms,
                 "window: a key or mouse press holds its button at least this many ms, so a "
                 "quick tap passes the firmware's 70 ms filter (0: exactly as long as held)")
      ->check(CLI::Range(0, 10000));
  app.set_version_flag("--version", pelkin::sim::kVersionText);
  app.add_option("--gdb", o.run.gdb_port,
                 "with --engine emu: serve gdb on 127.0.0.1:PORT (0: any free port, printed)")
      ->check(CLI::Range(0, 65535));
  app.add_option("--coverage", o.run.coverage,
                 "with --engine emu: write the lines and functions of Core/ that the chip image "
                 "ran, as an lcov tracefile");
  int status = pelkin::sim::kExitOk;
  try {
    app.parse(argc, argv);
    status = pelkin::sim::run(o);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return app.exit(e);  // --help
    std::fprintf(stderr, "pelkin-sim: %s\nRun with --help for the options.\n",
                 pelkin::session::printable(e.what(), 400).c_str());
    return pelkin::sim::kExitBadInput;
  } catch (const std::exception& e) {
    // A message may hold a hint on a line of its own: each line is made printable by itself,
    // so that the break stays a break.
    const std::string what = e.what();
    size_t from = 0;
    for (int lines = 0; from <= what.size() && lines < 8; ++lines) {
      const size_t nl = std::min(what.find('\n', from), what.size());
      std::string line = what.substr(from, nl - from);
      const std::string prefix = "pelkin-sim: ";
      if (lines > 0 && line.rfind(prefix, 0) == 0) line.erase(0, prefix.size());
      std::fprintf(stderr, "pelkin-sim: %s\n", pelkin::session::printable(line, 400).c_str());
      from = nl + 1;
    }
    status = pelkin::sim::kExitBadInput;
  }
  // What went to standard output counts as an output like any other: a full disk or a closed
  // pipe there is a failure too.
  const char* why = nullptr;
  if (std::fflush(stdout) != 0) {
    why = std::strerror(errno);
  } else if (std::ferror(stdout) != 0) {
    why = "a write failed";
  } else if (std::fclose(stdout) != 0) {
    why = std::strerror(errno);
  }
  if (why != nullptr) {
    std::fprintf(stderr, "pelkin-sim: cannot write to standard output: %s\n", why);
    return pelkin::sim::kExitBadInput;
  }
  return status;
}
