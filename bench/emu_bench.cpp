// Figures of the chip image in the emulator (Google Benchmark; run by hand, asserts nothing):
//
//   emu_bench --benchmark_counters_tabular=true
//
// BM_EmulatorSpeed   emulated_s: emulated seconds of the firmware per wall-clock second while
//                    it plays the scripted run tests/emu/scripts/player_run.txt (1 = real time).
// BM_FirmwareCosts   over the same run, in Cortex-M3 instructions: frame_insns per
//                    Example_GFX_CreateFrame (from its call to the call of oled_refresh that
//                    follows), pass_insns per pass of the main loop that draws no frame, both
//                    without the tick interrupts that fall inside; startup_insns from reset to
//                    the first instruction of main; stack_bytes, the deepest the
//                    stack reached (SRAM is painted at reset).
// BM_StackDepth      the deepest the stack reaches in bytes: over the scripted run, and on boards
//                    with each fault the firmware handles (no crystal: the error handler; no
//                    panel, a NACK inside a page, the bus held busy: the bus recovery). The
//                    stack's size in the start-up unit is chosen from the largest of these.
#include <benchmark/benchmark.h>

#include <optional>

#include "chip_support.h"

namespace pelkin::emu::test {
namespace {

std::filesystem::path image() {
  return std::filesystem::path(PELKIN_CHIP_IMAGE_DIR) / "pelkin.elf";
}

void BM_EmulatorSpeed(benchmark::State& state) {
  const session::Script script = test_script("player_run.txt");
  double emulated = 0;
  uint64_t instructions = 0;
  for (auto _ : state) {
    vb::BoardConfig config;
    config.log_diagnostics = false;
    EmuBoard run(config, image());
    schedule(run.board, script);
    for (uint64_t t = 100; t <= script.length_ms(); t += 100) {
      run.emu.run_to(vb::ms(t));
      run.board.take_frames();
      run.board.take_bus_trace();
    }
    emulated += vb::to_seconds(run.board.now());
    instructions += run.emu.core().instructions();
  }
  state.counters["emulated_s"] = benchmark::Counter(emulated, benchmark::Counter::kIsRate);
  state.counters["MIPS"] = benchmark::Counter(static_cast<double>(instructions) / 1e6,
                                              benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EmulatorSpeed)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

// The size of the image's stack (Stack_Mem).
double run_stack_size() { return ElfImage::load(image()).require("Stack_Mem").size; }

void BM_FirmwareCosts(benchmark::State& state) {
  for (auto _ : state) {
    const FirmwareWork w = measure_work(image());
    state.counters["frame_insns"] = w.frame_insns;
    state.counters["frames"] = static_cast<double>(w.frames);
    state.counters["pass_insns"] = w.pass_insns;
    state.counters["tick_insns"] = static_cast<double>(w.tick_insns);
    state.counters["startup_insns"] = static_cast<double>(w.startup_insns);
    state.counters["stack_bytes"] = w.stack_bytes;
  }
}
BENCHMARK(BM_FirmwareCosts)->Unit(benchmark::kSecond)->Iterations(1);

void BM_StackDepth(benchmark::State& state) {
  const session::Script script = test_script("player_run.txt");
  struct Case {
    const char* name;
    bool panel, crystal;
    void (*inject)(vb::Board&);
  };
  const Case cases[] = {
      {"stack_run", true, true, nullptr},
      {"stack_no_crystal", true, false, nullptr},
      {"stack_no_panel", false, true, nullptr},
      {"stack_nack", true, true, [](vb::Board& b) { b.nack_at_byte(66); }},
      {"stack_busy", true, true, [](vb::Board& b) { b.lock_busy_flag(); }},
  };
  for (auto _ : state) {
    uint32_t deepest = 0;
    for (const Case& c : cases) {
      vb::BoardConfig config;
      config.panel_present = c.panel;
      config.crystal_present = c.crystal;
      config.log_diagnostics = false;
      EmuBoard run(config, image());
      if (c.inject != nullptr) c.inject(run.board);
      if (c.inject == nullptr && c.panel && c.crystal) schedule(run.board, script);
      run.emu.run_to(vb::ms(c.inject == nullptr && c.panel && c.crystal ? script.length_ms()
                                                                         : 2000));
      const uint32_t bytes = run.emu.stack_high_water();
      state.counters[c.name] = bytes;
      if (bytes > deepest) deepest = bytes;
    }
    state.counters["stack_deepest"] = deepest;
    state.counters["stack_size"] = run_stack_size();
  }
}
BENCHMARK(BM_StackDepth)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
}  // namespace pelkin::emu::test
