#include "frontends.h"

#include <algorithm>

namespace pelkin::sim {

std::optional<PanelColour> panel_colour_from_name(const std::string& name) {
  if (name == "white") return PanelColour::White;
  if (name == "blue") return PanelColour::Blue;
  if (name == "yellow") return PanelColour::Yellow;
  return std::nullopt;
}

Rgb panel_rgb(PanelColour c) {
  switch (c) {
    case PanelColour::Blue: return kOledBlue;
    case PanelColour::Yellow: return kOledYellow;
    case PanelColour::White: break;
  }
  return kOledWhite;
}

PanelStyle screenshot_style(PanelColour c, int scale) {
  PanelStyle s;
  s.scale = scale;
  s.gap = scale > 1 ? std::max(1, scale / 8) : 0;
  s.lit = panel_rgb(c);
  s.unlit = Rgb{16, 16, 20};
  s.background = Rgb{0, 0, 0};
  return s;
}

}  // namespace pelkin::sim
