/*
 * Makes one scratch folder per process on first use, in /dev/shm when writable or else the
 * temporary folder, and removes it at exit. It holds f.txt and f.png, which show the same picture.
 */
#include "fuzz_folder.h"

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "session/panel_png.h"

namespace pelkin::fuzz {
namespace {

class Folder {
 public:
  Folder() {
    // In memory where there is such a folder: the frame target writes a file for every input.
    std::error_code ec;
    const bool shm = std::filesystem::is_directory("/dev/shm", ec) && ::access("/dev/shm", W_OK) == 0;
    const std::filesystem::path base = shm ? std::filesystem::path("/dev/shm") : std::filesystem::temp_directory_path();
    std::string name = (base / "pelkin_fuzz_XXXXXX").string();
    // mkdtemp fills in the XXXXXX of name in place; if no folder can be made, the process aborts.
    if (::mkdtemp(name.data()) == nullptr) std::abort();
    path_ = name;
    session::PanelImage frame{};
    // 0x81 sets bits 0 and 7 of the first page byte, lighting pixels (0,0) and (0,7), the same two
    // '#' cells the text rows below get.
    frame[0] = 0x81;
    std::ofstream text(path_ / "f.txt", std::ios::binary);
    for (int y = 0; y < session::kPanelHeight; ++y) {
      std::string row(session::kPanelWidth, '.');
      if (y == 0 || y == 7) row[0] = '#';
      text << row << '\n';
    }
    session::write_panel_png(path_ / "f.png", frame, session::PanelStyle{.scale = 2, .gap = 1});
  }
  ~Folder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace

const std::filesystem::path& fuzz_folder() {
  // Built on the first call and destroyed at process exit, which is when the folder is removed.
  static const Folder folder;
  return folder.path();
}

}  // namespace pelkin::fuzz
