#include "firmware_hint.h"

#include <elf.h>

#include <cstring>
#include <fstream>
#include <vector>

#include "session/text.h"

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

// `count` records of type T at `offset` in the file, or nothing when they lie outside it.
template <typename T>
std::vector<T> read_records(std::ifstream& f, uint64_t offset, uint64_t count, uint64_t file_size) {
  if (count == 0 || offset > file_size || count > (file_size - offset) / sizeof(T)) return {};
  std::vector<T> out(static_cast<size_t>(count));
  f.clear();
  f.seekg(static_cast<std::streamoff>(offset));
  if (!f.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(count * sizeof(T)))) return {};
  return out;
}

// Whether `p` is the firmware built for the PC: a 64-bit shared object for this machine that
// defines the native runner's entry point among its dynamic symbols. Any other 64-bit ELF file
// (a program such as /bin/ls, another library) is not.
bool is_pc_firmware(const std::filesystem::path& p) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(p, ec)) return false;
  const uint64_t size = std::filesystem::file_size(p, ec);
  if (ec) return false;
  std::ifstream f(p, std::ios::binary);
  const auto header = read_records<Elf64_Ehdr>(f, 0, 1, size);
  if (header.empty()) return false;
  const Elf64_Ehdr& eh = header[0];
  if (eh.e_type != ET_DYN || eh.e_machine != EM_X86_64 || eh.e_shentsize != sizeof(Elf64_Shdr)) {
    return false;
  }
  const auto sections = read_records<Elf64_Shdr>(f, eh.e_shoff, eh.e_shnum, size);
  constexpr std::string_view kEntry = "pk_host_attach";
  for (const Elf64_Shdr& sh : sections) {
    if (sh.sh_type != SHT_DYNSYM || sh.sh_link >= sections.size()) continue;
    const Elf64_Shdr& strtab = sections[sh.sh_link];
    const auto names = read_records<char>(f, strtab.sh_offset, strtab.sh_size, size);
    const auto symbols = read_records<Elf64_Sym>(f, sh.sh_offset, sh.sh_size / sizeof(Elf64_Sym), size);
    for (const Elf64_Sym& sym : symbols) {
      if (sym.st_shndx == SHN_UNDEF || sym.st_name >= names.size()) continue;
      const size_t left = names.size() - sym.st_name;
      const std::string_view name(&names[sym.st_name], strnlen(&names[sym.st_name], left));
      if (name == kEntry) return true;
    }
  }
  return false;
}

const std::string kSource = PELKIN_SIM_SOURCE_DIR;

}  // namespace

std::string firmware_hint(const std::string& engine, const std::filesystem::path& image,
                          bool built_here) {
  std::error_code ec;
  if (!std::filesystem::exists(image, ec)) {
    if (!built_here) return {};
    if (engine == "emu") {
      return "the chip image " + session::in_quotes(image.string()) + " is not built: run  cd " + kSource +
             " && cmake --preset chip && cmake --build --preset chip  (scripts/sim.sh --engine "
             "emu does it for you)";
    }
    return "the firmware image " + session::in_quotes(image.string()) + " is not built: run  cd " + kSource +
           " && cmake --preset host && cmake --build --preset host --target pelkin_fw";
  }
  const int cls = elf_class(image);
  if (engine == "native" && cls == 1) {
    return session::in_quotes(image.string()) + " is a chip image: run it in the emulator with --engine emu";
  }
  if (engine == "emu" && cls == 2 && is_pc_firmware(image)) {
    return session::in_quotes(image.string()) +
           " is the firmware built for the PC: run it with --engine native, or give the emulator "
           "the chip image (made by  cd " + kSource +
           " && cmake --preset chip && cmake --build --preset chip)";
  }
  return {};
}

}  // namespace pelkin::sim
