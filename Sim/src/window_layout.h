// Where the window front end draws things, worked out from the window's size: the panel as
// large as fits (whole pixels per panel pixel), the six buttons below it, then the status lines,
// the message lines and the key help. Each kind of text has lines of its own, so that no message
// hides another at any window size down to the smallest useful one.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "session/script.h"

namespace pelkin::sim {

using namespace pelkin::session;

struct Box {
  int x = 0, y = 0, w = 0, h = 0;
  bool contains(int px, int py) const { return px >= x && py >= y && px < x + w && py < y + h; }
};

// Lines of each kind of text.
inline constexpr int kStatusLines = 3;   // time, frames, player, engine state, pace
inline constexpr int kMessageLines = 2;  // what the last key did; what the switch filter did
inline constexpr int kHelpLines = 3;     // the key help

struct WindowLayout {
  Box glass;       // the dark glass around the panel's pixels
  Box panel;       // the 128 x 32 pixel area, scale pixels per panel pixel
  int scale = 1;   // window pixels per panel pixel
  int gap = 0;     // dark pixels between two lit dots
  std::array<Box, kButtonCount> buttons{};
  Box status;      // kStatusLines lines at text_scale
  Box messages;    // kMessageLines lines at text_scale
  Box help;        // kHelpLines lines at text_scale
  int text_scale = 1;
  int line_height = 0;  // at text_scale
};

// The layout for a window of `width` x `height` pixels.
WindowLayout layout_window(int width, int height);

// A comfortable first size: the panel at six window pixels per panel pixel, and room for every
// line of text.
inline constexpr int kDefaultWindowWidth = 816;
inline constexpr int kDefaultWindowHeight = 480;
// The smallest the window may be made: every line of text still has its room.
inline constexpr int kMinWindowWidth = 480;
inline constexpr int kMinWindowHeight = 280;

// Width in pixels of `s` in the window's font at `scale` pixels per font unit.
int text_width(const std::string& s, int scale);

// Packs `text` into lines no wider than `width` pixels at `scale`. The text's fields (parts
// separated by two or more spaces) stay whole where they fit and are joined by two spaces; a
// field wider than a line is broken between words, and a word wider than a line is cut.
std::vector<std::string> wrap_fields(const std::string& text, int width, int scale);

}  // namespace pelkin::sim
