// Pictures of the 128 x 32 panel as PNG files.
//
// An image is given in the panel's own memory layout, the same as the firmware's frame buffer:
// 512 bytes in 4 pages of 128 columns, pixel (x, y) is bit (y % 8) of byte x + 128 * (y / 8), a
// set bit is a lit pixel, (0, 0) the top-left corner.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <vector>

#include "vb/panel.h"

namespace pelkin::session {

using vb::kPanelHeight;
using vb::kPanelWidth;
using vb::PanelImage;
inline constexpr int kPanelBytes = kPanelWidth * kPanelHeight / 8;

struct Rgb {
  uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

// How a picture looks. The default is one PNG pixel per panel pixel, white on black: the plain
// form for frames that tools and tests compare. A larger scale with a gap draws each panel pixel
// as a square of `scale - gap` pixels in `lit` or `unlit`, separated by `gap` pixels of
// `background`, which is how an OLED looks up close.
// The largest scale of a picture: 4096 x 1024 pixels.
inline constexpr int kMaxPanelScale = 32;

struct PanelStyle {
  int scale = 1;  // 1 to kMaxPanelScale
  int gap = 0;    // 0 to scale - 1
  Rgb lit{255, 255, 255};
  Rgb unlit{0, 0, 0};
  Rgb background{0, 0, 0};
};

// Lit colours of real monochrome OLED modules.
inline constexpr Rgb kOledWhite{235, 245, 255};
inline constexpr Rgb kOledBlue{70, 190, 255};
inline constexpr Rgb kOledYellow{255, 214, 40};

// Raised for every file problem; the message names the file and the reason.
class PngError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Writes `image` to `path` as a palette PNG of 128 x 32 times `style.scale` pixels. The bytes
// depend only on the image and the style, so equal frames give equal files.
// Throws PngError when the file cannot be created or written (message from the system, e.g.
// "cannot write 'out/f.png': No such file or directory"), or for a style out of range.
void write_panel_png(const std::filesystem::path& path, std::span<const uint8_t, kPanelBytes> image,
                     const PanelStyle& style = {});

// The same picture as the bytes of a PNG file, for pages and reports that carry their pictures.
// Throws PngError for a style out of range.
std::vector<uint8_t> encode_panel_png(std::span<const uint8_t, kPanelBytes> image,
                                      const PanelStyle& style = {});

// Reads a picture of the panel back: a PNG of 128 x 32 times a whole scale factor from 1 to
// kMaxPanelScale, a pixel counting as lit when the top-left pixel of its square is brighter than
// mid-grey. Reads what write_panel_png writes in any style whose lit colour is bright and unlit
// colour dark. Throws PngError for a missing or unreadable file, one that is not a regular file
// (a pipe or a device), or a size that is not such a multiple: that is refused from the header,
// before anything is allocated for the pixels.
PanelImage read_panel_png(const std::filesystem::path& path);
// The same from an open file; `path` names it in messages.
PanelImage read_panel_png(std::FILE* file, const std::filesystem::path& path);

// Writes a picture of the difference between two frames: pixels lit in both in the style's lit
// colour, lit only in `expected` in red, lit only in `actual` in green, at the style's scale.
// Throws PngError when the file cannot be written.
void write_frame_diff_png(const std::filesystem::path& path, const PanelImage& expected,
                          const PanelImage& actual, const PanelStyle& style);
std::vector<uint8_t> encode_frame_diff_png(const PanelImage& expected, const PanelImage& actual,
                                           const PanelStyle& style);

}  // namespace pelkin::session
