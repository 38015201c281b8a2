// pelkin-emu: the chip image (pelkin.elf) on an emulated Cortex-M3 wired to the virtual board.
// Runs headless from a script with the simulator's outputs (frames, bus trace), or serves a
// GDB debugger on a loopback port.
#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>

#include "emu/emulator.h"
#include "emu/gdb_server.h"
#include "engine.h"
#include "session.h"
#include "sim/script.h"

#ifndef PELKIN_EMU_DEFAULT_IMAGE
#define PELKIN_EMU_DEFAULT_IMAGE ""
#endif

namespace pelkin::emu {
namespace {

struct Options {
  std::string image = PELKIN_EMU_DEFAULT_IMAGE;
  std::string script;
  std::string run_for;
  std::string frames;
  std::string trace;
  int png_scale = 1;
  bool no_panel = false;
  bool cold_panel = false;
  bool no_crystal = false;
  int nack_at = -1;
  bool nack_every = false;
  bool bus_busy = false;
  int gdb_port = -1;
  bool report = false;
};

[[noreturn]] void fail(const std::string& message) { throw std::runtime_error(message); }

// The simulator's engine interface over an emulator this program keeps a hand on.
class ToolEngine final : public sim::SimEngine {
 public:
  ToolEngine(const vb::BoardConfig& config, const std::string& image)
      : board_(config), emulator_(board_, ElfImage::load(image)) {}

  Emulator& emulator() { return emulator_; }
  vb::Board& board() override { return board_; }
  const vb::Board& board() const override { return board_; }
  void run_to(vb::Ticks t) override { emulator_.run_to(t); }
  std::optional<sim::PlayerView> player() const override {
    const auto player = emulator_.image().find("player");
    if (!player) return std::nullopt;
    const uint32_t flags = emulator_.read_u32(player->address);
    sim::PlayerView v;
    v.play = flags & 1u;
    v.loop = (flags >> 1) & 1u;
    v.pressed_start = (flags >> 2) & 1u;
    v.pressed_forward = (flags >> 3) & 1u;
    v.pressed_backward = (flags >> 4) & 1u;
    v.position = emulator_.read_f32(player->address + 4);
    v.speed = emulator_.read_f32(player->address + 8);
    if (auto theme = emulator_.image().find("menu_white_theme")) {
      v.white_theme = emulator_.read_u32(theme->address) != 0;
    }
    return v;
  }
  std::string state_note() const override { return emulator_.state_note(); }
  std::string name() const override { return "emu"; }

