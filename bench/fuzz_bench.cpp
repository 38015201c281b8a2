// The fuzzer's pace on one core: timelines drawn from seed 1 in turn (as pelkin-fuzz --seed 1
// draws them) and each run on both engines with its properties checked, without shrinking.
//
//   fuzz_bench --benchmark_counters_tabular=true
//
// timelines_per_s: timelines run per wall second on this core; virtual_s: virtual seconds of
// firmware per timeline, on average; failed: the share of timelines that failed (shrinking and
// writing them out is not measured here). A campaign of pelkin-fuzz with --jobs N runs about N
// times this many, on N free cores.
#include <benchmark/benchmark.h>

#include "fuzz/campaign.h"
#include "fuzz/trial.h"

namespace {

using namespace pelkin::fuzz;

void BM_Timelines(benchmark::State& state) {
  GenOptions gen;
  gen.bounce = state.range(0) != 0;
  gen.faults = state.range(0) != 0;
  state.SetLabel(gen.bounce ? "bounce and faults" : "clean board");
  const Images images{PELKIN_FW_IMAGE, PELKIN_CHIP_IMAGE};
  uint64_t index = 0;
  uint64_t failed = 0;
  double virtual_ms = 0;
  for (auto _ : state) {
    const Timeline t = draw_timeline(1, index++, gen).value();
    const Outcome o = run_trial(t, images);
    failed += o.failed() ? 1 : 0;
    virtual_ms += t.end_ms;
  }
  const double n = static_cast<double>(index);
  state.counters["timelines_per_s"] = benchmark::Counter(n, benchmark::Counter::kIsRate);
  state.counters["virtual_s"] = virtual_ms / 1000.0 / n;
  state.counters["failed"] = static_cast<double>(failed) / n;
}
BENCHMARK(BM_Timelines)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->MinTime(10.0)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
