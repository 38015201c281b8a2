// Code that runs from SRAM: the same functions in flash and copied to SRAM by the image itself
// give the same registers, memory, clock and exception timing, with breakpoints, single steps,
// handlers in SRAM and code rewritten while it runs. And loads and stores of each kind on SRAM,
// before and after code has run there.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "emu/cortex_m3.h"
#include "emu/elf_image.h"
#include "fake_bus.h"

namespace pelkin::emu::sram_code {
namespace {

constexpr unsigned kPendSv = 14;   // its vector holds flash_tick
constexpr unsigned kSysTick = 15;  // its vector holds ram_tick

// One way through a routine: its own code, and where its function lives.
struct Variant {
  const char* routine;   // started after reset
  const char* stop;      // where the run ends: the closing bkpt, or the loop that waits
  const char* function;  // the function it calls
  unsigned handler;      // the exception taken during the run (its handler counts `ticks`)
};

constexpr Variant kSumInFlash{"t_flash_sum", "t_flash_sum_end", "flash_sum", kPendSv};
constexpr Variant kSumInSram{"t_ram_sum", "t_ram_sum_end", "ram_sum", kPendSv};
constexpr Variant kHandlerInSram{"t_flash_sum", "t_flash_sum_end", "flash_sum", kSysTick};
constexpr Variant kIdleInFlash{"t_flash_idle", "flash_idle", "flash_idle", kPendSv};
constexpr Variant kIdleInSram{"t_ram_idle", "ram_idle", "ram_idle", kPendSv};

// The state at a stop. pc is relative to the label the stop is expected at; r3 and lr are left
// out, as they hold addresses of the variant's own code.
struct Snapshot {
  StopReason::Kind kind = StopReason::Kind::Time;
  int64_t pc = 0;
  std::vector<uint32_t> regs;  // r0 to r2, r4 to r12, sp
  uint64_t instructions = 0;
  uint64_t cycles = 0;
  uint32_t ticks = 0;
  uint32_t result = 0;
  bool operator==(const Snapshot&) const = default;
};

std::string text(const Snapshot& s) {
  std::string out = "kind " + std::to_string(static_cast<int>(s.kind)) + ", pc " +
                    std::to_string(s.pc) + ", instructions " + std::to_string(s.instructions) +
                    ", cycles " + std::to_string(s.cycles) + ", ticks " + std::to_string(s.ticks) +
                    ", result " + std::to_string(s.result) + ", regs";
  for (uint32_t r : s.regs) out += " " + std::to_string(r);
  return out;
}

struct Outcome {
  std::vector<Snapshot> stops;
  std::vector<std::pair<uint64_t, bool>> exceptions;  // cycle, entered (else returned)
};

struct Case {
  const char* name;
  Variant flash;
  Variant sram;
  bool exceptions;   // one every 97 cycles from cycle 400 (the copy is done by then) to 8000
  bool break_first;  // a breakpoint on the function's first instruction, set before the run
  int steps;         // single steps from the call instruction into the function
  uint64_t until;    // the run's end
};

class EmuSramCode : public ::testing::Test {
 protected:
  EmuSramCode() : image_(ElfImage::load(EMU_SRAM_CODE_IMAGE)) {}

  uint32_t at(const std::string& name) const { return image_.require(name).address & ~1u; }

  // Reset, with the image's variables zeroed (it has no start-up code of its own); the
  // routines end in BKPT, which stops a run as it would for a debugger.
  void boot(CortexM3& core, const char* routine) const {
    core.load(image_);
    core.reset();
    core.set_debugger_attached(true);
    const std::array<uint8_t, 8> zero{};
    ASSERT_TRUE(core.write_memory(at("ticks"), zero));
    core.set_reg(15, at(routine));
  }

  Snapshot snapshot(const CortexM3& core, StopReason r, uint32_t expected_pc) const {
    Snapshot s;
    s.kind = r.kind;
    s.pc = int64_t{core.reg(15)} - expected_pc;
    for (int i : {0, 1, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}) s.regs.push_back(core.reg(i));
    s.instructions = core.instructions();
    s.cycles = core.cycles();
    s.ticks = core.read_word(at("ticks"));
    s.result = core.read_word(at("result"));
    return s;
  }

