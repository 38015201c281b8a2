// fontgen: turns the font source (BDF with pictures) into the firmware's table header, and
// keeps the source's BITMAPs in step with the pictures that people edit.
//
//   fontgen header <font.bdf> <out.h>   write the C header (the pictures must match)
//   fontgen sync <font.bdf>             rewrite each BITMAP and advance from its picture
//   fontgen check <font.bdf> <committed.h> <out.h>
//                                       write the header to out.h and compare it byte for
//                                       byte with the committed one
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>

#include "bdf_font.h"

namespace {

namespace fs = std::filesystem;
using pelkin::font::PictureRule;

std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool write_file(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out.flush());
}

std::optional<pelkin::font::Font> load(const fs::path& path, PictureRule rule) {
  auto text = read_file(path);
  if (!text) {
    std::cerr << "fontgen: cannot read " << path.string() << "\n";
    return std::nullopt;
  }
  auto result = pelkin::font::read_bdf(*text, rule);
  for (auto& e : result.errors) std::cerr << path.string() << ": " << e << "\n";
  return std::move(result.font);
}

int usage() {
  std::cerr << "usage: fontgen header <font.bdf> <out.h>\n"
               "       fontgen sync <font.bdf>\n"
               "       fontgen check <font.bdf> <committed.h> <out.h>\n";
  return 2;
}

// Prints the first line where the two texts part; returns whether they are equal.
bool same_text(const std::string& made, const std::string& kept, const fs::path& kept_path) {
  if (made == kept) return true;
  std::istringstream a(made), b(kept);
  std::string la, lb;
  int line = 0;
  while (true) {
    ++line;
    const bool more_a = static_cast<bool>(std::getline(a, la));
    const bool more_b = static_cast<bool>(std::getline(b, lb));
    if (!more_a) la = "(end of file)";
    if (!more_b) lb = "(end of file)";
    if (la != lb || (!more_a && !more_b)) break;
  }
  std::cerr << kept_path.string() << " is not what the font source gives; line " << line
            << " differs:\n  from the source: " << la << "\n  committed:       " << lb
            << "\nBuild the font-header target to rewrite it.\n";
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  const std::string command = argv[1];
  const fs::path source = argv[2];
  if (command == "header" && argc == 4) {
    auto font = load(source, PictureRule::MustMatch);
    if (!font) return 1;
    const fs::path out = argv[3];
    if (!write_file(out, pelkin::font::table_header(*font, source.filename().string()))) {
      std::cerr << "fontgen: cannot write " << out.string() << "\n";
      return 1;
    }
    return 0;
  }
  if (command == "check" && argc == 5) {
    auto font = load(source, PictureRule::MustMatch);
    if (!font) return 1;
    const fs::path committed = argv[3], out = argv[4];
    const std::string made = pelkin::font::table_header(*font, source.filename().string());
    if (!write_file(out, made)) {
      std::cerr << "fontgen: cannot write " << out.string() << "\n";
      return 1;
    }
    auto kept = read_file(committed);
    if (!kept) {
      std::cerr << "fontgen: cannot read " << committed.string() << "\n";
      return 1;
    }
    return same_text(made, *kept, committed) ? 0 : 1;
  }
  if (command == "sync" && argc == 3) {
    auto font = load(source, PictureRule::Wins);
    if (!font) return 1;
    const std::string text = pelkin::font::write_bdf(*font);
    if (read_file(source) == text) return 0;
    if (!write_file(source, text)) {
      std::cerr << "fontgen: cannot write " << source.string() << "\n";
      return 1;
    }
    std::cout << "fontgen: rewrote " << source.string() << " from its pictures\n";
    return 0;
  }
  return usage();
}
