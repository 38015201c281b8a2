// The panel as text: Unicode half blocks, two pixel rows per character row, so the 128 x 32
// panel takes 128 columns by 16 lines of a terminal; or, for narrower terminals, quarter
// blocks, two by two pixels per character, in 64 columns by 16 lines (every pixel still shown).
#pragma once

#include <array>
#include <string>

#include "vb/panel.h"

namespace pelkin::sim {

inline constexpr int kPanelTextLines = vb::kPanelHeight / 2;

// Line `line` (0 to 15) of the picture: pixel rows 2 * line (upper half of each character) and
// 2 * line + 1 (lower half), as UTF-8: ' ', U+2580 upper half block, U+2584 lower half block or
// U+2588 full block.
std::string panel_text_line(const vb::PanelImage& image, int line);

// All sixteen lines, each ended by a newline.
std::string panel_text(const vb::PanelImage& image);

inline constexpr int kPanelQuarterColumns = vb::kPanelWidth / 2;

// Line `line` (0 to 15) of the half-width view: cell x holds pixels 2x and 2x + 1 of rows
// 2 * line and 2 * line + 1, as one of the sixteen quarter-block characters (' ', U+2596 to
// U+259F, the half blocks U+2580, U+2584, U+258C, U+2590, and U+2588).
std::string panel_quarter_line(const vb::PanelImage& image, int line);

}  // namespace pelkin::sim
