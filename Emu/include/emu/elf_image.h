// A firmware image for the STM32F103 as its ELF file describes it: the bytes to load, the
// entry point and the symbol table.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace pelkin::emu {

// Every problem with an image file; the message names the file and what is wrong with it.
class ImageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Bytes that go to memory before reset, at their load address (flash for code, constants and
// the initial values of data; the start-up code copies the latter to RAM itself).
struct Segment {
  uint32_t address = 0;
  std::vector<uint8_t> bytes;
};

struct Symbol {
  std::string name;
  uint32_t address = 0;  // for a function, bit 0 (the Thumb bit) is cleared
  uint32_t size = 0;
  bool function = false;
};

class ElfImage {
 public:
  // Reads a 32-bit little-endian ARM executable. Throws ImageError for a file that cannot be
  // read, is not a regular file or is larger than 64 MiB, is no ELF file, is built for another
  // machine, or holds no loadable segment.
  static ElfImage load(const std::filesystem::path& path);

  const std::filesystem::path& path() const { return path_; }
  const std::vector<Segment>& segments() const { return segments_; }
  uint32_t entry() const { return entry_; }

  // The global or local symbol called `name` (the first one in the table when several are).
  std::optional<Symbol> find(std::string_view name) const;
  // The same, for symbols the caller cannot do without: throws ImageError naming the symbol.
  Symbol require(std::string_view name) const;
  // The function or object whose extent holds `address`, for reports ("HardFault_Handler+0x4"),
  // or else a symbol without a size (an assembly label) less than 256 bytes before it.
  const Symbol* containing(uint32_t address) const;
  // `address` as "name+0xoff" when a symbol holds it, else as hex.
  std::string describe(uint32_t address) const;

  const std::vector<Symbol>& symbols() const { return symbols_; }

 private:
  std::filesystem::path path_;
  uint32_t entry_ = 0;
  std::vector<Segment> segments_;
  std::vector<Symbol> symbols_;  // sorted by address
};

}  // namespace pelkin::emu
