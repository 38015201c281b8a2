// The frames folder: frame-00001.png, ... and frames.txt, the list of them with their times.
// The list is written through after each stretch of running, so a failing write is heard at
// once.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "folders.h"
#include "session/sinks.h"
#include "session/text.h"

namespace pelkin::session {
namespace {

// A Sink that writes each panel frame as a numbered PNG in dir_ and adds one line per frame to
// frames.txt. The index is opened in the constructor, flushed on flush() and closed in finish().
// Any failure on it throws after the stream is dropped.
class FramesFolder : public Sink {
 public:
  FramesFolder(std::filesystem::path dir, const PanelStyle& style)
      : dir_(std::move(dir)), style_(style), index_path_(dir_ / "frames.txt") {
    std::error_code ec;
    // Succeeds quietly when the folder already exists. It only reports an error when the folder
    // cannot be made, for example when the path names a plain file.
    std::filesystem::create_directories(dir_, ec);
    if (ec) {
      throw std::runtime_error("cannot create the frames folder " + in_quotes(dir_.string()) +
                               ": " + ec.message());
    }
    require_writable_folder(dir_, "--frames");
    index_.reset(std::fopen(index_path_.c_str(), "w"));
    if (!index_) failed(errno);
    // The header is flushed straight away, so a disk that refuses it fails here, before the run
    // starts.
    write("# frame file, virtual time of the frame's last STOP in ms\n");
    flush();
  }

  void frame(const Session&, const vb::PanelFrame& f) override {
    char name[32];
    // The index is padded to five digits: index 7 gives frame-00007.png. A 20-digit index still
    // fits in 32 bytes.
    std::snprintf(name, sizeof name, "frame-%05llu.png", static_cast<unsigned long long>(f.index));
    write_panel_png(dir_ / name, f.image, style_);
    char line[64];
    // The time is in milliseconds with three decimals, for example "frame-00007.png 1234.500".
    std::snprintf(line, sizeof line, "%s %.3f\n", name, vb::to_ms(f.time));
    write(line);
  }

  void flush() override {
    if (index_ && std::fflush(index_.get()) != 0) failed(errno);
  }

  void finish(vb::Ticks) override {
    if (!index_) return;
    // Releasing before fclose stops the deleter from closing the stream a second time, whether or
    // not fclose fails.
    std::FILE* f = index_.release();
    if (std::fclose(f) != 0) failed(errno);
  }

 private:
  void write(const std::string& text) {
    if (std::fwrite(text.data(), 1, text.size(), index_.get()) != text.size()) failed(errno);
  }
  // With the stream dropped, a later flush() or finish() finds no file and returns without failing
  // again.
  [[noreturn]] void failed(int error) {
    index_.reset();
    throw std::runtime_error("cannot write " + in_quotes(index_path_.string()) + ": " +
                             std::strerror(error));
  }

  struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  std::filesystem::path dir_;
  PanelStyle style_;
  std::filesystem::path index_path_;
  std::unique_ptr<std::FILE, FileCloser> index_;
};

}  // namespace

std::unique_ptr<Sink> make_frames_folder(const std::filesystem::path& dir, const PanelStyle& style) {
  return std::make_unique<FramesFolder>(dir, style);
}

}  // namespace pelkin::session
