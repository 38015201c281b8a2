// What the chip images hold: no allocator and no heap, the vector table where the core looks
// for it, and the stack where an overflow faults instead of overwriting data.
#include <gtest/gtest.h>

#include "chip_support.h"

namespace pelkin::emu::test {
namespace {

class ImageTest : public ::testing::TestWithParam<const char*> {};

TEST_P(ImageTest, LinksNoAllocatorAndPlacesVectorsAndStack) {
  const auto path = chip_image(GetParam());
  if (!path) return;
  const ElfImage image = ElfImage::load(*path);
  for (const char* name : {"malloc", "calloc", "realloc", "free", "sbrk", "_sbrk"}) {
    EXPECT_FALSE(image.find(name)) << name << " is linked: the firmware must not allocate";
  }
  EXPECT_EQ(image.require("__Vectors").address, kFlashBase);
  const Symbol stack = image.require("Stack_Mem");
  EXPECT_EQ(stack.address, kSramBase) << "below the stack there is no memory to overwrite";
  EXPECT_EQ(stack.size, 512u);
  EXPECT_FALSE(image.find("Heap_Mem")) << "nothing allocates, so no heap is reserved";

  // The first vector is the top of the stack, the second the reset handler (Thumb).
  vb::Board board;
  Emulator emu(board, ElfImage::load(*path));
  EXPECT_EQ(emu.read_u32(0x0), stack.address + stack.size);
  EXPECT_EQ(emu.read_u32(0x4), image.require("Reset_Handler").address | 1u);
}

// A stack that outgrows its room runs off the start of SRAM into addresses where nothing is:
// the next push faults instead of overwriting static data.
TEST_P(ImageTest, StackOverflowFaultsBelowSram) {
  const auto path = chip_image(GetParam());
  if (!path) return;
  vb::BoardConfig config;
  config.log_diagnostics = false;
  EmuBoard run(config, *path);
  const uint32_t frame = run.emu.address_of("Example_GFX_CreateFrame");
  run.emu.core().add_breakpoint(frame);
  ASSERT_EQ(run.emu.run_to(vb::ms(1000)).kind, StopReason::Kind::Breakpoint);
  run.emu.core().remove_breakpoint(frame);
  const std::vector<uint8_t> statics_before = run.emu.read_bytes(kSramBase + 512, 1024);
  // As if the calls before had used all but the last eight bytes of the stack.
  run.emu.core().set_reg(13, kSramBase + 8);
  run.emu.run_for(vb::ms(100));
  ASSERT_TRUE(run.emu.fault());
  EXPECT_EQ(run.emu.fault()->kind, Fault::Kind::UnmappedWrite) << describe(*run.emu.fault());
  EXPECT_LT(run.emu.fault()->address, kSramBase);
  EXPECT_EQ(run.emu.read_bytes(kSramBase + 512, 1024), statics_before)
      << "static data above the stack is untouched";
}

INSTANTIATE_TEST_SUITE_P(ChipImages, ImageTest,
                         ::testing::Values("pelkin.elf", "pelkin_tarnoby.elf"),
                         [](const auto& info) {
                           return std::string(info.param) == "pelkin.elf" ? "Shipped"
                                                                          : "AlternativeScreen";
                         });

}  // namespace
}  // namespace pelkin::emu::test
