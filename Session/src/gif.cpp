// Animated GIF through giflib's low-level writer, one image at a time, so a long run never
// holds its frames in memory.
#include "session/gif.h"

#include <fcntl.h>
#include <gif_lib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "session/text.h"

namespace pelkin::session {
namespace {

enum : GifPixelType { kUnlit = 0, kLit = 1, kBackground = 2 };

bool pixel_lit(const PanelImage& image, int x, int y) {
  return (image[static_cast<size_t>(x + kPanelWidth * (y / 8))] >> (y % 8)) & 1u;
}

// GIF delays are whole hundredths of a second. Rounding each frame's start time from the first
// frame (rather than each delay) keeps the animation's clock within 5 ms of the panel's over any
// length of run.
uint64_t centiseconds(uint64_t ns) { return (ns + 5'000'000) / 10'000'000; }

}  // namespace

// giflib writes through put(), into a buffer that goes to the file after each image (and when
// it fills up) with write(2), so that a failed write is heard with the system's reason at once,
// not as giflib's "Failed to close given file" at the end.
struct PanelGifWriter::File {
  GifFileType* gif = nullptr;
  int fd = -1;
  std::vector<uint8_t> buffer;
  int error = 0;  // errno of the first write that failed

  static constexpr size_t kBufferBytes = 64 * 1024;

  static int put(GifFileType* gif, const GifByteType* bytes, int n) {
    File& f = *static_cast<File*>(gif->UserData);
    if (f.error != 0 || n < 0) return 0;
    f.buffer.insert(f.buffer.end(), bytes, bytes + n);
    if (f.buffer.size() >= kBufferBytes && !f.flush()) return 0;
    return n;
  }

  bool flush() {
    size_t done = 0;
    while (error == 0 && done < buffer.size()) {
      const ssize_t k = ::write(fd, buffer.data() + done, buffer.size() - done);
      if (k < 0 && errno == EINTR) continue;
      if (k <= 0) error = k < 0 ? errno : EIO;
      else done += static_cast<size_t>(k);
    }
    buffer.clear();
    return error == 0;
  }

  // Closes the file; returns the errno of the first failure, 0 when all went well.
  int close() {
    int err = 0;
    if (gif != nullptr) {
      EGifCloseFile(gif, &err);
      gif = nullptr;
    }
    flush();
    if (fd >= 0 && ::close(fd) != 0 && error == 0) error = errno;
    fd = -1;
    return error;
  }

  // The reason of a failed giflib call: the system's when a write failed, else giflib's own.
  std::string why(int gif_error) const {
    return error != 0 ? std::strerror(error) : GifErrorString(gif_error);
  }

