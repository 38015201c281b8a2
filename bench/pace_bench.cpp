// Pace of both engines side by side, in one run: virtual seconds of the firmware per wall-clock
// second, with idle fast-forward on and off, while the player idles (stopped, no button) and
// while it is busy (tests/emu/scripts/player_run.txt: playing, looping, winding, every control).
//
//   pace_bench --benchmark_counters_tabular=true
//
// virtual_s: virtual seconds per wall second (1 = real time); MIPS: emulated instructions per
// wall second (emulator only); skipped: the share of virtual time fast-forward let pass.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>

#include "session/emu_engine.h"
#include "session/engine.h"
#include "session/script.h"
#include "session/session.h"

namespace {

using namespace pelkin::session;

enum EngineKind { kNative = 0, kEmu = 1 };
enum Load { kIdle = 0, kBusy = 1 };

void BM_Pace(benchmark::State& state) {
  const auto kind = static_cast<EngineKind>(state.range(0));
  const auto load = static_cast<Load>(state.range(1));
  EngineOptions eo;
  eo.fast_forward = state.range(2) != 0;
  state.SetLabel(std::string(kind == kNative ? "native" : "emu") + (load == kIdle ? " idle" : " busy") +
                 (eo.fast_forward ? " fast-forward" : " stepped"));
  double virtual_s = 0, skipped_s = 0, instructions = 0;
  for (auto _ : state) {
    vb::BoardConfig config;
    config.log_diagnostics = false;
    std::unique_ptr<Engine> engine;
    EmuEngine* emu = nullptr;
    if (kind == kNative) {
      engine = make_native_engine(config, PELKIN_FW_IMAGE, eo);
    } else {
      auto e = make_emu_engine(config, std::filesystem::path(PELKIN_CHIP_IMAGE_DIR) / "pelkin.elf", eo);
      emu = e.get();
      engine = std::move(e);
    }
    SessionOptions so;
    if (load == kBusy) {
      so.script = load_script(std::filesystem::path(PELKIN_BENCH_SCRIPTS) / "player_run.txt");
      so.end_ms = so.script->length_ms();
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

}  // namespace
