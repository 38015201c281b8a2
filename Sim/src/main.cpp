// pelkin-sim: the player firmware on a virtual board, shown in a window, in the terminal, or
// run headless from a script.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "emu/gdb_server.h"
#include "session/emu_engine.h"
#include "session/engine.h"
#include "frontends.h"
#include "session/session.h"
#include "session/script.h"


namespace pelkin::sim {

using namespace pelkin::session;
namespace {

struct Options {
  std::string ui = "auto";
  std::string engine = "native";
  std::string firmware;
  std::string script;
  std::string run_for;
  std::string frames;
  std::string trace;
  std::string rate = "1";
  std::string colour = "white";
  int png_scale = 1;
  bool report = false;
  bool no_panel = false;
  bool cold_panel = false;
  bool no_crystal = false;
  uint32_t bounce_ms = 0;
  uint64_t seed = 1;
  int nack_at = -1;
  bool nack_every = false;
  bool bus_busy = false;
  int gdb_port = -1;
};

[[noreturn]] void fail(const std::string& message) { throw std::runtime_error(message); }

double parse_rate(const std::string& text) {
  if (text == "max") return 0;
  char* end = nullptr;
  const double r = std::strtod(text.c_str(), &end);
  if (end == text.c_str() || *end != '\0' || !(r >= 1.0 / 64 && r <= 64)) {
    fail("bad --rate '" + text + "' (a factor from 0.015625 to 64, or max)");
  }
  return r;
}

bool has_display() {
  const char* x = std::getenv("DISPLAY");
  const char* w = std::getenv("WAYLAND_DISPLAY");
  return (x != nullptr && *x != '\0') || (w != nullptr && *w != '\0');
}

// The chip image under a debugger: the script's buttons go into the board's timeline, and the
// program runs only as gdb says.
int serve_gdb(EmuEngine& engine, const std::optional<Script>& script, int port) {
  if (script) {
    for (const ScriptAction& a : script->actions) {
      if (a.kind == ScriptAction::Kind::Snapshot) continue;
      engine.board().schedule_button(a.button, vb::ms(a.time_ms),
                                     a.kind == ScriptAction::Kind::Press);
    }
  }
  emu::GdbServer server(engine.emulator(), static_cast<uint16_t>(port));
  std::fprintf(stderr, "pelkin-sim: waiting for gdb on 127.0.0.1:%u\n", server.port());
  std::fflush(stderr);
  switch (server.serve()) {
    case emu::GdbServer::End::Detached: std::fprintf(stderr, "pelkin-sim: gdb detached\n"); break;
    case emu::GdbServer::End::Killed: std::fprintf(stderr, "pelkin-sim: killed by gdb\n"); break;
    case emu::GdbServer::End::Disconnected: std::fprintf(stderr, "pelkin-sim: gdb went away\n"); break;
  }
  return 0;
}

int run(const Options& o) {
  std::optional<Script> script;
  if (!o.script.empty()) script = load_script(o.script);

  std::optional<uint64_t> for_ms;
  if (!o.run_for.empty()) {
    for_ms = parse_duration_ms(o.run_for);
    if (!for_ms) fail("bad --for '" + o.run_for + "' (a duration such as 1500, 250ms, 2.5s or 1min)");
  }

  FrontEndOptions fe;
  fe.rate = parse_rate(o.rate);
  const auto colour = panel_colour_from_name(o.colour);
  if (!colour) fail("bad --colour '" + o.colour + "' (white, blue or yellow)");
  fe.colour = *colour;
  fe.report = o.report;

  vb::BoardConfig board;
  board.panel_present = !o.no_panel;
  board.panel_cold = o.cold_panel;
  board.crystal_present = !o.no_crystal;
  board.bounce_ms = o.bounce_ms;
  board.seed = o.seed;
  board.log_diagnostics = false;  // a person at the front end wants the picture, not the log

  if (o.gdb_port >= 0 && o.engine != "emu") fail("--gdb needs the emulator engine (--engine emu)");
  std::unique_ptr<Engine> engine;
  if (o.engine == "native") {
    const std::string image = o.firmware.empty() ? PELKIN_SIM_FIRMWARE : o.firmware;
    engine = make_native_engine(board, image);
  } else {
    const std::string image = o.firmware.empty() ? PELKIN_SIM_CHIP_IMAGE : o.firmware;
    engine = make_emu_engine(board, image);
  }
  if (o.nack_at >= 0) engine->board().nack_at_byte(static_cast<unsigned>(o.nack_at), o.nack_every);
  if (o.bus_busy) engine->board().lock_busy_flag();
  if (o.gdb_port >= 0) return serve_gdb(static_cast<EmuEngine&>(*engine), script, o.gdb_port);

  SessionOptions so;
  so.script = script;
  so.frames_dir = o.frames;
  so.trace_path = o.trace;
  if (o.png_scale > 1) {
    // Larger pictures look like the panel: dots with a gap, in the chosen colour.
    so.png_style = screenshot_style(*colour);
    so.png_style.scale = o.png_scale;
    so.png_style.gap = std::max(1, o.png_scale / 8);
  }
  // The interactive front ends end at --for or at the script's end line, and otherwise run
  // until the person quits; headless also ends after the script's last event.
  so.end_ms = for_ms ? for_ms : script ? script->end_ms : std::nullopt;
  Session session(std::move(engine), so);

  auto headless = [&]() -> int {
    if (!for_ms && !(script && script->end_ms)) {
      if (!script || script->length_ms() == 0) {
        fail("nothing says how long to run: give --for DURATION or a --script with events");
      }
      session.set_end_ms(script->length_ms());
    }
    return run_headless(session, fe);
  };

  if (o.ui == "window") return *run_window(session, fe, false);
  if (o.ui == "terminal") {
    if (!::isatty(STDIN_FILENO)) fail("--ui terminal needs a terminal on standard input");
    return run_terminal(session, fe);
  }
  if (o.ui == "headless") return headless();
  // auto
  if (has_display()) {
    if (auto status = run_window(session, fe, true)) return *status;
  }
  if (::isatty(STDIN_FILENO) && ::isatty(STDOUT_FILENO)) return run_terminal(session, fe);
  return headless();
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
  app.add_option("--engine", o.engine, "what runs the firmware: native (built for the PC) or emu "
                                       "(the chip image in the emulator)")
      ->check(CLI::IsMember({"native", "emu"}));
  app.add_option("--firmware", o.firmware,
                 "firmware to run: the PC image (native) or the chip ELF (emu); default: the one "
                 "built with this program");
  app.add_option("--script", o.script, "button timeline to play (see the README)");
  app.add_option("--for", o.run_for, "length of the run in virtual time: 1500, 250ms, 2.5s, 1min");
  app.add_option("--frames", o.frames, "folder for a PNG of every frame the panel receives");
  app.add_option("--trace", o.trace, "VCD file for the I2C bus trace (PulseView, sigrok-cli)");
  app.add_option("--rate", o.rate, "pace of the window and terminal: virtual seconds per wall "
                                   "second (1 = real time), or max");
  app.add_option("--colour,--color", o.colour, "panel colour: white, blue or yellow");
  app.add_option("--png-scale", o.png_scale,
                 "PNG pixels per panel pixel for snapshots and frames; above 1 the pictures look "
                 "like the panel (dots, gap, --colour)")
      ->check(CLI::Range(1, 16));
  app.add_flag("--report", o.report, "print pace figures at the end");
  app.add_flag("--no-panel", o.no_panel, "board without the panel module");
  app.add_flag("--cold-panel", o.cold_panel, "panel in its power-on state (display off)");
  app.add_flag("--no-crystal", o.no_crystal, "board whose 8 MHz crystal never starts");
  app.add_option("--bounce", o.bounce_ms, "contact bounce of the buttons in ms")
      ->check(CLI::Range(0, 1000));
  app.add_option("--seed", o.seed, "seed of the contact bounce pattern");
  app.add_option("--nack-at", o.nack_at,
                 "the panel refuses byte N of a transaction (0 = address byte), once")
      ->check(CLI::Range(0, 1000));
  app.add_flag("--nack-every", o.nack_every, "with --nack-at: in every transaction");
  app.add_flag("--bus-busy", o.bus_busy, "I2C1's busy flag locked up, as the errata describe");
  app.add_option("--gdb", o.gdb_port,
                 "with --engine emu: serve gdb on 127.0.0.1:PORT (0: any free port, printed)")
      ->check(CLI::Range(0, 65535));
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e);
  }
  try {
    return pelkin::sim::run(o);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pelkin-sim: %s\n", e.what());
    return 1;
  }
}
