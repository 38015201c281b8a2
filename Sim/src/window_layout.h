// Where the window front end draws things, worked out from the window's size: the panel as
// large as fits (whole pixels per panel pixel), the six buttons below it, then the status line
// and the key help.
#pragma once

#include <array>

#include "session/script.h"

namespace pelkin::sim {

using namespace pelkin::session;

struct Box {
  int x = 0, y = 0, w = 0, h = 0;
  bool contains(int px, int py) const { return px >= x && py >= y && px < x + w && py < y + h; }
};

struct WindowLayout {
  Box glass;       // the dark glass around the panel's pixels
  Box panel;       // the 128 x 32 pixel area, scale pixels per panel pixel
  int scale = 1;   // window pixels per panel pixel
  int gap = 0;     // dark pixels between two lit dots
  std::array<Box, kButtonCount> buttons{};
  Box status;
  Box help;
  int text_scale = 1;
};

// The layout for a window of `width` x `height` pixels.
WindowLayout layout_window(int width, int height);

// A comfortable first size: the panel at six window pixels per panel pixel.
inline constexpr int kDefaultWindowWidth = 816;
inline constexpr int kDefaultWindowHeight = 372;

}  // namespace pelkin::sim
