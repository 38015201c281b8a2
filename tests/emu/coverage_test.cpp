// Which code of the chip image ran (emu/coverage.h): counts that the board and the firmware's
// own variables confirm, a tracefile that lcov itself reads, and the runs it refuses to report.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "chip_support.h"
#include "emu/coverage.h"

namespace pelkin::emu::test {
namespace {

const std::filesystem::path kCore = std::filesystem::path(PELKIN_SOURCE_DIR) / "Core";

const Coverage::Function* find_function(const std::map<std::filesystem::path, Coverage::File>& files,
                                        const std::string& name,
                                        std::filesystem::path* file = nullptr) {
  for (const auto& [path, f] : files) {
    for (const Coverage::Function& fn : f.functions) {
      if (fn.name != name) continue;
      if (file != nullptr) *file = path;
      return &fn;
    }
  }
  return nullptr;
}

// Every round run (no fast-forward), so that counts are exact: each frame the panel receives is
// one call of oled_refresh, each tick one SysTick_Handler, and main starts once.
TEST(ChipCoverage, CountsWhatTheFirmwareRan) {
  const auto elf = chip_image("pelkin.elf");
  if (!elf) return;
  EmuBoard b(vb::BoardConfig{}, *elf);
  Coverage coverage(b.emu.image());
  b.emu.core().set_coverage(&coverage);
  b.emu.core().set_fast_forward(false);
  b.emu.run_for(vb::ms(400));
  ASSERT_GT(b.board.frame_count(), 3u);

  const auto files = coverage.files(kCore);
  for (const auto& [path, f] : files) EXPECT_EQ(path.string().rfind(kCore.string() + "/", 0), 0u) << path;
  const struct {
    const char* name;
    const char* file;  // under Core/
    uint64_t entries;
  } rows[] = {
      {"main", "Src/main.cpp", 1},
      {"oled_refresh", "OLED_Driver/oled.cpp", b.board.frame_count()},
      {"SysTick_Handler", "Src/stm32f1xx_it.cpp", b.emu.read_u32("uwTick")},
      {"HardFault_Handler", "Src/stm32f1xx_it.cpp", 0},
  };
  for (const auto& r : rows) {
    std::filesystem::path file;
    const Coverage::Function* fn = find_function(files, r.name, &file);
    ASSERT_NE(fn, nullptr) << r.name;
    EXPECT_EQ(file, kCore / r.file) << r.name;
    EXPECT_EQ(fn->entries, r.entries) << r.name;
    // The line of its entry ran as often as the entry did.
    EXPECT_EQ(files.at(file).lines.at(fn->line), r.entries) << r.name << " line " << fn->line;
  }
  // The start-up code (Reset_Handler, assembly) is not Core/'s C++ but lies under Core/Src.
  EXPECT_NE(find_function(files, "Reset_Handler"), nullptr);
  // Without a folder, the C library's code is reported too; with one outside the sources, none.
  EXPECT_GT(coverage.files().size(), files.size());
  EXPECT_TRUE(coverage.files("/nonexistent").empty());
}

// lcov reads the tracefile back and sums it as the file says.
TEST(ChipCoverage, LcovReadsTheTracefile) {
  const auto elf = chip_image("pelkin.elf");
  if (!elf) return;
  EmuBoard b(vb::BoardConfig{}, *elf);
  Coverage coverage(b.emu.image());
  b.emu.core().set_coverage(&coverage);
  b.emu.run_for(vb::ms(300));
  const auto dir = std::filesystem::temp_directory_path() / ("pelkin-cov-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto info = dir / "emu.info";
  coverage.write_lcov(info, kCore);

  size_t lines = 0, hit = 0, functions = 0, functions_hit = 0;
  for (const auto& [path, f] : coverage.files(kCore)) {
    lines += f.lines.size();
    for (const auto& [line, count] : f.lines) hit += count > 0;
    functions += f.functions.size();
    for (const auto& fn : f.functions) functions_hit += fn.entries > 0;
  }
  const std::string cmd = PELKIN_LCOV " --summary '" + info.string() + "' 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
  ASSERT_EQ(::pclose(p), 0) << out;
  std::filesystem::remove_all(dir);
  EXPECT_NE(out.find("(" + std::to_string(hit) + " of " + std::to_string(lines) + " lines)"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("(" + std::to_string(functions_hit) + " of " + std::to_string(functions) +
                     " functions)"),
            std::string::npos)
      << out;
}

TEST(ChipCoverage, RefusesWhatItCannotReport) {
  // An image without a line table (the core's hand-assembled test image).
  const ElfImage bare = ElfImage::load(EMU_CORE_TEST_IMAGE);
  EXPECT_THROW(Coverage{bare}, ImageError);

  const auto elf = chip_image("pelkin.elf");
  if (!elf) return;
  const Coverage coverage(ElfImage::load(*elf));
  // A folder that holds none of the image's sources: an empty report would pass for a run
  // that covered nothing.
  try {
    coverage.write_lcov(std::filesystem::temp_directory_path() / "pelkin-none.info", "/nonexistent/Core");
    ADD_FAILURE() << "wrote a report of nothing";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("/nonexistent/Core"), std::string::npos) << e.what();
  }
  try {
    coverage.write_lcov("/nonexistent/folder/emu.info", kCore);
    ADD_FAILURE() << "wrote into a folder that does not exist";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("/nonexistent/folder/emu.info"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace pelkin::emu::test
