// Pace of both engines side by side, in one run: virtual seconds of the firmware per wall-clock
// second, with idle fast-forward on and off, while the player idles (stopped, no button) and
// while it is busy (tests/emu/scripts/player_run.txt: playing, looping, winding, every control).
//
//   pace_bench --benchmark_counters_tabular=true
//
// virtual_s: virtual seconds per wall second (1 = real time); MIPS: emulated instructions per
// wall second (emulator only); skipped: the share of virtual time fast-forward let pass.
//
// BM_Skew compares the two engines on the scripted run: how much earlier (negative) or later the
// native runner's frames reach the panel than the chip image's (skew_us_mean, skew_us_min,
// skew_us_max, in microseconds), how many frames differ in a pixel (frames_differ), and whether
// the runs end with the same player record head and theme (same_state: 1 or 0).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "session/emu_engine.h"
#include "session/engine.h"
#include "session/player.h"
#include "session/script.h"
#include "session/session.h"

namespace {

using namespace pelkin::session;

enum EngineKind { kNative = 0, kEmu = 1 };
enum Load { kIdle = 0, kBusy = 1 };

// Either engine on a quiet board (no diagnostics printed); `emu` receives the emulator's
// engine when there is one.
std::unique_ptr<Engine> make_engine(EngineKind kind, const EngineOptions& eo, EmuEngine** emu = nullptr) {
  vb::BoardConfig config;
  config.log_diagnostics = false;
  if (kind == kNative) return make_native_engine(config, PELKIN_FW_IMAGE, eo);
  auto e = make_emu_engine(config, std::filesystem::path(PELKIN_CHIP_IMAGE_DIR) / "pelkin.elf", eo);
  if (emu != nullptr) *emu = e.get();
  return e;
}

// tests/emu/scripts/player_run.txt to its end.
SessionOptions scripted_run() {
  SessionOptions so;
  so.script = load_script(std::filesystem::path(PELKIN_BENCH_SCRIPTS) / "player_run.txt");
  so.end_ms = so.script->length_ms();
  return so;
}

void BM_Pace(benchmark::State& state) {
  const auto kind = static_cast<EngineKind>(state.range(0));
  const auto load = static_cast<Load>(state.range(1));
  EngineOptions eo;
  eo.fast_forward = state.range(2) != 0;
  state.SetLabel(std::string(kind == kNative ? "native" : "emu") + (load == kIdle ? " idle" : " busy") +
                 (eo.fast_forward ? " fast-forward" : " stepped"));
  double virtual_s = 0, skipped_s = 0, instructions = 0;
  for (auto _ : state) {
    EmuEngine* emu = nullptr;
    std::unique_ptr<Engine> engine = make_engine(kind, eo, &emu);
    SessionOptions so;
    if (load == kBusy) {
      so = scripted_run();
    } else {
      so.end_ms = kind == kNative ? 20'000 : 6'000;
    }
    Session session(std::move(engine), so);
    session.run_to_end();
    virtual_s += vb::to_seconds(session.now());
    skipped_s += vb::to_seconds(session.engine().skipped_time());
    if (emu != nullptr) instructions += static_cast<double>(emu->emulator().core().instructions());
  }
  state.counters["virtual_s"] = benchmark::Counter(virtual_s, benchmark::Counter::kIsRate);
  state.counters["skipped"] = virtual_s > 0 ? skipped_s / virtual_s : 0;
  if (kind == kEmu) {
    state.counters["MIPS"] = benchmark::Counter(instructions / 1e6, benchmark::Counter::kIsRate);
  }
}
BENCHMARK(BM_Pace)
    ->ArgNames({"emu", "busy", "ff"})
    ->ArgsProduct({{kNative, kEmu}, {kIdle, kBusy}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

struct SkewRun {
  std::vector<vb::PanelFrame> frames;
  std::optional<std::vector<uint8_t>> player, theme;
};

SkewRun skew_run(EngineKind kind) {
  std::unique_ptr<Engine> engine = make_engine(kind, {});
  SkewRun run;
  engine->board().on_frame([&run](const vb::PanelFrame& f) { run.frames.push_back(f); });
  Session session(std::move(engine), scripted_run());
  session.run_to_end();
  run.player = session.engine().read_symbol(kPlayerSymbol, kPlayerHeadBytes);
  run.theme = session.engine().read_symbol(kThemeSymbol, kThemeBytes);
  return run;
}

void BM_Skew(benchmark::State& state) {
  for (auto _ : state) {
    const SkewRun native = skew_run(kNative);
    const SkewRun chip = skew_run(kEmu);
    const size_t n = std::min(native.frames.size(), chip.frames.size());
    double sum = 0, lo = 0, hi = 0;
    size_t differ = std::max(native.frames.size(), chip.frames.size()) - n;
    for (size_t i = 0; i < n; ++i) {
      const double us = (static_cast<double>(native.frames[i].time) - static_cast<double>(chip.frames[i].time)) /
                        static_cast<double>(vb::kTicksPerSecond) * 1e6;
      sum += us;
      lo = i == 0 ? us : std::min(lo, us);
      hi = i == 0 ? us : std::max(hi, us);
      if (native.frames[i].image != chip.frames[i].image) ++differ;
    }
    state.counters["skew_us_mean"] = n ? sum / static_cast<double>(n) : 0;
    state.counters["skew_us_min"] = lo;
    state.counters["skew_us_max"] = hi;
    state.counters["frames_differ"] = static_cast<double>(differ);
    state.counters["same_state"] = native.player == chip.player && native.theme == chip.theme ? 1 : 0;
  }
}
BENCHMARK(BM_Skew)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
