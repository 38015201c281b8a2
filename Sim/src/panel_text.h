// The panel as text: Unicode half blocks, two pixel rows per character row, so the 128 x 32
// panel takes 128 columns by 16 lines of a terminal.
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

}  // namespace pelkin::sim