  Outcome run(const Variant& v, const Case& c) const {
    test::FakeBus bus;
    CortexM3 core(bus);
    boot(core, v.routine);
    if (c.exceptions) {
      for (uint64_t t = 400; t < 8000; t += 97) bus.schedule(t, v.handler);
    }
    Outcome o;
    if (c.break_first) {
      core.add_breakpoint(at(v.function));
      o.stops.push_back(snapshot(core, core.run_until(c.until), at(v.function)));
      core.remove_breakpoint(at(v.function));
    }
    if (c.steps > 0) {
      const uint32_t call = at(std::string(v.routine) + "_call");
      core.add_breakpoint(call);
      o.stops.push_back(snapshot(core, core.run_until(c.until), call));
      core.remove_breakpoint(call);
      for (int i = 0; i < c.steps; ++i) {
        o.stops.push_back(snapshot(core, core.step(), at(v.function)));
      }
    }
    o.stops.push_back(snapshot(core, core.run_until(c.until), at(v.stop)));
    for (const auto& e : bus.entries) o.exceptions.emplace_back(e.cycle, e.entered);
    return o;
  }

  ElfImage image_;
};

TEST_F(EmuSramCode, CodeCopiedToSramRunsAsTheSameCodeInFlash) {
  using K = StopReason::Kind;
  const Case cases[] = {
      {"a call", kSumInFlash, kSumInSram, false, false, 0, 1'000'000},
      {"a call, exceptions taken in it", kSumInFlash, kSumInSram, true, false, 0, 1'000'000},
      {"a handler in SRAM", kSumInFlash, kHandlerInSram, true, false, 0, 1'000'000},
      {"a breakpoint on the first instruction run from SRAM", kSumInFlash, kSumInSram, true,
       true, 0, 1'000'000},
      {"single steps into SRAM", kSumInFlash, kSumInSram, false, false, 3, 1'000'000},
      {"a loop that waits", kIdleInFlash, kIdleInSram, false, false, 0, 10'000'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome flash = run(c.flash, c);
    const Outcome sram = run(c.sram, c);
    ASSERT_EQ(flash.stops.size(), sram.stops.size());
    for (size_t i = 0; i < flash.stops.size(); ++i) {
      EXPECT_EQ(sram.stops[i], flash.stops[i]) << "stop " << i << "\n  from SRAM: "
                                               << text(sram.stops[i]) << "\n  from flash: "
                                               << text(flash.stops[i]);
    }
    EXPECT_EQ(sram.exceptions, flash.exceptions);

    // And what the routines compute: 1 + ... + 1000, or ten million cycles of waiting.
    const Snapshot& end = sram.stops.back();
    if (std::string_view(c.flash.stop) == kIdleInFlash.stop) {
      EXPECT_EQ(end.kind, K::Time);
      EXPECT_GE(end.cycles, c.until);
    } else {
      EXPECT_EQ(end.kind, K::Breakpoint);
      EXPECT_EQ(end.regs[0], 500'500u);
      EXPECT_EQ(end.result, 500'500u);
    }
    EXPECT_EQ(end.pc, 0);
    if (c.exceptions) {
      EXPECT_GT(end.ticks, 30u);
    } else {
      EXPECT_EQ(end.ticks, 0u);
    }
    EXPECT_EQ(sram.exceptions.size(), 2 * end.ticks);
    if (c.break_first) {
      EXPECT_EQ(sram.stops[0].kind, K::Breakpoint);
    }
    if (c.steps > 0) {
      // From the call: the function's first instruction, then the two after it.
      for (int i = 0; i < c.steps; ++i) {
        EXPECT_EQ(sram.stops[1 + i].kind, K::Step);
        EXPECT_EQ(sram.stops[1 + i].pc, 2 * i);
        EXPECT_EQ(sram.stops[1 + i].instructions, sram.stops[0].instructions + 1 + i);
      }
    }
  }
}

TEST_F(EmuSramCode, CodeRewrittenInSramRunsInItsNewForm) {
  test::FakeBus bus;
  CortexM3 core(bus);
  boot(core, "t_patch");
  ASSERT_EQ(core.run_until(1'000'000).kind, StopReason::Kind::Breakpoint);
  EXPECT_EQ(core.reg(15), at("t_patch_end"));
  EXPECT_EQ(core.reg(4), 1u) << "the function as copied";
  EXPECT_EQ(core.reg(5), 2u) << "the function as rewritten";
}

// Little-endian reads and writes on a model of the bytes.
uint32_t get(const std::vector<uint8_t>& m, size_t at, int n) {
  uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | m[at + i];
  return v;
}
void put(std::vector<uint8_t>& m, size_t at, int n, uint32_t v) {
  for (int i = 0; i < n; ++i) m[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

TEST_F(EmuSramCode, LoadsAndStoresOfEachKindOnSram) {
  constexpr uint32_t kWindow = 0x20000FF0;  // 32 bytes across the boundary at 0x20001000
  std::vector<uint8_t> buf(64), win(32);
  for (size_t i = 0; i < buf.size(); ++i) buf[i] = static_cast<uint8_t>(0xA0 + i);
  for (size_t i = 0; i < win.size(); ++i) win[i] = static_cast<uint8_t>(0x40 + i);

  // What the routine leaves, by the Cortex-M3's rules.
  std::array<uint32_t, 15> regs{};
  const uint32_t base = at("buffer");
  std::vector<uint8_t> want_buf = buf, want_win = win;
  regs[1] = get(buf, 1, 4);
  regs[2] = get(buf, 3, 2);
  regs[3] = static_cast<uint32_t>(static_cast<int16_t>(get(buf, 5, 2)));
  regs[4] = static_cast<uint32_t>(static_cast<int8_t>(buf[7]));
  regs[5] = get(buf, 8, 4);
  regs[6] = get(buf, 12, 4);
  regs[7] = kWindow + 0xE;
  regs[8] = get(win, 0xE, 4);
  regs[9] = get(win, 0xF, 2);
  regs[10] = 0x11223344;
  put(want_buf, 17, 4, regs[10]);
  put(want_buf, 22, 2, regs[10]);
  put(want_buf, 25, 2, regs[10]);
  put(want_buf, 27, 1, regs[10]);
  put(want_buf, 32, 4, regs[5]);
  put(want_buf, 36, 4, regs[6]);
  put(want_win, 0xD, 4, regs[10]);
  put(want_buf, 40, 4, regs[1]);
  put(want_buf, 44, 4, regs[2]);
  put(want_buf, 48, 4, regs[3]);
  regs[12] = regs[2];
  regs[14] = regs[3];
  regs[11] = get(want_buf, 52, 4);
  put(want_buf, 52, 4, regs[10]);
  regs[0] = base + 52;
  const uint32_t status = 0;  // r1 after STREX: the store was made
  regs[1] = status;

  for (const char* routine : {"t_access", "t_access_late"}) {
    SCOPED_TRACE(routine);
    test::FakeBus bus;
    CortexM3 core(bus);
    boot(core, routine);
    ASSERT_TRUE(core.write_memory(base, buf));
    ASSERT_TRUE(core.write_memory(kWindow, win));
    const uint32_t sp = core.reg(13);
    const StopReason r = core.run_until(1'000'000);
    ASSERT_EQ(r.kind, StopReason::Kind::Breakpoint) << (r.fault ? describe(*r.fault, &image_) : "");
    EXPECT_EQ(core.reg(15), at("t_access_end"));
    for (int i = 0; i < 15; ++i) {
      if (i == 13) continue;
      EXPECT_EQ(core.reg(i), regs[i]) << "r" << i;
    }
    EXPECT_EQ(core.reg(13), sp);
    std::vector<uint8_t> got_buf(buf.size()), got_win(win.size());
    ASSERT_TRUE(core.read_memory(base, got_buf));
    ASSERT_TRUE(core.read_memory(kWindow, got_win));
    EXPECT_EQ(got_buf, want_buf);
    EXPECT_EQ(got_win, want_win);
  }
}

TEST_F(EmuSramCode, AccessPastTheEndOfSramIsAFault) {
  const struct {
    const char* routine;
    Fault::Kind kind;
  } cases[] = {{"t_past_end", Fault::Kind::UnmappedRead},
               {"t_store_past_end", Fault::Kind::UnmappedWrite}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.routine);
    test::FakeBus bus;
    CortexM3 core(bus);
    boot(core, c.routine);
    const StopReason r = core.run_until(1'000'000);
    ASSERT_EQ(r.kind, StopReason::Kind::Fault);
    EXPECT_EQ(r.fault->kind, c.kind) << describe(*r.fault, &image_);
    EXPECT_EQ(r.fault->address, kSramBase + kSramSize);
  }
}

}  // namespace
}  // namespace pelkin::emu::sram_code
