#include "emu/elf_image.h"

#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "file_descriptor.h"

namespace pelkin::emu {
namespace {

struct ElfEnd {
  void operator()(Elf* e) const { elf_end(e); }
};

[[noreturn]] void fail(const std::filesystem::path& path, std::string_view what) {
  throw ImageError(fmt::format("{}: {}", path.string(), what));
}

// An image of the 64 KiB chip with all its debug information is a few MiB at most.
constexpr off_t kMaxFileBytes = off_t{64} << 20;

// How far past a symbol without a size an address may lie and still be named after it.
constexpr uint32_t kLabelReach = 256;

bool is_mapping_symbol(std::string_view name) {
  // ARM mapping symbols ($t, $d, $a and their dotted forms) mark code and data, not objects.
  return !name.empty() && name[0] == '$';
}

std::vector<Symbol> read_symbols(Elf* elf) {
  std::vector<Symbol> out;
  Elf_Scn* scn = nullptr;
  while ((scn = elf_nextscn(elf, scn)) != nullptr) {
    GElf_Shdr shdr;
    if (gelf_getshdr(scn, &shdr) == nullptr || shdr.sh_type != SHT_SYMTAB) continue;
    Elf_Data* data = elf_getdata(scn, nullptr);
    if (data == nullptr || shdr.sh_entsize == 0) continue;
    const size_t count = shdr.sh_size / shdr.sh_entsize;
    for (size_t i = 0; i < count; ++i) {
      GElf_Sym sym;
      if (gelf_getsym(data, static_cast<int>(i), &sym) == nullptr) continue;
      const int type = GELF_ST_TYPE(sym.st_info);
      if (type != STT_FUNC && type != STT_OBJECT && type != STT_NOTYPE) continue;
      if (sym.st_shndx == SHN_UNDEF) continue;
      const char* name = elf_strptr(elf, shdr.sh_link, sym.st_name);
      if (name == nullptr || *name == '\0' || is_mapping_symbol(name)) continue;
      Symbol s;
      s.name = name;
      s.function = type == STT_FUNC;
      s.address = static_cast<uint32_t>(sym.st_value) & (s.function ? ~1u : ~0u);
      s.size = static_cast<uint32_t>(sym.st_size);
      out.push_back(std::move(s));
    }
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const Symbol& a, const Symbol& b) { return a.address < b.address; });
  return out;
}

}  // namespace

ElfImage ElfImage::load(const std::filesystem::path& path) {
  if (elf_version(EV_CURRENT) == EV_NONE) fail(path, "libelf is out of date");
  FdCloser fd{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (fd.fd < 0) fail(path, fmt::format("cannot open: {}", std::strerror(errno)));
  // libelf reads the whole file: a device or a huge file is the wrong file, refused up front.
  struct stat st {};
  if (::fstat(fd.fd, &st) != 0) fail(path, fmt::format("cannot open: {}", std::strerror(errno)));
  if (!S_ISREG(st.st_mode)) fail(path, "not a regular file");
  if (st.st_size > kMaxFileBytes) {
    fail(path, fmt::format("{} bytes, more than the 64 MiB an image may have", st.st_size));
  }
  std::unique_ptr<Elf, ElfEnd> elf(elf_begin(fd.fd, ELF_C_READ, nullptr));
  if (!elf || elf_kind(elf.get()) != ELF_K_ELF) fail(path, "not an ELF file");

  size_t raw_size = 0;
  const char* raw = elf_rawfile(elf.get(), &raw_size);
  GElf_Ehdr ehdr;
  if (raw == nullptr || gelf_getehdr(elf.get(), &ehdr) == nullptr) fail(path, "unreadable ELF header");
  if (ehdr.e_ident[EI_CLASS] != ELFCLASS32 || ehdr.e_ident[EI_DATA] != ELFDATA2LSB ||
      ehdr.e_machine != EM_ARM) {
    fail(path, "not a 32-bit little-endian ARM file");
  }
  if (ehdr.e_type != ET_EXEC) fail(path, "not an executable (linked image)");

  ElfImage image;
  image.path_ = path;
  image.entry_ = static_cast<uint32_t>(ehdr.e_entry);

  size_t phnum = 0;
  if (elf_getphdrnum(elf.get(), &phnum) != 0) fail(path, "unreadable program headers");
  for (size_t i = 0; i < phnum; ++i) {
    GElf_Phdr ph;
    if (gelf_getphdr(elf.get(), static_cast<int>(i), &ph) == nullptr) fail(path, "bad program header");
    if (ph.p_type != PT_LOAD || ph.p_filesz == 0) continue;
    if (ph.p_offset + ph.p_filesz > raw_size) fail(path, "segment runs past the end of the file");
    Segment seg;
    // The physical address is where the bytes sit at reset (flash); the virtual address may be
    // their place in RAM after the start-up code has copied them.
    seg.address = static_cast<uint32_t>(ph.p_paddr);
    seg.bytes.assign(raw + ph.p_offset, raw + ph.p_offset + ph.p_filesz);
    image.segments_.push_back(std::move(seg));
  }
  if (image.segments_.empty()) fail(path, "no loadable segment");
  // Two segments for the same bytes: which one would the chip hold? Neither; refuse.
  std::vector<const Segment*> by_address;
  for (const Segment& s : image.segments_) by_address.push_back(&s);
  std::sort(by_address.begin(), by_address.end(),
            [](const Segment* a, const Segment* b) { return a->address < b->address; });
  for (size_t i = 1; i < by_address.size(); ++i) {
    const Segment& a = *by_address[i - 1];
    const Segment& b = *by_address[i];
    if (uint64_t{a.address} + a.bytes.size() > b.address) {
      fail(path, fmt::format("load segments overlap: {} bytes at {:#010x} and {} bytes at {:#010x}",
                             a.bytes.size(), a.address, b.bytes.size(), b.address));
    }
  }
  image.symbols_ = read_symbols(elf.get());
  return image;
}

std::optional<Symbol> ElfImage::find(std::string_view name) const {
  for (const Symbol& s : symbols_) {
    if (s.name == name) return s;
  }
  return std::nullopt;
}

Symbol ElfImage::require(std::string_view name) const {
  if (auto s = find(name)) return *s;
  throw ImageError(fmt::format("{}: no symbol '{}'", path_.string(), name));
}

const Symbol* ElfImage::containing(uint32_t address) const {
  const Symbol* best = nullptr;
  const Symbol* label = nullptr;  // nearest symbol without a size (assembly labels)
  for (const Symbol& s : symbols_) {
    if (s.address > address) break;
    if (s.size > 0 && address - s.address < s.size) {
      // Prefer functions (code addresses are what reports ask about), then the latest start.
      if (best == nullptr || s.function || !best->function) best = &s;
    } else if (s.size == 0) {
      label = &s;
    }
  }
  if (best != nullptr) return best;
  if (label != nullptr && address - label->address < kLabelReach) return label;
  return nullptr;
}

std::string ElfImage::describe(uint32_t address) const {
  if (const Symbol* s = containing(address)) {
    if (address == s->address) return fmt::format("{:#010x} <{}>", address, s->name);
    return fmt::format("{:#010x} <{}+{:#x}>", address, s->name, address - s->address);
  }
  return fmt::format("{:#010x}", address);
}

}  // namespace pelkin::emu
