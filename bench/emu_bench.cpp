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

// Instructions of one tick interrupt, entry to return: stepped once through.
uint64_t tick_instructions(const std::filesystem::path& elf) {
  vb::Board board;
  Emulator emu(board, ElfImage::load(elf));
  emu.core().add_breakpoint(emu.address_of("SysTick_Handler"));
  emu.run_to(vb::ms(10));
  emu.core().remove_breakpoint(emu.address_of("SysTick_Handler"));
  uint64_t steps = 0;
  while (!emu.core().active_exceptions().empty() && steps < 1000) {
    emu.step();
    ++steps;
  }
  return steps;
}

void BM_FirmwareCosts(benchmark::State& state) {
  const uint64_t per_tick = tick_instructions(image());
  const session::Script script = test_script("player_run.txt");
  for (auto _ : state) {
    vb::BoardConfig config;
    config.log_diagnostics = false;
    EmuBoard run(config, image());
    schedule(run.board, script);
    CortexM3& core = run.emu.core();
    uint64_t ticks = 0;
    core.add_probe(run.emu.address_of("SysTick_Handler"), [&] { ++ticks; });
    uint64_t startup = 0;
    core.add_probe(run.emu.address_of("main"), [&] { startup = core.instructions(); });

    uint64_t frame_sum = 0, frames = 0, pass_sum = 0, passes = 0;
    std::optional<std::pair<uint64_t, uint64_t>> frame_start, pass_start;  // insns, ticks
    bool frame_in_pass = false;
    auto net = [&](const std::pair<uint64_t, uint64_t>& from) {
      return core.instructions() - from.first - (ticks - from.second) * per_tick;
    };
    core.add_probe(run.emu.address_of("Example_GFX_CreateFrame"), [&] {
      frame_start = {core.instructions(), ticks};
      frame_in_pass = true;
    });
    core.add_probe(run.emu.address_of("oled_refresh"), [&] {
      if (!frame_start) return;
      frame_sum += net(*frame_start);
      ++frames;
      frame_start.reset();
    });
    core.add_probe(run.emu.address_of("Menu_Control_ReadGPIO"), [&] {
      if (pass_start && !frame_in_pass) {
        pass_sum += net(*pass_start);
        ++passes;
      }
      pass_start = {core.instructions(), ticks};
      frame_in_pass = false;
    });
    run.emu.run_to(vb::ms(script.length_ms()));
    state.counters["frame_insns"] = frames ? static_cast<double>(frame_sum) / frames : 0;
    state.counters["frames"] = static_cast<double>(frames);
    state.counters["pass_insns"] = passes ? static_cast<double>(pass_sum) / passes : 0;
    state.counters["tick_insns"] = static_cast<double>(per_tick);
    state.counters["startup_insns"] = static_cast<double>(startup);
    state.counters["stack_bytes"] = run.emu.stack_high_water();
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
