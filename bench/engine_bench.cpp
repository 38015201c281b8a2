// Speed of the native runner running the whole firmware (pelkin_fw) on a virtual board: the main
// loop with its 51 ms frames, and the bare cost of a register access.
//
//   engine_bench --benchmark_counters_tabular=true
//
// virtual_s is a rate: virtual seconds of firmware run per wall-clock second.
#include <benchmark/benchmark.h>

#include "native/firmware_image.h"

namespace {

using pelkin::native::Engine;
using pelkin::native::FirmwareImage;

void BM_FirmwareLoop(benchmark::State& state) {
  FirmwareImage image(PELKIN_FW_IMAGE);
  vb::BoardConfig cfg;
  cfg.log_diagnostics = false;
  vb::Board board(cfg);
  Engine engine(board, image.hooks());
  auto main_fn = image.function<int()>("main");
  engine.start([main_fn] { main_fn(); });
  engine.run_for(vb::ms(100));  // start-up and the first frames, outside the measurement
  const vb::Ticks slice = vb::ms(static_cast<uint64_t>(state.range(0)));
  const vb::Ticks t0 = board.now();
  const uint64_t frames0 = board.frame_count(), accesses0 = engine.register_accesses();
  for (auto _ : state) {
    engine.run_for(slice);
    board.take_frames();
    board.take_bus_trace();
  }
  const double virtual_s = vb::to_seconds(board.now() - t0);
  state.counters["virtual_s"] = benchmark::Counter(virtual_s, benchmark::Counter::kIsRate);
  state.counters["frames"] = benchmark::Counter(static_cast<double>(board.frame_count() - frames0),
                                                benchmark::Counter::kIsRate);
  state.counters["accesses"] = benchmark::Counter(
      static_cast<double>(engine.register_accesses() - accesses0), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FirmwareLoop)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();

// One GPIO input read through the board, with the cycles the engine charges for it.
void BM_RegisterRead(benchmark::State& state) {
  vb::Board board;
  board.write(0x4002'1018, 1u << 3);  // IOPBEN
  for (auto _ : state) {
    board.advance(8);
    benchmark::DoNotOptimize(board.read(0x4001'0C08));  // GPIOB_IDR
  }
}
BENCHMARK(BM_RegisterRead);

}  // namespace
