#include "window_layout.h"

#include <algorithm>

namespace pelkin::sim {
namespace {
constexpr int kMargin = 16;
constexpr int kBezel = 8;
constexpr int kButtonRow = 44;
constexpr int kButtonGap = 10;
constexpr int kStatusLine = 20;
constexpr int kHelpLine = 14;
}  // namespace

WindowLayout layout_window(int width, int height) {
  WindowLayout l;
  const int below = kMargin + kButtonRow + kButtonGap + kStatusLine + 4 + kHelpLine + kMargin;
  const int avail_w = width - 2 * kMargin - 2 * kBezel;
  const int avail_h = height - kMargin - 2 * kBezel - below;
  l.scale = std::max(1, std::min(avail_w / 128, avail_h / 32));
  // A gap of one pixel in eight or so looks like an OLED; tiny scales have no room for it.
  l.gap = l.scale >= 3 ? std::max(1, l.scale / 8) : 0;
  l.panel.w = 128 * l.scale;
  l.panel.h = 32 * l.scale;
  l.panel.x = std::max(kMargin + kBezel, (width - l.panel.w) / 2);
  l.panel.y = kMargin + kBezel;
  l.glass = {l.panel.x - kBezel, l.panel.y - kBezel, l.panel.w + 2 * kBezel, l.panel.h + 2 * kBezel};

  const int row_y = l.glass.y + l.glass.h + kMargin;
  const int row_x = l.glass.x;
  const int row_w = std::max(l.glass.w, 6 * 40);
  const int spacing = 8;
  const int bw = (row_w - 5 * spacing) / 6;
  for (int i = 0; i < kButtonCount; ++i) {
    l.buttons[static_cast<size_t>(i)] = {row_x + i * (bw + spacing), row_y, bw, kButtonRow};
  }
  l.status = {row_x, row_y + kButtonRow + kButtonGap, row_w, kStatusLine};
  l.help = {row_x, l.status.y + kStatusLine + 4, row_w, kHelpLine};
  l.text_scale = row_w >= 700 ? 2 : 1;
  return l;
}

}  // namespace pelkin::sim
