// Going back in a run of the chip image (Google Benchmark; run by hand, asserts nothing):
//
//   history_bench --benchmark_counters_tabular=true
//
// The board runs the chip image charged as every front end charges it (vb::chip_costs), its
// frames and bus events taken every 100 ms as a front end takes them, with the history
// recorded at its default settings (a snapshot every 20 ms, thinned after 2 s).
//
// BM_ReverseContinue/bp     reverse-continue from 10.5 s of virtual time back to a breakpoint
//                           hit only at start-up (Menu_Control_Init): the whole history is
//                           replayed, newest interval first. wall_s: the reverse-continue alone.
// BM_ReverseContinue/watch  the same to the latest write of player.speed (the last speed tap,
//                           at 3.2 s): 7 s of history replayed.
// BM_HistoryMemory          a 10-minute run: snapshots held and their bytes at the end
//                           (memory_MiB), and the pace of the run with and without recording
//                           (emulated_s, emulated_s_plain: virtual seconds per wall second).
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include "chip_support.h"
#include "emu/history.h"

namespace pelkin::emu::test {
namespace {

std::filesystem::path image() {
  return std::filesystem::path(PELKIN_CHIP_IMAGE_DIR) / "pelkin.elf";
}

struct Run {
  Run() : board(quiet()), emu(board, ElfImage::load(image()), vb::chip_costs()) {
    schedule(board, test_script("player_run.txt"));
  }
  static vb::BoardConfig quiet() {
    vb::BoardConfig c;
    c.log_diagnostics = false;
    return c;
  }
  void run_to(vb::Ticks t) {
    while (board.now() < t) {
      const StopReason r = emu.run_to(std::min(t, board.now() + vb::ms(100)));
      board.take_frames();
      board.take_bus_trace();
      if (r.kind != StopReason::Kind::Time) break;
    }
  }
  vb::Board board;
  Emulator emu;
};

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_ReverseContinue(benchmark::State& state) {
  const bool watch = state.range(0) != 0;
  double wall = 0, landed = 0, replayed = 0;
  size_t snapshots = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Run run;
    History& h = run.emu.record_history(HistoryOptions{});
    run.run_to(vb::ms(10'500));
    const vb::Ticks from = run.board.now();
    if (watch) {
      run.emu.core().add_watchpoint({run.emu.address_of("player") + 8, 4, WatchKind::Write});
    } else {
      run.emu.core().add_breakpoint(run.emu.address_of("Menu_Control_Init"));
    }
    snapshots = h.snapshots();
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    const History::ReverseStop stop = h.reverse_continue();
    wall = seconds_since(start);
    benchmark::DoNotOptimize(stop);
    landed = vb::to_seconds(run.board.now());
    replayed = vb::to_seconds(from - run.board.now());
  }
  state.counters["wall_s"] = wall;
  state.counters["landed_at_s"] = landed;
  state.counters["history_s"] = replayed;
  state.counters["snapshots"] = static_cast<double>(snapshots);
}
BENCHMARK(BM_ReverseContinue)->Arg(0)->Arg(1)->ArgNames({"watch"})->Unit(benchmark::kSecond)
    ->Iterations(1);

void BM_HistoryMemory(benchmark::State& state) {
  constexpr vb::Ticks kRun = vb::seconds(600);
  double pace = 0, pace_plain = 0, mib = 0, snapshots = 0;
  for (auto _ : state) {
    {
      Run run;
      const auto start = std::chrono::steady_clock::now();
      run.run_to(kRun);
      pace_plain = vb::to_seconds(kRun) / seconds_since(start);
    }
    Run run;
    History& h = run.emu.record_history(HistoryOptions{});
    const auto start = std::chrono::steady_clock::now();
    run.run_to(kRun);
    pace = vb::to_seconds(kRun) / seconds_since(start);
    mib = static_cast<double>(h.bytes()) / (1 << 20);
    snapshots = static_cast<double>(h.snapshots());
  }
  state.counters["memory_MiB"] = mib;
  state.counters["snapshots"] = snapshots;
  state.counters["emulated_s"] = pace;
  state.counters["emulated_s_plain"] = pace_plain;
}
BENCHMARK(BM_HistoryMemory)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
}  // namespace pelkin::emu::test
