/*
 * Builds line and function coverage for an image from its DWARF line table and from per-block run
 * counts indexed by flash halfword. The constructor turns every line row of every compile unit
 * into an address range tagged with a file and a line, sorted by start address, and keeps one
 * entry name per function address, preferring a strong name over weak aliases. executions spreads
 * each block's run count over the halfwords it covers. files then maps those counts onto lines and
 * function entries of the source files under a folder, and lcov and write_lcov render the result
 * as an LCOV tracefile.
 */
#include "emu/coverage.h"

#include <dwarf.h>
#include <elfutils/libdw.h>
#include <fcntl.h>
#include <gelf.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "emu/elf_image.h"
#include "file_descriptor.h"

namespace pelkin::emu {

namespace {

struct DwarfEnd {
  void operator()(Dwarf* d) const { dwarf_end(d); }
};

// `name` as an absolute, normalised path: relative names are the compiler's, from its folder.
std::filesystem::path source_path(const char* name, const char* comp_dir) {
  // For example, name "src/a.c" with comp_dir "/build" gives "/build/src/a.c". A null comp_dir
  // leaves a relative name relative.
  std::filesystem::path p(name);
  if (p.is_relative() && comp_dir != nullptr) p = std::filesystem::path(comp_dir) / p;
  return p.lexically_normal();
}

// The names of the weak symbols of the image: the aliases that start-up code gives one handler.
std::unordered_set<std::string> weak_names(Elf* elf) {
  std::unordered_set<std::string> out;
  if (elf == nullptr) return out;
  for (Elf_Scn* scn = elf_nextscn(elf, nullptr); scn != nullptr; scn = elf_nextscn(elf, scn)) {
    GElf_Shdr sh;
    // A zero entry size would divide by zero below, so such a section is skipped.
    if (gelf_getshdr(scn, &sh) == nullptr || sh.sh_type != SHT_SYMTAB || sh.sh_entsize == 0) continue;
    Elf_Data* data = elf_getdata(scn, nullptr);
    if (data == nullptr) continue;
    for (size_t i = 0; i < sh.sh_size / sh.sh_entsize; ++i) {
      GElf_Sym sym;
      if (gelf_getsym(data, static_cast<int>(i), &sym) == nullptr) continue;
      if (GELF_ST_BIND(sym.st_info) != STB_WEAK) continue;
      if (const char* name = elf_strptr(elf, sh.sh_link, sym.st_name)) out.emplace(name);
    }
  }
  return out;
}

// An empty folder keeps every file. For example, "/p/src/a.c" under "/p/src" gives "a.c" and is
// kept; "/p/lib/b.c" gives "../lib/b.c" and is not. An empty relative path, for a file with no
// path to the folder, is not kept either.
bool lies_under(const std::filesystem::path& file, const std::filesystem::path& folder) {
  if (folder.empty()) return true;
  const std::filesystem::path rel = file.lexically_relative(folder);
  return !rel.empty() && *rel.begin() != "..";
}

}  // namespace

Coverage::Coverage(const ElfImage& image)
    : runs_(kFlashSize / 2, 0), sizes_(kFlashSize / 2, 0) {
  const std::filesystem::path& path = image.path();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    throw ImageError(fmt::format("cannot read the line table of '{}': {}", path.string(),
                                 std::strerror(errno)));
  }
  FdCloser closer{fd};
  std::unique_ptr<Dwarf, DwarfEnd> dw(dwarf_begin(fd, DWARF_C_READ));
  if (!dw) {
    throw ImageError(fmt::format("'{}' carries no debug information (build it with -g): {}",
                                 path.string(), dwarf_errmsg(-1)));
  }
  std::unordered_map<std::string, uint32_t> file_index;
  Dwarf_Off off = 0, next = 0;
  size_t header = 0;
  // off is advanced before any continue, so an unreadable compile unit is skipped instead of read
  // again forever.
  while (dwarf_nextcu(dw.get(), off, &next, &header, nullptr, nullptr, nullptr) == 0) {
    Dwarf_Die cu;
    const bool have_cu = dwarf_offdie(dw.get(), off + header, &cu) != nullptr;
    off = next;
    if (!have_cu) continue;
    Dwarf_Lines* lines = nullptr;
    size_t n = 0;
    if (dwarf_getsrclines(&cu, &lines, &n) != 0) continue;
    Dwarf_Attribute attr;
    const char* comp_dir = dwarf_formstring(dwarf_attr(&cu, DW_AT_comp_dir, &attr));
    for (size_t i = 0; i + 1 < n; ++i) {
      Dwarf_Line* row = dwarf_onesrcline(lines, i);
      Dwarf_Line* after = dwarf_onesrcline(lines, i + 1);
      bool end = false;
      Dwarf_Addr a = 0, b = 0;
      int line = 0;
      if (dwarf_lineendsequence(row, &end) != 0 || end) continue;
      if (dwarf_lineaddr(row, &a) != 0 || dwarf_lineaddr(after, &b) != 0 || b <= a) continue;
      if (dwarf_lineno(row, &line) != 0 || line <= 0) continue;
      const char* name = dwarf_linesrc(row, nullptr, nullptr);
      if (name == nullptr) continue;
      const std::string file = source_path(name, comp_dir).string();
      // The same file named by several compile units gets one index, its position in files_.
      auto [it, added] = file_index.try_emplace(file, static_cast<uint32_t>(files_.size()));
      if (added) files_.emplace_back(file);
      ranges_.push_back({static_cast<uint32_t>(a), static_cast<uint32_t>(b), it->second,
                         static_cast<unsigned>(line)});
    }
  }
  if (ranges_.empty()) {
    throw ImageError(fmt::format("'{}' has no line table (build it with -g)", path.string()));
  }
  // Sorted by start so that files can binary-search the range holding a function's entry.
  std::sort(ranges_.begin(), ranges_.end(),
            [](const Range& x, const Range& y) { return x.begin < y.begin; });
  // One function per entry address: the weak aliases that the start-up code gives its default
  // handler are that one function, named by its own (strong) symbol.
  const std::unordered_set<std::string> weak = weak_names(dwarf_getelf(dw.get()));
  for (const Symbol& s : image.symbols()) {  // sorted by address
    if (!s.function || s.size == 0) continue;
    // Symbols are sorted by address, so aliases of one function are adjacent. The entry keeps its
    // first name unless that name is weak and a later one is strong.
    if (!entries_.empty() && entries_.back().address == s.address) {
      if (weak.count(entries_.back().name) != 0 && weak.count(s.name) == 0) entries_.back().name = s.name;
      continue;
    }
    entries_.push_back({s.name, s.address});
  }
}

