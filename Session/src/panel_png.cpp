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
  File f(std::fopen(path.c_str(), "wb"));
  if (!f) throw PngError("cannot write " + quoted(path) + ": " + std::strerror(errno));
  errno = 0;
  if (!png_image_write_to_stdio(&png, f.get(), 0, pixels, 0, colormap)) {
    const int error = errno;
    const std::string why = std::ferror(f.get()) && error != 0 ? std::strerror(error) : png.message;
    png_image_free(&png);
    throw PngError("cannot write " + quoted(path) + ": " + why);
  }
  if (std::fflush(f.get()) != 0) {
    throw PngError("cannot write " + quoted(path) + ": " + std::strerror(errno));
  }
  std::FILE* raw = f.release();
  if (std::fclose(raw) != 0) {
    throw PngError("cannot write " + quoted(path) + ": " + std::strerror(errno));
  }
}

}  // namespace

void write_panel_png(const std::filesystem::path& path, std::span<const uint8_t, kPanelBytes> image,
                     const PanelStyle& style) {
  if (style.scale < 1 || style.scale > kMaxPanelScale || style.gap < 0 || style.gap >= style.scale) {
    throw PngError("bad picture style: scale " + std::to_string(style.scale) + ", gap " +
                   std::to_string(style.gap));
  }
  enum : uint8_t { kUnlit = 0, kLit = 1, kBackground = 2 };
  const int s = style.scale;
  const int w = kPanelWidth * s;
  const int h = kPanelHeight * s;
  std::vector<uint8_t> pixels(static_cast<size_t>(w) * static_cast<size_t>(h), kBackground);
  const int dot = s - style.gap;
  for (int y = 0; y < kPanelHeight; ++y) {
    for (int x = 0; x < kPanelWidth; ++x) {
      const uint8_t v = pixel_lit(image, x, y) ? kLit : kUnlit;
      for (int dy = 0; dy < dot; ++dy) {
        uint8_t* row = &pixels[static_cast<size_t>(y * s + dy) * static_cast<size_t>(w)];
        std::memset(row + x * s, v, static_cast<size_t>(dot));
      }
    }
  }
  const uint8_t colormap[3 * 3] = {style.unlit.r,      style.unlit.g,      style.unlit.b,
                                   style.lit.r,        style.lit.g,        style.lit.b,
                                   style.background.r, style.background.g, style.background.b};

  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(w);
  png.height = static_cast<png_uint_32>(h);
  png.format = PNG_FORMAT_RGB_COLORMAP;
  png.colormap_entries = style.gap > 0 ? 3 : 2;

  write_png_file(path, png, pixels.data(), colormap);
}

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
  const png_uint_32 scale = w / kPanelWidth;
  if (w % kPanelWidth != 0 || scale < 1 || scale > kMaxPanelScale ||
      h != scale * kPanelHeight) {
    png_image_free(&png);
    throw PngError(quoted(path) + " is " + std::to_string(w) + " x " + std::to_string(h) +
                   " pixels, not a picture of the 128 x 32 panel (at most " +
                   std::to_string(kMaxPanelScale) + " times as large)");
  }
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
        image[static_cast<size_t>(x + kPanelWidth * (y / 8))] |= static_cast<uint8_t>(1u << (y % 8));
      }
    }
  }
  return image;
}

void write_frame_diff_png(const std::filesystem::path& path, const PanelImage& expected, const PanelImage& actual,
                          const PanelStyle& style) {
  enum : uint8_t { kUnlit, kLit, kBackground, kMissing, kExtra };
  const int s = style.scale;
  const int w = kPanelWidth * s;
  const int h = kPanelHeight * s;
  const int dot = s - style.gap;
  std::vector<uint8_t> pixels(static_cast<size_t>(w) * static_cast<size_t>(h), kBackground);
  for (int y = 0; y < kPanelHeight; ++y) {
    for (int x = 0; x < kPanelWidth; ++x) {
      const bool e = pixel_lit(expected, x, y), a = pixel_lit(actual, x, y);
      const uint8_t v = e == a ? (a ? kLit : kUnlit) : (a ? kExtra : kMissing);
      for (int dy = 0; dy < dot; ++dy) {
        std::memset(&pixels[static_cast<size_t>(y * s + dy) * static_cast<size_t>(w) +
                            static_cast<size_t>(x * s)],
                    v, static_cast<size_t>(dot));
      }
    }
  }
  const uint8_t colormap[5 * 3] = {style.unlit.r,      style.unlit.g,      style.unlit.b,
                                   style.lit.r,        style.lit.g,        style.lit.b,
                                   style.background.r, style.background.g, style.background.b,
                                   230,                40,                 40,
                                   40,                 200,                60};
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(w);
  png.height = static_cast<png_uint_32>(h);
  png.format = PNG_FORMAT_RGB_COLORMAP;
  png.colormap_entries = 5;
  write_png_file(path, png, pixels.data(), colormap);
}

}  // namespace pelkin::session
