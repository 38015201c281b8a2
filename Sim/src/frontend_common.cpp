#include "frontends.h"

#include <algorithm>

namespace pelkin::sim {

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
