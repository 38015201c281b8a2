#include "firmware_hint.h"

#include <fstream>

namespace pelkin::sim {
namespace {

// 1 for a 32-bit ELF file, 2 for a 64-bit one, 0 for anything else.
int elf_class(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  char ident[5] = {};
  if (!f.read(ident, sizeof ident)) return 0;
  if (ident[0] != 0x7F || ident[1] != 'E' || ident[2] != 'L' || ident[3] != 'F') return 0;
  return ident[4] == 1 || ident[4] == 2 ? ident[4] : 0;
}

const std::string kSource = PELKIN_SIM_SOURCE_DIR;

}  // namespace

std::string firmware_hint(const std::string& engine, const std::filesystem::path& image,
                          bool built_here) {
  std::error_code ec;
  if (!std::filesystem::exists(image, ec)) {
    if (!built_here) return {};
    if (engine == "emu") {
      return "the chip image '" + image.string() + "' is not built: run  cd " + kSource +
             " && cmake --preset chip && cmake --build --preset chip  (scripts/sim.sh --engine "
             "emu does it for you)";
    }
    return "the firmware image '" + image.string() + "' is not built: run  cd " + kSource +
           " && cmake --preset host && cmake --build --preset host --target pelkin_fw";
  }
  const int cls = elf_class(image);
  if (engine == "native" && cls == 1) {
    return "'" + image.string() + "' is a chip image: run it in the emulator with --engine emu";
  }
  if (engine == "emu" && cls == 2) {
    return "'" + image.string() +
           "' is the firmware built for the PC: run it with --engine native, or give the emulator "
           "the chip image (made by  cd " + kSource +
           " && cmake --preset chip && cmake --build --preset chip)";
  }
  return {};
}

}  // namespace pelkin::sim
