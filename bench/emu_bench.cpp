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
// BM_ChipCycles      how far one cycle per instruction is from the chip: a few frames and main-
//                    loop passes stepped through, each instruction priced by the Cortex-M3's
//                    timings (TRM, "Instruction set summary") with the two flash wait states
//                    that the firmware sets at 72 MHz. *_insns: instructions; *_cycles_min: no
//                    wait state and the shortest pipeline refill (1); *_cycles: refill 2 and
//                    both wait states on every taken branch, which the prefetch buffer does
//                    not hide; ratio: *_cycles over *_insns.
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

// An instruction's cycles by the Cortex-M3's table, with P the pipeline refill of a taken
// branch (1 to 3) and W the flash wait states paid at its target.
struct Price {
  uint32_t min = 0;  // P = 1, W = 0
  uint32_t est = 0;  // P = 2, W = 2
};

Price price(uint16_t hw1, uint16_t hw2, bool wide, bool taken) {
  auto plain = [](uint32_t n) { return Price{n, n}; };
  auto branch = [](uint32_t n) { return Price{n + 1, n + 2 + 2}; };  // n + P (+ W)
  auto regs = [](uint32_t list) { return static_cast<uint32_t>(__builtin_popcount(list)); };
  if (!wide) {
    if ((hw1 & 0xF800) == 0x4800 || (hw1 & 0xF000) == 0x5000 || (hw1 >= 0x6000 && hw1 < 0xA000)) {
      return plain(2);  // LDR/STR, byte and halfword forms, literal and SP-relative
    }
    if ((hw1 & 0xF600) == 0xB400) {  // PUSH, POP
      const uint32_t n = regs(hw1 & 0xFF) + ((hw1 >> 8) & 1);
      const bool pops_pc = (hw1 & 0x0800) != 0 && (hw1 & 0x0100) != 0;
      return pops_pc ? branch(1 + n) : plain(1 + n);
    }
    if ((hw1 & 0xF000) == 0xC000) return plain(1 + regs(hw1 & 0xFF));  // LDM, STM
    if ((hw1 & 0xFF00) == 0x4700) return branch(1);                    // BX, BLX register
    if ((hw1 & 0xF000) == 0xD000 || (hw1 & 0xF800) == 0xE000 || (hw1 & 0xF500) == 0xB100) {
      return taken ? branch(1) : plain(1);  // B<cond>, B, CBZ, CBNZ
    }
    return plain(1);
  }
  if ((hw1 & 0xF800) == 0xF000 && (hw2 & 0x8000) != 0) {  // B, B<cond>, BL
    return taken ? branch(1) : plain(1);
  }
  if ((hw1 & 0xFE50) == 0xE810 || (hw1 & 0xFE50) == 0xE800 || (hw1 & 0xFE50) == 0xE900 ||
      (hw1 & 0xFE50) == 0xE910) {  // LDM, STM (and their PUSH, POP forms)
    const uint32_t n = regs(hw2);
    return (hw1 & 0x0010) != 0 && (hw2 & 0x8000) != 0 ? branch(1 + n) : plain(1 + n);
  }
  if ((hw1 & 0xFE40) == 0xE840 || (hw1 & 0xFE40) == 0xE940) return plain(3);  // LDRD, STRD
  if ((hw1 & 0xFE00) == 0xF800) {  // single loads and stores
    const bool load = (hw1 & 0x0010) != 0;
    const bool to_pc = load && (hw2 >> 12) == 0xF;
    return to_pc ? branch(2) : plain(2);
  }
  if ((hw1 & 0xFFF0) == 0xFB90 || (hw1 & 0xFFF0) == 0xFBB0) return Price{2, 7};  // SDIV, UDIV
  if ((hw1 & 0xFF80) == 0xFB80) return Price{3, 5};   // long multiplies
  if ((hw1 & 0xFF80) == 0xFB00) return plain((hw2 & 0xF000) == 0xF000 ? 1 : 2);  // MUL; MLA, MLS
  return plain(1);
}

struct Stepped {
  uint64_t insns = 0, min = 0, est = 0;
};

// Steps from the current instruction until `stop` is reached, pricing each one; exceptions
// that fall inside are left out (their cost is the tick's, counted apart).
void step_to(Emulator& emu, uint32_t stop, Stepped& out) {
  CortexM3& core = emu.core();
  for (int guard = 0; guard < 2'000'000; ++guard) {
    const uint32_t pc = core.reg(15) & ~1u;
    if (pc == stop && guard > 0) return;
    uint8_t code[4] = {};
    core.read_memory(pc, code);
    const uint16_t hw1 = static_cast<uint16_t>(code[0] | code[1] << 8);
    const uint16_t hw2 = static_cast<uint16_t>(code[2] | code[3] << 8);
    const bool wide = (hw1 & 0xE000) == 0xE000 && (hw1 & 0x1800) != 0;
    const bool in_handler = !core.active_exceptions().empty();
    emu.step();
    if (in_handler || !core.active_exceptions().empty()) continue;
    const uint32_t next = core.reg(15) & ~1u;
    const Price p = price(hw1, hw2, wide, next != pc + (wide ? 4u : 2u));
    ++out.insns;
    out.min += p.min;
    out.est += p.est;
  }
}

void BM_ChipCycles(benchmark::State& state) {
  for (auto _ : state) {
    vb::BoardConfig config;
    config.log_diagnostics = false;
    EmuBoard run(config, image());
    schedule(run.board, test_script("player_run.txt"));
    Emulator& emu = run.emu;
    const uint32_t create = emu.address_of("Example_GFX_CreateFrame") & ~1u;
    const uint32_t refresh = emu.address_of("oled_refresh") & ~1u;
    const uint32_t poll = emu.address_of("Menu_Control_ReadGPIO") & ~1u;
    Stepped frame, pass;
    uint64_t frames = 0, passes = 0;
    // Frames while playing (from 1.5 s of the run), then passes that draw nothing.
    emu.run_to(vb::ms(1500));
    for (; frames < 4; ++frames) {
      emu.core().add_breakpoint(create);
      emu.run_to(emu.board().now() + vb::ms(200));
      emu.core().remove_breakpoint(create);
      step_to(emu, refresh, frame);
    }
    for (; passes < 200; ++passes) {
      emu.core().add_breakpoint(poll);
      emu.run_to(emu.board().now() + vb::ms(5));
      emu.core().remove_breakpoint(poll);
      Stepped one;
      step_to(emu, poll, one);
      if (one.insns > 2000) {  // a frame was drawn in that pass
        --passes;
        continue;
      }
      pass.insns += one.insns;
      pass.min += one.min;
      pass.est += one.est;
    }
    auto per = [](uint64_t v, uint64_t n) { return static_cast<double>(v) / static_cast<double>(n); };
    state.counters["frame_insns"] = per(frame.insns, frames);
    state.counters["frame_cycles_min"] = per(frame.min, frames);
    state.counters["frame_cycles"] = per(frame.est, frames);
    state.counters["pass_insns"] = per(pass.insns, passes);
    state.counters["pass_cycles_min"] = per(pass.min, passes);
    state.counters["pass_cycles"] = per(pass.est, passes);
    state.counters["ratio"] = per(frame.est + pass.est, frame.insns + pass.insns);
  }
}
BENCHMARK(BM_ChipCycles)->Unit(benchmark::kSecond)->Iterations(1);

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
