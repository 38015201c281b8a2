// What the chip images hold: no allocator, the vector table where the core looks for it, and
// the stack where an overflow faults instead of overwriting data.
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
  EXPECT_EQ(stack.size, 1024u);
  EXPECT_EQ(image.require("Heap_Mem").size, 512u);

  // The first vector is the top of the stack, the second the reset handler (Thumb).
  vb::Board board;
  Emulator emu(board, ElfImage::load(*path));
  EXPECT_EQ(emu.read_u32(0x0), stack.address + stack.size);
  EXPECT_EQ(emu.read_u32(0x4), image.require("Reset_Handler").address | 1u);
}

INSTANTIATE_TEST_SUITE_P(ChipImages, ImageTest,
                         ::testing::Values("pelkin.elf", "pelkin_tarnoby.elf"),
                         [](const auto& info) {
                           return std::string(info.param) == "pelkin.elf" ? "Shipped"
                                                                          : "AlternativeScreen";
                         });

}  // namespace
}  // namespace pelkin::emu::test
