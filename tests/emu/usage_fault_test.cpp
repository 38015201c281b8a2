// What the real Cortex-M3 refuses with a UsageFault, and the emulator with it: an entry or an
// interworking branch without the Thumb bit, LDRD/STRD/LDM/STM at an address that is not word-aligned, a division by zero
// while CCR.DIV_0_TRP is set. And what it allows: single unaligned loads and stores, a division
// by zero giving 0 while the trap is off. Plus an image the chip could not hold.
#include <gtest/gtest.h>

#include <string>

#include "emu/cortex_m3.h"
#include "emu/elf_image.h"
#include "fake_bus.h"

namespace pelkin::emu {
namespace {

constexpr uint32_t kCcr = 0xE000ED14;
constexpr uint32_t kDiv0Trp = 1u << 4;

struct Case {
  const char* name;
  const char* routine;  // started after reset
  uint32_t ccr;         // what SCB->CCR reads
  const char* at;       // where the run stops: the faulting instruction, or the closing bkpt
  bool faults;
  Fault::Kind kind;
  const char* cause;    // in the report
};

TEST(UsageFault, TheCoreRefusesWhatTheChipRefuses) {
  const ElfImage image = ElfImage::load(EMU_CORE_TEST_IMAGE);
  auto at = [&](const char* name) { return image.require(name).address; };
  using K = Fault::Kind;
  const Case cases[] = {
      {"LDRD at buffer+2", "t_ldrd_unaligned", 0, nullptr, true, K::Unaligned, "UNALIGNED"},
      {"STRD at buffer+5", "t_strd_unaligned", 0, nullptr, true, K::Unaligned, "UNALIGNED"},
      {"LDM.W at buffer+2", "t_ldm_unaligned", 0, nullptr, true, K::Unaligned, "UNALIGNED"},
      {"STMDB below buffer+7", "t_stm_unaligned", 0, nullptr, true, K::Unaligned, "UNALIGNED"},
      {"16-bit LDM at buffer+2", "t_ldm16_unaligned", 0, nullptr, true, K::Unaligned, "UNALIGNED"},
      {"unaligned LDR, LDRH, STR and aligned pairs", "t_unaligned_ok", 0, "t_unaligned_ok_end",
       false, K::Unsupported, ""},
      {"SDIV by zero, trap off", "t_div", 0, "t_div_end", false, K::Unsupported, ""},
      {"SDIV by zero, trap on", "t_div", kDiv0Trp, "t_sdiv", true, K::DivideByZero, "DIVBYZERO"},
      {"BX to an even address", "t_bx_even", 0, "even_target", true, K::InvalidState, "INVSTATE"},
      {"BLX to an even address", "t_blx_even", 0, "even_target", true, K::InvalidState, "INVSTATE"},
      {"POP {pc} of an even address", "t_pop_even", 0, "even_target", true, K::InvalidState,
       "INVSTATE"},
      {"LDR pc of an even address", "t_ldr_pc_even", 0, "even_target", true, K::InvalidState,
       "INVSTATE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::FakeBus bus;
    bus.registers[kCcr] = c.ccr;
    CortexM3 core(bus);
    core.load(image);
    core.reset();
    core.set_debugger_attached(true);  // the routines end in bkpt
    core.set_reg(15, at(c.routine));
    const StopReason r = core.run_until(1'000'000);
    if (!c.faults) {
      ASSERT_EQ(r.kind, StopReason::Kind::Breakpoint) << (r.fault ? describe(*r.fault, &image) : "");
      EXPECT_EQ(core.reg(15), at(c.at));
      continue;
    }
    ASSERT_EQ(r.kind, StopReason::Kind::Fault);
    const std::string text = describe(*r.fault, &image);
    EXPECT_EQ(r.fault->kind, c.kind) << text;
    EXPECT_NE(text.find("usage fault"), std::string::npos) << text;
    EXPECT_NE(text.find(c.cause), std::string::npos) << text;
    // The report names the instruction that did not run: the second of each routine.
    const uint32_t expected_pc = c.at != nullptr ? at(c.at) : at(c.routine) + 2;
    EXPECT_EQ(r.fault->regs.r[15], expected_pc) << text;
    EXPECT_EQ(core.reg(15), expected_pc);
    if (c.kind == K::InvalidState) {
      EXPECT_EQ(r.fault->regs.xpsr & (1u << 24), 0u) << "EPSR.T clear\n" << text;
    }
  }
}

// Stepped one instruction at a time (as gdb's stepi does), an interworking branch to an even
// address faults just the same: no step runs the code there in Thumb state.
TEST(UsageFault, SteppingIntoAnEvenAddressFaults) {
  const ElfImage image = ElfImage::load(EMU_CORE_TEST_IMAGE);
  const uint32_t target = image.require("even_target").address;
  for (const char* routine : {"t_bx_even", "t_blx_even", "t_pop_even", "t_ldr_pc_even"}) {
    SCOPED_TRACE(routine);
    test::FakeBus bus;
    CortexM3 core(bus);
    core.load(image);
    core.reset();
    core.set_debugger_attached(true);
    core.set_reg(15, image.require(routine).address);
    StopReason r;
    for (int i = 0; i < 5 && r.kind != StopReason::Kind::Fault; ++i) r = core.step();
    ASSERT_EQ(r.kind, StopReason::Kind::Fault);
    EXPECT_EQ(r.fault->kind, Fault::Kind::InvalidState) << describe(*r.fault, &image);
    EXPECT_EQ(r.fault->regs.r[15], target);
    EXPECT_NE(core.reg(0), 1u) << "the instruction at the target (movs r0, #1) never ran";
  }
}

TEST(UsageFault, DivisionByZeroWithTheTrapOffGivesZero) {
  const ElfImage image = ElfImage::load(EMU_CORE_TEST_IMAGE);
  test::FakeBus bus;
  CortexM3 core(bus);
  core.load(image);
  core.reset();
  core.set_debugger_attached(true);
  core.set_reg(15, image.require("t_div").address);
  ASSERT_EQ(core.run_until(1'000'000).kind, StopReason::Kind::Breakpoint);
  EXPECT_EQ(core.reg(0), 0u) << "SDIV";
  EXPECT_EQ(core.reg(3), 0u) << "UDIV";
}

TEST(UsageFault, ResetVectorWithoutTheThumbBitFaultsAtOnce) {
  const ElfImage image = ElfImage::load(EMU_EVEN_RESET_IMAGE);
  test::FakeBus bus;
  CortexM3 core(bus);
  core.load(image);
  core.reset();
  for (int attempt = 0; attempt < 2; ++attempt) {  // a run, then a step: neither gets going
    const StopReason r = attempt == 0 ? core.run_until(1'000'000) : core.step();
    ASSERT_EQ(r.kind, StopReason::Kind::Fault);
    const std::string text = describe(*r.fault, &image);
    EXPECT_EQ(r.fault->kind, Fault::Kind::InvalidState) << text;
    EXPECT_NE(text.find("INVSTATE"), std::string::npos) << text;
    EXPECT_NE(text.find("reset vector"), std::string::npos) << text;
    EXPECT_EQ(r.fault->regs.xpsr & (1u << 24), 0u) << "EPSR.T clear";
  }
  EXPECT_EQ(core.instructions(), 0u) << "not one instruction ran";
}

TEST(UsageFault, ImageWithOverlappingSegmentsIsRefused) {
  try {
    ElfImage::load(EMU_OVERLAP_IMAGE);
    ADD_FAILURE() << "loaded";
  } catch (const ImageError& e) {
    const std::string text = e.what();
    EXPECT_NE(text.find("overlap"), std::string::npos) << text;
    EXPECT_NE(text.find("0x08000100"), std::string::npos) << text;
    EXPECT_NE(text.find("emu_core_overlap.elf"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace pelkin::emu
