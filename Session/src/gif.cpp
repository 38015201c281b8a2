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
#include <vector>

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

struct PanelGifWriter::File {
  GifFileType* gif = nullptr;
};

PanelGifWriter::PanelGifWriter(const std::filesystem::path& path, const PanelStyle& style)
    : file_(std::make_unique<File>()), path_(path), style_(style) {
  if (style.scale < 1 || style.scale > 32 || style.gap < 0 || style.gap >= style.scale) {
    throw GifError("bad picture style: scale " + std::to_string(style.scale) + ", gap " +
                   std::to_string(style.gap));
  }
  // Opened here rather than by giflib, which would make the file readable by its owner only;
  // giflib closes the descriptor with the file.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) throw GifError("cannot write '" + path.string() + "': " + std::strerror(errno));
  int err = 0;
  file_->gif = EGifOpenFileHandle(fd, &err);
  if (file_->gif == nullptr) {
    ::close(fd);
    throw GifError("cannot write '" + path.string() + "': " + GifErrorString(err));
  }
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
  if (!looped) {
    const int why = file_->gif->Error;
    EGifCloseFile(file_->gif, &err);
    file_->gif = nullptr;
    throw GifError("cannot write '" + path.string() + "': " + GifErrorString(why));
  }
}

PanelGifWriter::~PanelGifWriter() {
  if (file_->gif != nullptr) {
    int err = 0;
    EGifCloseFile(file_->gif, &err);
  }
}

void PanelGifWriter::add_frame(const PanelImage& image, uint64_t time_ns) {
  if (file_->gif == nullptr) throw GifError("'" + path_.string() + "' is already finished");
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
  int err = 0;
  const int status = EGifCloseFile(file_->gif, &err);
  file_->gif = nullptr;
  if (status != GIF_OK) throw GifError("cannot write '" + path_.string() + "': " + GifErrorString(err));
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
  if (!ok) throw GifError("cannot write '" + path_.string() + "': " + GifErrorString(gif->Error));
  shown_ = image;
  ++images_;
}

}  // namespace pelkin::session
