// The emulated Cortex-M3: instruction clock, exception entry and return, masking and
// priorities, peripheral accesses, faults, breakpoints and probes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "emu/cortex_m3.h"
#include "emu/elf_image.h"
#include "fake_bus.h"

namespace pelkin::emu {
namespace {

using test::FakeBus;

constexpr unsigned kSvc = 11;
constexpr unsigned kPendSv = 14;
constexpr unsigned kSysTick = 15;

class CoreTest : public ::testing::Test {
 protected:
  CoreTest() : image_(ElfImage::load(EMU_CORE_TEST_IMAGE)), core_(bus_) { boot(core_); }

  // Reset, then zero the image's variables (it has no start-up code of its own). The
  // routines end in BKPT, which stops a run as it would for a debugger.
  void boot(CortexM3& core) const {
    core.load(image_);
    core.reset();
    core.set_debugger_attached(true);
    const uint8_t zero[16] = {};
    ASSERT_TRUE(core.write_memory(at("ticks"), zero));
  }

  uint32_t at(const char* name) const { return image_.require(name).address; }
  void start(const char* routine) { core_.set_reg(15, at(routine)); }
  uint32_t word(uint32_t addr) const { return core_.read_word(addr); }
  void set_word(const char* name, uint32_t value) {
    const uint8_t b[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16),
                          uint8_t(value >> 24)};
    ASSERT_TRUE(core_.write_memory(at(name), b));
  }
  // Runs to the routine's closing bkpt (or whatever stops it first).
  StopReason run() { return core_.run_until(10'000'000); }

