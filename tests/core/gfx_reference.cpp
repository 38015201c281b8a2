#include "gfx_reference.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

#include "font_tahoma_8_prop.h"
#include "gfx_arc.h"

namespace pelkin::test::ref {

void pixel(uint8_t* frame, uint8_t x, uint8_t y, uint8_t colour) {
  if (x > 127 || y > 31) return;
  const uint8_t mask = static_cast<uint8_t>(1u << (y % 8));
  uint8_t& b = frame[x + 128 * (y / 8)];
  b = colour != 0 ? (b | mask) : (b & ~mask);
}

void clear(uint8_t* frame, uint32_t size) { std::memset(frame, 0, size); }

void invert_area(uint8_t* frame, uint16_t x, uint16_t y, uint16_t width, uint16_t height) {
  if (static_cast<uint32_t>(x) + width > 128 || static_cast<uint32_t>(y) + height > 32) return;
  for (uint32_t i = x; i < static_cast<uint32_t>(x) + width; ++i) {
    for (uint32_t j = y; j < static_cast<uint32_t>(y) + height; ++j) {
      frame[i + 128 * (j / 8)] ^= static_cast<uint8_t>(1u << (j % 8));
    }
  }
}

void invert_display(uint8_t* frame) { invert_area(frame, 0, 0, 128, 32); }

void line(uint8_t* frame, uint8_t x0, uint8_t y0, uint8_t x1, uint8_t y1, uint8_t colour) {
  const int dx = std::abs(x1 - x0), dy = std::abs(y1 - y0);
  const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
  int err = dx - dy, x = x0, y = y0;
  for (;;) {
    pixel(frame, static_cast<uint8_t>(x), static_cast<uint8_t>(y), colour);
    if (x == x1 && y == y1) return;
    const int e2 = 2 * err;
    if (e2 > -dy) {
      err -= dy;
      x += sx;
    }
    if (e2 < dx) {
      err += dx;
      y += sy;
    }
  }
}

void triangle(uint8_t* frame, uint8_t x1, uint8_t y1, uint8_t x2, uint8_t y2, uint8_t x3,
              uint8_t y3, uint8_t colour) {
  line(frame, x1, y1, x2, y2, colour);
  line(frame, x2, y2, x3, y3, colour);
  line(frame, x3, y3, x1, y1, colour);
}

namespace {

void plot_clipped(uint8_t* frame, int x, int y, uint8_t colour) {
  if (x < 0 || x > 127 || y < 0 || y > 31) return;
  pixel(frame, static_cast<uint8_t>(x), static_cast<uint8_t>(y), colour);
}

void fill_area(uint8_t* frame, int x0, int y0, int width, int height, uint8_t colour) {
  for (int x = x0; x < x0 + width; ++x) {
    for (int y = y0; y < y0 + height; ++y) plot_clipped(frame, x, y, colour);
  }
}

}  // namespace

void rectangle(uint8_t* frame, int x, int y, int width, int height, uint8_t colour, bool filled) {
  if (filled) {
    fill_area(frame, x, y, width, height, colour);
    return;
  }
  if (width == 0 || height == 0) return;
  fill_area(frame, x, y, width, 1, colour);
  fill_area(frame, x, y + height - 1, width, 1, colour);
  fill_area(frame, x, y, 1, height, colour);
  fill_area(frame, x + width - 1, y, 1, height, colour);
}

void circle(uint8_t* frame, int cx, int cy, int r, uint8_t colour, bool filled) {
  int x = r, y = 0, err = 1 - r;
  while (x >= y) {
    if (filled) {
      fill_area(frame, cx - x, cy + y, 2 * x + 1, 1, colour);
      fill_area(frame, cx - x, cy - y, 2 * x + 1, 1, colour);
      fill_area(frame, cx - y, cy + x, 2 * y + 1, 1, colour);
      fill_area(frame, cx - y, cy - x, 2 * y + 1, 1, colour);
    } else {
      for (auto [px, py] : {std::pair{x, y}, std::pair{y, x}}) {
        plot_clipped(frame, cx + px, cy + py, colour);
        plot_clipped(frame, cx - px, cy + py, colour);
        plot_clipped(frame, cx + px, cy - py, colour);
        plot_clipped(frame, cx - px, cy - py, colour);
      }
    }
    ++y;
    if (err < 0) {
      err += 2 * y + 1;
    } else {
      --x;
      err += 2 * (y - x) + 1;
    }
  }
}

void character(uint8_t* frame, uint8_t x, uint8_t y, uint8_t code, uint8_t inversion,
               uint8_t& spacing) {
  if (code < 0x20) return;
  const uint8_t ink = (inversion & 1u) ? 0u : 1u, background = (inversion & 1u) ? 1u : 0u;
  const unsigned char* glyph = &font_tahoma_8[11 * (code - 0x20)];
  const uint8_t width = static_cast<uint8_t>(glyph[0] + 1u);
  spacing = width;
  for (uint8_t row = 1; row <= 10; ++row) {
    for (uint8_t col = 0; col <= 8; ++col) {
      uint8_t value;
      if (col < width) {
        value = (col < 8 && (glyph[row] & (0x80u >> col)) != 0) ? ink : background;
      } else if (width <= 7) {
        value = 0;
      } else {
        break;
      }
      pixel(frame, static_cast<uint8_t>(x + col), static_cast<uint8_t>(y + row), value);
    }
  }
}

void string(uint8_t* frame, uint8_t x, uint8_t y, const char* text, uint8_t extra,
            uint8_t inversion, uint8_t& spacing) {
  for (const char* p = text; *p != '\0'; ++p) {
    character(frame, x, y, static_cast<uint8_t>(*p), inversion, spacing);
    x = static_cast<uint8_t>(x + spacing + extra - 1);
  }
}

void arc(uint8_t* frame, uint8_t x, uint8_t y, uint8_t radius, uint16_t start, uint16_t end,
         uint8_t colour) {
  for (int a = start; a <= end; ++a) {
    float c, s;
    GFX_Arc_Direction(static_cast<uint16_t>(a), &c, &s);
    const int px = static_cast<int>(std::roundf(static_cast<float>(radius) * c + static_cast<float>(x)));
    const int py = static_cast<int>(std::roundf(static_cast<float>(radius) * s + static_cast<float>(y)));
    pixel(frame, static_cast<uint8_t>(px), static_cast<uint8_t>(py), colour);
  }
}

void loop_icon(uint8_t* frame, uint8_t x, uint8_t y, uint8_t width, uint8_t height,
               uint8_t colour) {
  const int r = (width < height ? width : height) / 4;
  auto u8 = [](int v) { return static_cast<uint8_t>(v); };
  const int xl = x + r, xr = x + width - r, yt = y + r, yb = y + height - r;
  arc(frame, u8(xr), u8(yt), u8(r), 270, 360, colour);
  arc(frame, u8(xl), u8(yt), u8(r), 180, 270, colour);
  arc(frame, u8(xl), u8(yb), u8(r), 90, 180, colour);
  arc(frame, u8(xr), u8(yb), u8(r), 0, 90, colour);
  line(frame, u8(xl), y, u8(xr - 2), y, colour);
  line(frame, x, u8(yt), x, u8(yb), colour);
  line(frame, u8(xl + 2), u8(y + height), u8(xr), u8(y + height), colour);
  line(frame, u8(x + width), u8(yt), u8(x + width), u8(yb), colour);
  line(frame, u8(xr - 2), y, u8(xr - 4), u8(y - 2), colour);
  line(frame, u8(xr - 2), y, u8(xr - 4), u8(y + 2), colour);
  line(frame, u8(xl + 2), u8(y + height), u8(xl + 4), u8(y + height - 2), colour);
  line(frame, u8(xl + 2), u8(y + height), u8(xl + 4), u8(y + height + 2), colour);
}

void screen(uint8_t* frame, const ScreenState& s) {
  uint8_t spacing = 0;
  clear(frame, 512);
  string(frame, 0, 0, "Velmora Dawn Theme", 0, 0, spacing);
  if (s.play) {
    line(frame, 60, 16, 60, 24, 1);
    line(frame, 65, 16, 65, 24, 1);
  } else {
    triangle(frame, 58, 16, 58, 24, 66, 20, 1);
  }
  if (s.pressed_start) invert_area(frame, 57, 15, 12, 11);
  line(frame, 0, 30, static_cast<uint8_t>(static_cast<int>(s.currenttime * 128.0f)), 30, 1);
  triangle(frame, 77, 16, 77, 24, 85, 20, 1);
  line(frame, 86, 16, 86, 24, 1);
  if (s.pressed_forward) invert_area(frame, 76, 15, 12, 11);
  triangle(frame, 47, 16, 47, 24, 39, 20, 1);
  line(frame, 38, 16, 38, 24, 1);
  if (s.pressed_backward) invert_area(frame, 37, 15, 12, 11);
  char text[5];
  const double speed = static_cast<double>(s.speed);
  std::snprintf(text, sizeof text, "x%.1f", speed);
  string(frame, 101, 15, text, 0, (speed >= 1.05 || speed <= 0.95) ? 1 : 0, spacing);
  loop_icon(frame, 9, 16, 11, 8, 1);
  if (s.loop) invert_area(frame, 12, 19, 6, 3);
  if (s.white_theme != 0) invert_display(frame);
}

}  // namespace pelkin::test::ref
