// Which code of the chip image ran, by source line and function: the translated blocks the
// core ran, counted where they start, mapped through the image's DWARF line table (libdw) to
// file and line and through its symbol table to functions, and written as an lcov tracefile.
//
// A line's count is how often its first instruction ran; a function's, how often its entry
// ran. Both count what the core ran: the rounds that idle fast-forward lets pass without
// running them are not counted (a run with fast-forward off counts every round), nor are
// instructions that a debugger runs one at a time (stepi). A function that the compiler
// inlined wherever it is called has no symbol in the image: its lines count, it has no entry.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "emu/cortex_m3.h"

namespace pelkin::emu {

class ElfImage;

class Coverage {
 public:
  // Reads the line table of `image`'s file. Throws ImageError when the file cannot be read
  // again or carries no line table (an image built without -g).
  explicit Coverage(const ElfImage& image);

  // A translated block of `size` bytes at `addr` is about to run (the core's block hook).
  // Code outside flash (and its alias at address 0) is not counted.
  void record(uint32_t addr, uint32_t size) {
    uint32_t off = addr - kFlashBase;
    if (off >= kFlashSize) {
      if (addr >= kFlashSize) return;
      off = addr;
    }
    const uint32_t i = off / 2;
    ++runs_[i];
    if (size > sizes_[i]) sizes_[i] = size;
  }

  struct Function {
    std::string name;     // as the symbol table has it (mangled where C++ mangles it)
    unsigned line = 0;    // the line of its entry
    uint64_t entries = 0; // how often its entry ran
  };
  struct File {
    std::map<unsigned, uint64_t> lines;  // every line with code, and how often it ran
    std::vector<Function> functions;     // by line
  };
  // What ran, by source file (absolute, normalised paths), for the files under `sources`
  // (all of them when it is empty).
  std::map<std::filesystem::path, File> files(const std::filesystem::path& sources = {}) const;

  // The lcov tracefile of files(sources): TN, then per file SF, FN, FNDA, FNF, FNH, DA, LF,
  // LH, end_of_record.
  std::string lcov(const std::filesystem::path& sources = {}) const;
  // Writes lcov(sources) to `file`. Throws std::runtime_error when it cannot be written, or
  // when the image has no code under `sources` (so that a wrong folder does not pass for a
  // run that covered nothing).
  void write_lcov(const std::filesystem::path& file, const std::filesystem::path& sources = {}) const;

 private:
  struct Range {  // code of one line-table row
    uint32_t begin = 0, end = 0;
    uint32_t file = 0;  // index into files_
    unsigned line = 0;
  };
  struct Entry {  // a function symbol
    std::string name;
    uint32_t address = 0;
  };
  std::vector<uint64_t> executions() const;

  std::vector<std::filesystem::path> files_;
  std::vector<Range> ranges_;
  std::vector<Entry> entries_;
  std::vector<uint64_t> runs_;   // per flash halfword: blocks that started there
  std::vector<uint32_t> sizes_;  // per flash halfword: the largest block that started there
};

}  // namespace pelkin::emu
