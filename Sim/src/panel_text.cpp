#include "panel_text.h"

namespace pelkin::sim {

std::string panel_text_line(const vb::PanelImage& image, int line) {
  static constexpr const char* kCells[4] = {" ", "\u2580", "\u2584", "\u2588"};
  std::string out;
  out.reserve(vb::kPanelWidth * 3);
  for (int x = 0; x < vb::kPanelWidth; ++x) {
    const int top = vb::image_pixel(image, x, 2 * line) ? 1 : 0;
    const int bottom = vb::image_pixel(image, x, 2 * line + 1) ? 2 : 0;
    out += kCells[top | bottom];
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
