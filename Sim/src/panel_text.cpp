/*
 * Turns a panel image into terminal text, each character covering two pixel rows: half blocks at
 * full width, or quarter blocks that also cover two pixel columns each. panel_text joins every
 * half-block line, each ended by a newline.
 */
#include "panel_text.h"

namespace pelkin::sim {

std::string panel_text_line(const vb::PanelImage& image, int line) {
  static constexpr const char* kCells[4] = {" ", "\u2580", "\u2584", "\u2588"};
  std::string out;
  // Each block character takes three bytes in UTF-8, while a space takes one.
  out.reserve(vb::kPanelWidth * 3);
  for (int x = 0; x < vb::kPanelWidth; ++x) {
    const int top = vb::image_pixel(image, x, 2 * line) ? 1 : 0;
    const int bottom = vb::image_pixel(image, x, 2 * line + 1) ? 2 : 0;
    // The upper pixel gives 1 and the lower gives 2, so a lit lower pixel alone picks index 2, the
    // lower half block.
    out += kCells[top | bottom];
  }
  return out;
}

std::string panel_quarter_line(const vb::PanelImage& image, int line) {
  // Indexed by upper-left 1, upper-right 2, lower-left 4, lower-right 8.
  static constexpr const char* kCells[16] = {
      " ",      "\u2598", "\u259D", "\u2580", "\u2596", "\u258C", "\u259E", "\u259B",
      "\u2597", "\u259A", "\u2590", "\u259C", "\u2584", "\u2599", "\u259F", "\u2588"};
  std::string out;
  out.reserve(kPanelQuarterColumns * 3);
  for (int x = 0; x < kPanelQuarterColumns; ++x) {
    int cell = 0;
    for (int dy = 0; dy < 2; ++dy) {
      for (int dx = 0; dx < 2; ++dx) {
        // Pixel (dx, dy) sets bit 2 * dy + dx: the upper-right pixel alone gives 2, the lower-left
        // adds 4, and all four lit give 15, the full block.
        if (vb::image_pixel(image, 2 * x + dx, 2 * line + dy)) cell |= 1 << (2 * dy + dx);
      }
    }
    out += kCells[cell];
  }
  return out;
}

std::string panel_text(const vb::PanelImage& image) {
  std::string out;
  for (int line = 0; line < kPanelTextLines; ++line) {
    out += panel_text_line(image, line);
    out += '\n';
  }
  return out;
}

}  // namespace pelkin::sim