  FakeBus bus_;
  ElfImage image_;
  CortexM3 core_;
};

TEST_F(CoreTest, ResetTakesStackAndEntryFromTheVectorTableAndPaintsSram) {
  EXPECT_EQ(core_.reg(13), 0x20005000u);
  EXPECT_EQ(core_.reg(15), at("reset"));
  EXPECT_EQ(core_.registers().xpsr, 1u << 24);  // Thumb, Thread mode
  EXPECT_EQ(word(at("ticks") + 16), 0xA5A5A5A5u);
  EXPECT_TRUE(core_.active_exceptions().empty());
}

TEST_F(CoreTest, ClockCountsOneCyclePerInstruction) {
  start("t_count");
  const StopReason r = run();
  ASSERT_EQ(r.kind, StopReason::Kind::Breakpoint);
  EXPECT_EQ(core_.reg(15), at("t_count_end"));
  EXPECT_EQ(core_.reg(0), 100u);
  // movs, then 100 rounds of adds, cmp, bne; the bkpt that stops the run counts too.
  EXPECT_EQ(core_.instructions(), 1u + 100 * 3 + 1);
  EXPECT_EQ(core_.cycles(), core_.instructions());
}

struct FrameCase {
  const char* name;
  uint32_t initial_sp;
  uint32_t frame_at;  // where the frame lies in the first handler
  bool padded;        // bit 9 of the stacked xPSR
};

TEST_F(CoreTest, ExceptionFrameIsPushedAlignedAndRestoredOnReturn) {
  const FrameCase cases[] = {
      {"aligned stack", 0x20005000, 0x20005000 - 32, false},
      {"stack off by one word", 0x20004FFC, 0x20004FF8 - 32, true},
  };
  for (const FrameCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeBus bus;
    CortexM3 core(bus);
    boot(core);
    core.set_reg(13, c.initial_sp);
    core.set_reg(15, at("t_wait"));
    for (uint64_t t : {100, 300, 500}) bus.schedule(t, kSysTick);

    struct Seen {
      uint32_t sp, lr, xpsr;
      std::vector<uint32_t> frame;
      uint64_t cycle;
    };
    std::vector<Seen> seen;
    core.add_probe(at("systick_handler"), [&] {
      Seen s{core.reg(13), core.reg(14), core.registers().xpsr, {}, core.cycles()};
      for (int i = 0; i < 8; ++i) s.frame.push_back(core.read_word(s.sp + 4 * i));
      seen.push_back(s);
    });

    const StopReason r = core.run_until(1'000'000);
    ASSERT_EQ(r.kind, StopReason::Kind::Breakpoint);
    EXPECT_EQ(core.reg(15), at("t_wait_ok")) << "a register or flag was not restored";
    EXPECT_EQ(core.reg(13), c.initial_sp);
    ASSERT_EQ(seen.size(), 3u);
    for (const Seen& s : seen) {
      EXPECT_EQ(s.sp, c.frame_at);
      EXPECT_EQ(s.lr, 0xFFFFFFF9u);
      EXPECT_EQ(s.xpsr & 0x1FF, kSysTick);
      const std::vector<uint32_t> saved(s.frame.begin(), s.frame.begin() + 6);
      EXPECT_EQ(saved, (std::vector<uint32_t>{0x10, 0x11, 0x12, 0x13, 0x27, 0x0800dead}));
      EXPECT_GE(s.frame[6], at("t_wait"));
      EXPECT_LT(s.frame[6], at("t_wait_ok"));
      EXPECT_EQ((s.frame[7] >> 9) & 1, c.padded ? 1u : 0u);
      EXPECT_NE(s.frame[7] & (1u << 24), 0u);
    }
    // Taken at the first block boundary after it was due, 12 cycles of stacking later.
    EXPECT_GE(seen[0].cycle, 100u + 12);
    EXPECT_LT(seen[0].cycle, 100u + 12 + 8);
  }
}

TEST_F(CoreTest, PrimaskHoldsAnExceptionBackUntilCpsie) {
  start("t_masked");
  bus_.schedule(20, kSysTick);
  uint32_t return_address = 0;
  core_.add_probe(at("systick_handler"), [&] { return_address = word(core_.reg(13) + 24); });
  ASSERT_EQ(run().kind, StopReason::Kind::Breakpoint);
  EXPECT_EQ(core_.reg(15), at("t_masked_end"));
  EXPECT_EQ(return_address, at("t_after_cpsie"));
  EXPECT_EQ(word(at("ticks")), 1u);
}

struct NestCase {
  const char* name;
  unsigned systick_priority;
  unsigned pendsv_priority;
  std::vector<std::pair<unsigned, bool>> order;  // exception, entered (else returned)
  uint32_t pendsv_lr;
};

TEST_F(CoreTest, OnlyAMoreUrgentExceptionPreemptsARunningHandler) {
  const NestCase cases[] = {
      {"PendSV more urgent: nests",
       15,
       0,
       {{kSysTick, true}, {kPendSv, true}, {kPendSv, false}, {kSysTick, false}},
       0xFFFFFFF1},
      {"PendSV less urgent: waits for the return",
       0,
       15,
       {{kSysTick, true}, {kSysTick, false}, {kPendSv, true}, {kPendSv, false}},
       0xFFFFFFF9},
      {"equal priority: waits for the return",
       7,
       7,
       {{kSysTick, true}, {kSysTick, false}, {kPendSv, true}, {kPendSv, false}},
       0xFFFFFFF9},
  };
  for (const NestCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeBus bus;
    CortexM3 core(bus);
    boot(core);
    const uint8_t spin[4] = {0xE8, 0x03, 0, 0};  // the SysTick handler waits up to 1000 rounds
    ASSERT_TRUE(core.write_memory(at("spin_in_systick"), spin));
    bus.set_priority(kSysTick, c.systick_priority);
    bus.set_priority(kPendSv, c.pendsv_priority);
    bus.schedule(100, kSysTick);
    bus.schedule(200, kPendSv);
    uint32_t pendsv_lr = 0;
    core.add_probe(at("pendsv_handler"), [&] { pendsv_lr = core.reg(14); });

    ASSERT_EQ(core.run_until(100'000).kind, StopReason::Kind::Time);
    std::vector<std::pair<unsigned, bool>> order;
    for (const auto& e : bus.entries) order.emplace_back(e.number, e.entered);
    EXPECT_EQ(order, c.order);
    EXPECT_EQ(pendsv_lr, c.pendsv_lr);
    EXPECT_TRUE(core.active_exceptions().empty());
    EXPECT_EQ(core.reg(15), at("t_idle"));
  }
}

TEST_F(CoreTest, ProgramResumesExactlyAfterStopsBetweenBlocks) {
  // Exceptions every 97 cycles stop the run between blocks all over a call-heavy loop. A
  // probe elsewhere makes Unicorn translate with code hooks, under which it may report a
  // stale PC after such a stop; resuming from it would run a block twice.
  start("t_calls");
  for (uint64_t t = 50; t < 40'000; t += 97) bus_.schedule(t, kSysTick);
  int probe_hits = 0;
  core_.add_probe(at("spin"), [&] { ++probe_hits; });
  ASSERT_EQ(run().kind, StopReason::Kind::Breakpoint);
  EXPECT_EQ(core_.reg(15), at("t_calls_ok"));
  EXPECT_EQ(word(at("calls")), 1000u);
  EXPECT_GT(word(at("ticks")), 100u);
  EXPECT_EQ(probe_hits, 0);
}

TEST_F(CoreTest, SvcEntersItsHandlerAndReturnsAfterTheInstruction) {
  start("t_svc");
  uint32_t return_address = 0;
  core_.add_probe(at("svc_handler"), [&] { return_address = word(core_.reg(13) + 24); });
  ASSERT_EQ(run().kind, StopReason::Kind::Breakpoint);
  EXPECT_EQ(core_.reg(15), at("t_svc_end"));
  EXPECT_EQ(return_address, at("t_after_svc"));
  EXPECT_EQ(core_.reg(0), 0u) << "r0 comes back from the frame, not from the handler";
  ASSERT_EQ(bus_.entries.size(), 2u);
  EXPECT_EQ(bus_.entries[0].number, kSvc);
}

TEST_F(CoreTest, PeripheralAccessesReachTheBusWithTheirSizes) {
  start("t_mmio");
  bus_.registers[0x40010C08] = 0xA1B2C3D4;
  ASSERT_EQ(run().kind, StopReason::Kind::Breakpoint);
  EXPECT_EQ(core_.reg(1), 0xA1B2C3D4u);
  EXPECT_EQ(core_.reg(2), 0xC3D4u);
  std::vector<FakeBus::Access> seen = bus_.accesses;
  for (auto& a : seen) a.cycle = 0;
  const std::vector<FakeBus::Access> expected = {
      {false, 0x40010C08, 0xA1B2C3D4, 4, 0}, {false, 0x40010C08, 0xA1B2C3D4, 2, 0},
      {false, 0x40010C09, 0, 1, 0},          {true, 0x40010C0C, 0x5A, 1, 0},
      {true, 0x40010C10, 0x12345678, 4, 0},  {true, 0x40010C14, 0x5678, 2, 0},
  };
  EXPECT_EQ(seen, expected);
}

struct FaultCase {
  const char* routine;
  Fault::Kind kind;
  uint32_t address;  // 0: the routine's own address is expected
};

TEST_F(CoreTest, FaultsStopTheRunWithKindAddressAndRegisters) {
  const FaultCase cases[] = {
      {"t_read_unmapped", Fault::Kind::UnmappedRead, 0x30000000},
      {"t_write_unmapped", Fault::Kind::UnmappedWrite, 0x60000004},
      {"t_write_flash", Fault::Kind::FlashWrite, 0},
      {"t_undefined", Fault::Kind::Undefined, 0},
      {"t_bad_return", Fault::Kind::ExceptionReturn, 0xFFFFFFF9},
      {"t_jump_nowhere", Fault::Kind::UnmappedFetch, 0x30000000},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.routine);
    boot(core_);
    start(c.routine);
    const StopReason r = run();
    ASSERT_EQ(r.kind, StopReason::Kind::Fault);
    ASSERT_TRUE(r.fault);
    EXPECT_EQ(r.fault->kind, c.kind) << describe(*r.fault, &image_);
    if (c.kind == Fault::Kind::FlashWrite) {
      EXPECT_EQ(r.fault->address, at("t_count") | 1) << "the routine stores to a function pointer";
    }
    if (c.address != 0) {
      EXPECT_EQ(r.fault->address, c.address);
    }
    const std::string text = describe(*r.fault, &image_);
    EXPECT_NE(text.find("r0 "), std::string::npos) << text;
    EXPECT_NE(text.find("pc "), std::string::npos) << text;
  }
}

TEST_F(CoreTest, DataFaultReportNamesTheRoutine) {
  start("t_read_unmapped");
  const StopReason r = run();
  ASSERT_TRUE(r.fault);
  const std::string text = describe(*r.fault, &image_);
  EXPECT_NE(text.find("0x30000000"), std::string::npos) << text;
  EXPECT_NE(text.find("<t_read_unmapped"), std::string::npos) << text;
  // The load is the routine's second instruction; the report gives the block that holds it.
  EXPECT_EQ(r.fault->regs.r[15], at("t_read_unmapped"));
  EXPECT_NE(r.fault->detail.find("block"), std::string::npos) << r.fault->detail;
}

TEST_F(CoreTest, BkptWithoutDebuggerIsAFault) {
  core_.set_debugger_attached(false);
  start("t_count");
  const StopReason r = run();
  ASSERT_EQ(r.kind, StopReason::Kind::Fault);
  EXPECT_EQ(r.fault->kind, Fault::Kind::Breakpoint);
  EXPECT_EQ(r.fault->regs.r[15], at("t_count_end"));
}

TEST_F(CoreTest, VectorWithoutThumbBitIsAFault) {
  bus_.schedule(10, 17);
  const StopReason r = run();
  ASSERT_TRUE(r.fault);
  EXPECT_EQ(r.fault->kind, Fault::Kind::Vector);
  EXPECT_EQ(r.fault->address, 17u * 4);
}

TEST_F(CoreTest, WaitingLoopPassesTimeUntilTheNextEvent) {
  // Each routine only waits; ten emulated seconds pass without running every round.
  for (const char* routine : {"t_idle", "t_nop_idle"}) {
    SCOPED_TRACE(routine);
    FakeBus bus;
    CortexM3 core(bus);
    boot(core);
    core.set_reg(15, at(routine));
    EXPECT_TRUE(core.idle_loop_at(at(routine)));
    bus.schedule(5'000'000'000, kSysTick);
    ASSERT_EQ(core.run_until(10'000'000'000).kind, StopReason::Kind::Time);
    EXPECT_GE(core.cycles(), 10'000'000'000u);
    EXPECT_EQ(core.read_word(at("ticks")), 1u);
    ASSERT_FALSE(bus.entries.empty());
    EXPECT_GE(bus.entries[0].cycle, 5'000'000'000u);
    EXPECT_LT(bus.entries[0].cycle, 5'000'000'010u);
    EXPECT_EQ(core.reg(15), at(routine));
  }
  EXPECT_FALSE(core_.idle_loop_at(at("t_count")));
  EXPECT_FALSE(core_.idle_loop_at(at("t_count") + 2)) << "a loop that does work is no idle loop";
}

TEST_F(CoreTest, BreakpointStopsBeforeItsInstructionAndRunsOnAfterwards) {
  start("t_count");
  const uint32_t loop = at("t_count") + 2;
  core_.add_breakpoint(loop);
  for (uint32_t round = 0; round < 3; ++round) {
    ASSERT_EQ(run().kind, StopReason::Kind::Breakpoint);
    EXPECT_EQ(core_.reg(15), loop);
    EXPECT_EQ(core_.reg(0), round);
    EXPECT_EQ(core_.instructions(), 1u + 3 * round);
  }
  core_.remove_breakpoint(loop);
  ASSERT_EQ(run().kind, StopReason::Kind::Breakpoint);
  EXPECT_EQ(core_.reg(15), at("t_count_end"));
  EXPECT_EQ(core_.instructions(), 1u + 100 * 3 + 1);
}

TEST_F(CoreTest, ProbeSeesTheExactCycleOfItsInstruction) {
  start("t_count");
  std::vector<uint64_t> at_bne;
  core_.add_probe(at("t_count") + 6, [&] { at_bne.push_back(core_.cycles()); });
  ASSERT_EQ(run().kind, StopReason::Kind::Breakpoint);
  ASSERT_EQ(at_bne.size(), 100u);
  EXPECT_EQ(at_bne[0], 3u);   // movs, adds, cmp ran before it
  EXPECT_EQ(at_bne[99], 3u + 99 * 3);
}

TEST_F(CoreTest, StepRunsOneInstruction) {
  start("t_count");
  const uint32_t expected[] = {0x2, 0x4, 0x6, 0x2, 0x4};
  for (uint32_t off : expected) {
    ASSERT_EQ(core_.step().kind, StopReason::Kind::Step);
    EXPECT_EQ(core_.reg(15), at("t_count") + off);
  }
  EXPECT_EQ(core_.reg(0), 2u);
}

}  // namespace
}  // namespace pelkin::emu
