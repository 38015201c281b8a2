// Panel pictures through libpng's simplified interface: a palette image of two or three colours
// is small and fast to write, which matters when every received frame becomes a file.
#include "session/panel_png.h"

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "input_file.h"
#include "session/text.h"

namespace pelkin::session {
namespace {

// The panel image is stored in column bytes: each byte holds eight vertical pixels of one column,
// with the lowest bit on top, and each band of eight rows takes kPanelWidth bytes. Example: x=5,
// y=10 reads bit 2 of byte 5 + kPanelWidth.
bool pixel_lit(std::span<const uint8_t, kPanelBytes> image, int x, int y) {
  return (image[static_cast<size_t>(x + kPanelWidth * (y / 8))] >> (y % 8)) & 1u;
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

std::string quoted(const std::filesystem::path& p) { return in_quotes(p.string()); }

// Writes a palette image to `path` through stdio, so that a failed write gives the system's
// reason (libpng's own words only say "write").
void write_png_file(const std::filesystem::path& path, png_image& png, const uint8_t* pixels,
                    const uint8_t* colormap) {
  // `png` must already describe the picture. On a failed encode its libpng state is freed here
  // before the throw.
  File f(std::fopen(path.c_str(), "wb"));
  if (!f) throw PngError("cannot write " + quoted(path) + ": " + std::strerror(errno));
  // errno is cleared first so that a non-zero value afterwards comes from this write and not from
  // an earlier call.
  errno = 0;
  if (!png_image_write_to_stdio(&png, f.get(), 0, pixels, 0, colormap)) {
    const int error = errno;
    // The system's reason is used only when the stream's error flag is set and errno was set.
    // Otherwise the failure came from libpng itself, and its message is used.
    const std::string why = std::ferror(f.get()) && error != 0 ? std::strerror(error) : png.message;
    png_image_free(&png);
    throw PngError("cannot write " + quoted(path) + ": " + why);
  }
  // fflush and fclose are checked separately because a full disk may only show when buffered bytes
  // go out.
  if (std::fflush(f.get()) != 0) {
    throw PngError("cannot write " + quoted(path) + ": " + std::strerror(errno));
  }
  // The pointer is released before fclose, so the closer cannot close the stream a second time
  // after a failed fclose.
  std::FILE* raw = f.release();
  if (std::fclose(raw) != 0) {
    throw PngError("cannot write " + quoted(path) + ": " + std::strerror(errno));
  }
}


// A palette picture ready for libpng: the header, one palette index per pixel, the palette.
struct Picture {
  png_image png{};
  std::vector<uint8_t> pixels;
  std::vector<uint8_t> colormap;
};

// The panel drawn in `style`, each panel pixel `scale` pixels a side less the gap; `index`
// gives a pixel's palette entry. Throws PngError for a style out of range.
template <typename Index>
Picture draw(const PanelStyle& style, std::vector<uint8_t> colormap, Index index) {
  // The scale must lie in 1..kMaxPanelScale and the gap must be smaller than the scale, so every
  // dot is at least one pixel wide. Example: scale 4 with gap 1 draws 3×3 dots, each followed by
  // one background column and row.
  if (style.scale < 1 || style.scale > kMaxPanelScale || style.gap < 0 || style.gap >= style.scale) {
    throw PngError("bad picture style: scale " + std::to_string(style.scale) + ", gap " +
                   std::to_string(style.gap));
  }
  // Palette index 2 is the background. With a gap of 0 every pixel is overwritten by a dot, so
  // index 2 never appears, and panel_picture's two-entry palette is enough.
  constexpr uint8_t kBackground = 2;
  const int s = style.scale;
  const int w = kPanelWidth * s;
  const int h = kPanelHeight * s;
  Picture p;
  // The whole canvas starts as background. Each dot's rows are then overwritten, which leaves the
  // last `gap` rows and columns of every square as background.
  p.pixels.assign(static_cast<size_t>(w) * static_cast<size_t>(h), kBackground);
  const int dot = s - style.gap;
  for (int y = 0; y < kPanelHeight; ++y) {
    for (int x = 0; x < kPanelWidth; ++x) {
      const uint8_t v = index(x, y);
      for (int dy = 0; dy < dot; ++dy) {
        uint8_t* row = &p.pixels[static_cast<size_t>(y * s + dy) * static_cast<size_t>(w)];
        std::memset(row + x * s, v, static_cast<size_t>(dot));
      }
    }
  }
  p.png.version = PNG_IMAGE_VERSION;
  p.png.width = static_cast<png_uint_32>(w);
  p.png.height = static_cast<png_uint_32>(h);
  p.png.format = PNG_FORMAT_RGB_COLORMAP;
  // The palette is packed RGB, three bytes per entry, so its entry count is its size divided by 3.
  p.png.colormap_entries = static_cast<png_uint_32>(colormap.size() / 3);
  p.colormap = std::move(colormap);
  return p;
}

// Palette index 0 is unlit and index 1 is lit. A third entry is added only when the gap makes
// background visible.
Picture panel_picture(std::span<const uint8_t, kPanelBytes> image, const PanelStyle& style) {
  std::vector<uint8_t> colormap = {style.unlit.r, style.unlit.g, style.unlit.b,
                                   style.lit.r,   style.lit.g,   style.lit.b};
  // The background entry only where a gap shows it.
  if (style.gap > 0) colormap.insert(colormap.end(), {style.background.r, style.background.g, style.background.b});
  return draw(style, std::move(colormap),
              [&](int x, int y) { return static_cast<uint8_t>(pixel_lit(image, x, y) ? 1 : 0); });
}

Picture diff_picture(const PanelImage& expected, const PanelImage& actual, const PanelStyle& style) {
  // The enum values are palette indices and must match the order of the colour triples below.
  // Missing means lit in `expected` but not in `actual`; extra means lit only in `actual`.
  enum : uint8_t { kUnlit, kLit, kBackground, kMissing, kExtra };
  std::vector<uint8_t> colormap = {style.unlit.r,      style.unlit.g,      style.unlit.b,
                                   style.lit.r,        style.lit.g,        style.lit.b,
                                   style.background.r, style.background.g, style.background.b,
                                   230,                40,                 40,
                                   40,                 200,                60};
  return draw(style, std::move(colormap), [&](int x, int y) {
    const bool e = pixel_lit(expected, x, y), a = pixel_lit(actual, x, y);
    return static_cast<uint8_t>(e == a ? (a ? kLit : kUnlit) : (a ? kExtra : kMissing));
  });
}

// Encodes in two passes. The first pass, with no buffer, only reports the size needed. The second
// pass encodes into a buffer of that size, and resize trims it to the bytes actually written.
std::vector<uint8_t> encode(Picture& p) {
  png_alloc_size_t size = 0;
  if (!png_image_write_to_memory(&p.png, nullptr, &size, 0, p.pixels.data(), 0, p.colormap.data())) {
    throw PngError(std::string("cannot encode a picture: ") + p.png.message);
  }
  std::vector<uint8_t> bytes(size);
  if (!png_image_write_to_memory(&p.png, bytes.data(), &size, 0, p.pixels.data(), 0, p.colormap.data())) {
    throw PngError(std::string("cannot encode a picture: ") + p.png.message);
  }
  bytes.resize(size);
  return bytes;
}

}  // namespace

void write_panel_png(const std::filesystem::path& path, std::span<const uint8_t, kPanelBytes> image,
                     const PanelStyle& style) {
  Picture p = panel_picture(image, style);
  write_png_file(path, p.png, p.pixels.data(), p.colormap.data());
}

std::vector<uint8_t> encode_panel_png(std::span<const uint8_t, kPanelBytes> image, const PanelStyle& style) {
  Picture p = panel_picture(image, style);
  return encode(p);
}

std::vector<uint8_t> encode_frame_diff_png(const PanelImage& expected, const PanelImage& actual,
                                           const PanelStyle& style) {
  Picture p = diff_picture(expected, actual, style);
  return encode(p);
}

// The file is opened through InputFile, so a pipe, device or folder is refused before libpng reads
// anything. The optional lets the file be built inside the try block and still be used after it.
PanelImage read_panel_png(const std::filesystem::path& path) {
  std::optional<InputFile> file;
  try {
    file.emplace(path);
  } catch (const InputFileError& e) {
    throw PngError("cannot read " + quoted(path) + ": " + e.what());
  }
  return read_panel_png(file->get(), path);
}

PanelImage read_panel_png(std::FILE* file, const std::filesystem::path& path) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_stdio(&png, file)) {
    throw PngError("cannot read " + quoted(path) + ": " + png.message);
  }
  // The size is checked from the header, before the pixels are read or room is made for them.
  const png_uint_32 w = png.width;
  const png_uint_32 h = png.height;
  // The scale comes from the width, and the height must match it exactly. Checking the header
  // first means a huge declared size is refused before any allocation. Example: 512×128 gives
  // scale 4 and is accepted; 512×100 is refused.
  const png_uint_32 scale = w / kPanelWidth;
  if (w % kPanelWidth != 0 || scale < 1 || scale > kMaxPanelScale ||
      h != scale * kPanelHeight) {
    png_image_free(&png);
    throw PngError(quoted(path) + " is " + std::to_string(w) + " x " + std::to_string(h) +
                   " pixels, not a picture of the 128 x 32 panel (at most " +
                   std::to_string(kMaxPanelScale) + " times as large)");
  }
  // Asking for grayscale has libpng convert any stored format, so palette, RGB or grey files all
  // read the same way. A grey value of 128 or more then counts as lit.
  png.format = PNG_FORMAT_GRAY;
  std::vector<uint8_t> grey(static_cast<size_t>(w) * h);
  if (!png_image_finish_read(&png, nullptr, grey.data(), 0, nullptr)) {
    png_image_free(&png);
    throw PngError("cannot read " + quoted(path) + ": " + png.message);
  }
  const png_uint_32 s = scale;
  PanelImage image{};
  for (int y = 0; y < kPanelHeight; ++y) {
    for (int x = 0; x < kPanelWidth; ++x) {
      // The top-left pixel of each square belongs to the dot whatever the gap.
      const size_t cx = static_cast<size_t>(x) * s;
      const size_t cy = static_cast<size_t>(y) * s;
      if (grey[cy * w + cx] >= 128) {
        // Sets the pixel's bit in the same column-byte layout that pixel_lit reads.
        image[static_cast<size_t>(x + kPanelWidth * (y / 8))] |= static_cast<uint8_t>(1u << (y % 8));
      }
    }
  }
  return image;
}

void write_frame_diff_png(const std::filesystem::path& path, const PanelImage& expected, const PanelImage& actual,
                          const PanelStyle& style) {
  Picture p = diff_picture(expected, actual, style);
  write_png_file(path, p.png, p.pixels.data(), p.colormap.data());
}

}  // namespace pelkin::session