// How often the instruction at each flash halfword ran: the runs of every block that holds it.
std::vector<uint64_t> Coverage::executions() const {
  // Difference array: runs_[4] = 3 with sizes_[4] = 6 adds 3 at delta[4] and subtracts it at
  // delta[7], so halfwords 4, 5 and 6 get 3. An odd byte size rounds up, and the end is capped at
  // the flash size.
  std::vector<int64_t> delta(runs_.size() + 1, 0);
  for (size_t i = 0; i < runs_.size(); ++i) {
    if (runs_[i] == 0) continue;
    const size_t end = std::min(runs_.size(), i + (sizes_[i] + 1) / 2);
    delta[i] += static_cast<int64_t>(runs_[i]);
    delta[end] -= static_cast<int64_t>(runs_[i]);
  }
  std::vector<uint64_t> out(runs_.size());
  int64_t sum = 0;
  for (size_t i = 0; i < out.size(); ++i) {
    sum += delta[i];
    out[i] = static_cast<uint64_t>(sum);
  }
  return out;
}

std::map<std::filesystem::path, Coverage::File> Coverage::files(
    const std::filesystem::path& sources) const {
  const std::filesystem::path folder = sources.empty() ? sources : sources.lexically_normal();
  std::vector<bool> kept(files_.size());
  for (size_t i = 0; i < files_.size(); ++i) kept[i] = lies_under(files_[i], folder);
  const std::vector<uint64_t> runs = executions();
  auto ran = [&](uint32_t addr) -> uint64_t {
    // Addresses below kFlashBase wrap to a huge offset and count 0.
    const uint32_t off = addr - kFlashBase;
    return off < kFlashSize ? runs[off / 2] : 0;
  };
  std::map<std::filesystem::path, File> out;
  for (const Range& r : ranges_) {
    if (!kept[r.file]) continue;
    // A line's count is the highest count at the first halfword of any of its ranges; lines in
    // kept files appear even when never run.
    uint64_t& count = out[files_[r.file]].lines[r.line];
    count = std::max(count, ran(r.begin));
  }
  for (const Entry& e : entries_) {
    // The function belongs to the file and line of the code at its entry.
    auto it = std::upper_bound(ranges_.begin(), ranges_.end(), e.address,
                               [](uint32_t a, const Range& r) { return a < r.begin; });
    if (it == ranges_.begin()) continue;
    --it;
    if (e.address >= it->end || !kept[it->file]) continue;
    out[files_[it->file]].functions.push_back({e.name, it->line, ran(e.address)});
  }
  for (auto& [path, file] : out) {
    // stable_sort keeps the address order of functions that share a line.
    std::stable_sort(file.functions.begin(), file.functions.end(),
                     [](const Function& x, const Function& y) { return x.line < y.line; });
  }
  return out;
}

// One record per kept file: FN names, then FNDA counts, FNF/FNH totals, DA per line and LF/LH. The
// result is empty when no file is kept.
std::string Coverage::lcov(const std::filesystem::path& sources) const {
  std::string out;
  for (const auto& [path, file] : files(sources)) {
    out += "TN:\nSF:" + path.string() + "\n";
    size_t hit = 0;
    for (const Function& f : file.functions) out += fmt::format("FN:{},{}\n", f.line, f.name);
    for (const Function& f : file.functions) {
      out += fmt::format("FNDA:{},{}\n", f.entries, f.name);
      if (f.entries > 0) ++hit;
    }
    out += fmt::format("FNF:{}\nFNH:{}\n", file.functions.size(), hit);
    hit = 0;
    for (const auto& [line, count] : file.lines) {
      out += fmt::format("DA:{},{}\n", line, count);
      if (count > 0) ++hit;
    }
    out += fmt::format("LF:{}\nLH:{}\nend_of_record\n", file.lines.size(), hit);
  }
  return out;
}

void Coverage::write_lcov(const std::filesystem::path& file,
                          const std::filesystem::path& sources) const {
  const std::string text = lcov(sources);
  if (text.empty()) {
    throw std::runtime_error(fmt::format("the chip image has no code from sources under '{}'",
                                         sources.string()));
  }
  std::ofstream f(file, std::ios::binary | std::ios::trunc);
  f << text;
  // Closing first makes a failed final flush show in the stream state.
  f.close();
  if (!f) {
    throw std::runtime_error(fmt::format("cannot write the coverage file '{}': {}", file.string(),
                                         std::strerror(errno)));
  }
}

}  // namespace pelkin::emu