 private:
  vb::Board board_;
  Emulator emulator_;
};

void inject_faults(vb::Board& board, const Options& o) {
  if (o.nack_at >= 0) board.nack_at_byte(static_cast<unsigned>(o.nack_at), o.nack_every);
  if (o.bus_busy) board.lock_busy_flag();
}

void print_report(Emulator& emu, double wall_s, vb::Ticks start) {
  const double virt = vb::to_seconds(emu.board().now() - start);
  std::printf("emulated %.3f s in %.3f s of wall time: %.2f emulated s per wall s\n", virt,
              wall_s, wall_s > 0 ? virt / wall_s : 0.0);
  std::printf("instructions %llu, cycles %llu\n",
              static_cast<unsigned long long>(emu.core().instructions()),
              static_cast<unsigned long long>(emu.core().cycles()));
  if (emu.image().find("Stack_Mem")) {
    std::printf("stack: %u bytes at most\n", emu.stack_high_water());
  }
}

int serve_gdb(const Options& o, const vb::BoardConfig& config) {
  ToolEngine engine(config, o.image);
  inject_faults(engine.board(), o);
  if (!o.script.empty()) {
    for (const sim::ScriptAction& a : sim::load_script(o.script).actions) {
      if (a.kind == sim::ScriptAction::Kind::Snapshot) continue;
      engine.board().schedule_button(sim::to_board(a.button), vb::ms(a.time_ms),
                                     a.kind == sim::ScriptAction::Kind::Press);
    }
  }
  GdbServer server(engine.emulator(), static_cast<uint16_t>(o.gdb_port));
  std::fprintf(stderr, "pelkin-emu: waiting for gdb on 127.0.0.1:%u\n", server.port());
  std::fflush(stderr);
  switch (server.serve()) {
    case GdbServer::End::Detached: std::fprintf(stderr, "pelkin-emu: gdb detached\n"); break;
    case GdbServer::End::Killed: std::fprintf(stderr, "pelkin-emu: killed by gdb\n"); break;
    case GdbServer::End::Disconnected: std::fprintf(stderr, "pelkin-emu: gdb went away\n"); break;
  }
  return 0;
}

int run(const Options& o) {
  if (o.image.empty()) fail("no chip image given");
  vb::BoardConfig config;
  config.panel_present = !o.no_panel;
  config.panel_cold = o.cold_panel;
  config.crystal_present = !o.no_crystal;
  if (o.gdb_port >= 0) return serve_gdb(o, config);

  std::optional<sim::Script> script;
  if (!o.script.empty()) script = sim::load_script(o.script);
  std::optional<uint64_t> end_ms;
  if (!o.run_for.empty()) {
    end_ms = sim::parse_duration_ms(o.run_for);
    if (!end_ms) fail("bad --for '" + o.run_for + "' (a duration such as 1500, 250ms, 2.5s or 1min)");
  } else if (script) {
    end_ms = script->length_ms();
  }
  if (!end_ms || *end_ms == 0) fail("nothing says how long to run: give --for or a --script");

  auto engine = std::make_unique<ToolEngine>(config, o.image);
  Emulator& emu = engine->emulator();
  inject_faults(engine->board(), o);
  sim::SessionOptions so;
  so.script = script;
  so.end_ms = end_ms;
  so.frames_dir = o.frames;
  so.trace_path = o.trace;
  so.png_style.scale = o.png_scale;
  sim::Session session(std::move(engine), so);

  const auto wall0 = std::chrono::steady_clock::now();
  const vb::Ticks start = session.now();
  session.run_to_end();
  session.close();
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
  std::printf("%s\n", session.status_line().c_str());
  if (o.report) print_report(emu, wall, start);
  if (emu.fault()) {
    std::fprintf(stderr, "pelkin-emu: %s", describe(*emu.fault(), &emu.image()).c_str());
    return 2;
  }
  return 0;
}

}  // namespace
}  // namespace pelkin::emu

int main(int argc, char** argv) {
  pelkin::emu::Options o;
  CLI::App app{"pelkin-emu: the chip image of the pelkin player on an emulated Cortex-M3 and a "
               "virtual board; headless from a script, or under a debugger with --gdb."};
  app.add_option("image", o.image, "chip image (ELF); default: the pelkin.elf of the chip build");
  app.add_option("--script", o.script, "button timeline to play (the simulator's format)");
  app.add_option("--for", o.run_for, "length of the run in virtual time: 1500, 250ms, 2.5s, 1min");
  app.add_option("--frames", o.frames, "folder for a PNG of every frame the panel receives");
  app.add_option("--trace", o.trace, "VCD file for the I2C bus trace");
  app.add_option("--png-scale", o.png_scale, "PNG pixels per panel pixel")->check(CLI::Range(1, 16));
  app.add_flag("--no-panel", o.no_panel, "board without the panel module");
  app.add_flag("--cold-panel", o.cold_panel, "panel in its power-on state (display off)");
  app.add_flag("--no-crystal", o.no_crystal, "board whose 8 MHz crystal never starts");
  app.add_option("--nack-at", o.nack_at,
                 "the panel refuses byte N of a transaction (0 = address byte), once")
      ->check(CLI::Range(0, 1000));
  app.add_flag("--nack-every", o.nack_every, "with --nack-at: in every transaction");
  app.add_flag("--bus-busy", o.bus_busy, "I2C1's busy flag locked up, as the errata describe");
  app.add_option("--gdb", o.gdb_port,
                 "serve gdb on 127.0.0.1:PORT (0: any free port, printed) instead of running")
      ->check(CLI::Range(0, 65535));
  app.add_flag("--report", o.report, "print speed, instruction count and stack depth at the end");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e);
  }
  try {
    return pelkin::emu::run(o);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pelkin-emu: %s\n", e.what());
    return 1;
  }
}
