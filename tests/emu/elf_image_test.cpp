// Reading images: loadable bytes, symbols, and the errors a user can meet.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "emu/cortex_m3.h"
#include "emu/elf_image.h"
#include "fake_bus.h"

namespace pelkin::emu {
namespace {

TEST(ElfImage, ReadsSegmentsEntryAndSymbols) {
  const ElfImage image = ElfImage::load(EMU_CORE_TEST_IMAGE);
  ASSERT_FALSE(image.segments().empty());
  EXPECT_EQ(image.segments()[0].address, 0x08000000u);
  const Symbol reset = image.require("reset");
  EXPECT_TRUE(reset.function);
  EXPECT_EQ(reset.address & 1, 0u) << "the Thumb bit is not part of the address";
  EXPECT_EQ(image.entry() & ~1u, reset.address);
  const Symbol ticks = image.require("ticks");
  EXPECT_EQ(ticks.address, 0x20000000u);
  EXPECT_FALSE(image.find("no_such_symbol"));
}

TEST(ElfImage, DescribesAddressesBySymbol) {
  const ElfImage image = ElfImage::load(EMU_CORE_TEST_IMAGE);
  const uint32_t t_count = image.require("t_count").address;
  EXPECT_EQ(image.describe(t_count), fmt::format("{:#010x} <t_count>", t_count));
  EXPECT_EQ(image.describe(t_count + 2), fmt::format("{:#010x} <t_count+0x2>", t_count + 2));
  EXPECT_EQ(image.describe(0x1234), "0x00001234");
}

TEST(ElfImage, RejectsWhatIsNoArmImage) {
  const auto dir = std::filesystem::path(::testing::TempDir());
  const auto text_file = dir / "emu_not_an_image.txt";
  std::ofstream(text_file) << "hello\n";
  struct Case {
    std::filesystem::path path;
    std::string message;
  };
  const Case cases[] = {
      {dir / "emu_missing.elf", "cannot open"},
      {text_file, "not an ELF file"},
      {"/proc/self/exe", "not a 32-bit little-endian ARM file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    try {
      ElfImage::load(c.path);
      ADD_FAILURE() << "loaded";
    } catch (const ImageError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.path.filename().string()), std::string::npos);
    }
  }
}

TEST(ElfImage, MissingSymbolAndMisplacedSegmentAreNamed) {
  const ElfImage image = ElfImage::load(EMU_CORE_TEST_IMAGE);
  EXPECT_THROW(
      {
        try {
          image.require("Example_GFX_CreateFrame");
        } catch (const ImageError& e) {
          EXPECT_NE(std::string(e.what()).find("'Example_GFX_CreateFrame'"), std::string::npos);
          throw;
        }
      },
      ImageError);

  test::FakeBus bus;
  CortexM3 core(bus);
  const ElfImage misplaced = ElfImage::load(EMU_MISPLACED_IMAGE);
  try {
    core.load(misplaced);
    ADD_FAILURE() << "loaded";
  } catch (const ImageError& e) {
    EXPECT_NE(std::string(e.what()).find("0x30000000"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace pelkin::emu