  ~File() { close(); }
};

PanelGifWriter::PanelGifWriter(const std::filesystem::path& path, const PanelStyle& style)
    : file_(std::make_unique<File>()), path_(path), style_(style) {
  if (style.scale < 1 || style.scale > kMaxPanelScale || style.gap < 0 || style.gap >= style.scale) {
    throw GifError("bad picture style: scale " + std::to_string(style.scale) + ", gap " +
                   std::to_string(style.gap));
  }
  const std::string name = in_quotes(path.string());
  file_->fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (file_->fd < 0) throw GifError("cannot write " + name + ": " + std::strerror(errno));
  int err = 0;
  file_->gif = EGifOpen(file_.get(), &File::put, &err);
  if (file_->gif == nullptr) throw GifError("cannot write " + name + ": " + GifErrorString(err));
  const std::array<GifColorType, 4> colours = {{
      {style.unlit.r, style.unlit.g, style.unlit.b},
      {style.lit.r, style.lit.g, style.lit.b},
      {style.background.r, style.background.g, style.background.b},
      {0, 0, 0},
  }};
  ColorMapObject* map = GifMakeMapObject(4, colours.data());
  EGifSetGifVersion(file_->gif, true);
  const bool ok =
      map != nullptr &&
      EGifPutScreenDesc(file_->gif, kPanelWidth * style.scale, kPanelHeight * style.scale, 8,
                        kBackground, map) == GIF_OK;
  GifFreeMapObject(map);
  // Loop for ever (the Netscape application extension every viewer knows).
  static const unsigned char kLoopForever[3] = {1, 0, 0};
  const bool looped = ok &&
      EGifPutExtensionLeader(file_->gif, APPLICATION_EXT_FUNC_CODE) == GIF_OK &&
      EGifPutExtensionBlock(file_->gif, 11, "NETSCAPE2.0") == GIF_OK &&
      EGifPutExtensionBlock(file_->gif, 3, kLoopForever) == GIF_OK &&
      EGifPutExtensionTrailer(file_->gif) == GIF_OK;
  // The header goes out now: a file that cannot take it fails here, before the run.
  if (!looped || !file_->flush()) throw GifError("cannot write " + name + ": " + file_->why(file_->gif->Error));
}

PanelGifWriter::~PanelGifWriter() = default;

void PanelGifWriter::add_frame(const PanelImage& image, uint64_t time_ns) {
  if (file_->gif == nullptr) throw GifError(in_quotes(path_.string()) + " is already finished");
  if (!origin_ns_) origin_ns_ = time_ns;
  if (pending_) write_image(*pending_, pending_ns_, time_ns);
  pending_ = image;
  pending_ns_ = time_ns;
}

void PanelGifWriter::finish(uint64_t end_ns) {
  if (file_->gif == nullptr) return;
  if (!pending_) {
    pending_ = PanelImage{};
    pending_ns_ = end_ns;
  }
  write_image(*pending_, pending_ns_, std::max(end_ns, pending_ns_));
  pending_.reset();
  GifFileType* gif = std::exchange(file_->gif, nullptr);
  int err = 0;
  const bool closed = EGifCloseFile(gif, &err) == GIF_OK;
  const int error = file_->close();
  if (error != 0) throw GifError("cannot write " + in_quotes(path_.string()) + ": " + std::strerror(error));
  if (!closed) throw GifError("cannot write " + in_quotes(path_.string()) + ": " + GifErrorString(err));
}

void PanelGifWriter::write_image(const PanelImage& image, uint64_t from_ns, uint64_t until_ns) {
  // The rectangle of panel pixels that changed; the first image is the whole panel.
  int x0 = 0, y0 = 0, x1 = kPanelWidth - 1, y1 = kPanelHeight - 1;
  if (shown_) {
    x0 = kPanelWidth, y0 = kPanelHeight, x1 = -1, y1 = -1;
    for (int y = 0; y < kPanelHeight; ++y) {
      for (int x = 0; x < kPanelWidth; ++x) {
        if (pixel_lit(image, x, y) == pixel_lit(*shown_, x, y)) continue;
        x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
      }
    }
    if (x1 < 0) x0 = y0 = x1 = y1 = 0;  // nothing changed: redraw one dot
  }
  const int s = style_.scale;
  const int dot = s - style_.gap;
  const int left = x0 * s, top = y0 * s;
  const int width = (x1 - x0 + 1) * s, height = (y1 - y0 + 1) * s;

  const uint64_t origin = origin_ns_.value_or(from_ns);
  const uint64_t from_cs = centiseconds(from_ns - origin);
  const uint64_t until_cs = centiseconds(until_ns - origin);
  const uint64_t delay = until_cs > from_cs ? until_cs - from_cs : 1;
  GraphicsControlBlock gcb{};
  gcb.DisposalMode = DISPOSE_DO_NOT;
  gcb.UserInputFlag = false;
  gcb.DelayTime = static_cast<int>(std::min<uint64_t>(delay, 65535));
  gcb.TransparentColor = NO_TRANSPARENT_COLOR;
  GifByteType ext[4];
  EGifGCBToExtension(&gcb, ext);

  GifFileType* gif = file_->gif;
  bool ok = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, ext) == GIF_OK &&
            EGifPutImageDesc(gif, left, top, width, height, false, nullptr) == GIF_OK;
  std::vector<GifPixelType> row(static_cast<size_t>(width));
  for (int py = top; ok && py < top + height; ++py) {
    const int y = py / s;
    const bool in_dot_row = py % s < dot;
    for (int px = left; px < left + width; ++px) {
      const int x = px / s;
      GifPixelType v = kBackground;
      if (in_dot_row && px % s < dot) v = pixel_lit(image, x, y) ? kLit : kUnlit;
      row[static_cast<size_t>(px - left)] = v;
    }
    ok = EGifPutLine(gif, row.data(), width) == GIF_OK;
  }
  if (!ok || !file_->flush()) {
    throw GifError("cannot write " + in_quotes(path_.string()) + ": " + file_->why(gif->Error));
  }
  shown_ = image;
  ++images_;
}

}  // namespace pelkin::session
