// The drawing steps of the graphics library and the player screen done the plain way, one pixel
// at a time and with the C library's print, as the library first did them: the oracle against
// which the library's byte- and word-wise drawing is compared pixel for pixel. Only the arc's
// cosine and sine come from the library (GFX_Arc_Direction), since their values are decided
// there; the rounding of the points is the float formula itself.
#pragma once

#include <cstdint>

namespace pelkin::test::ref {

void pixel(uint8_t* frame, uint8_t x, uint8_t y, uint8_t colour);
void clear(uint8_t* frame, uint32_t size);
void invert_area(uint8_t* frame, uint16_t x, uint16_t y, uint16_t width, uint16_t height);
void invert_display(uint8_t* frame);
void line(uint8_t* frame, uint8_t x0, uint8_t y0, uint8_t x1, uint8_t y1, uint8_t colour);
void triangle(uint8_t* frame, uint8_t x1, uint8_t y1, uint8_t x2, uint8_t y2, uint8_t x3,
              uint8_t y3, uint8_t colour);
// Rectangles and circles, with points past an edge dropped (never wrapped round).
void rectangle(uint8_t* frame, int x, int y, int width, int height, uint8_t colour, bool filled);
void circle(uint8_t* frame, int cx, int cy, int r, uint8_t colour, bool filled);
// One character; `spacing` plays chSpacing (set to the cell width of a drawn character).
void character(uint8_t* frame, uint8_t x, uint8_t y, uint8_t code, uint8_t inversion,
               uint8_t& spacing);
void string(uint8_t* frame, uint8_t x, uint8_t y, const char* text, uint8_t extra,
            uint8_t inversion, uint8_t& spacing);
// Every whole degree from start to end, each point drawn.
void arc(uint8_t* frame, uint8_t x, uint8_t y, uint8_t radius, uint16_t start, uint16_t end,
         uint8_t colour);
void loop_icon(uint8_t* frame, uint8_t x, uint8_t y, uint8_t width, uint8_t height,
               uint8_t colour);

// What the player screen draws from.
struct ScreenState {
  bool play = false, loop = false, pressed_start = false, pressed_forward = false,
       pressed_backward = false;
  float currenttime = 0.0f;
  float speed = 1.0f;
  int white_theme = 0;
};
// The whole frame of the player screen, step by step as the screen prescribes them.
void screen(uint8_t* frame, const ScreenState& state);

}  // namespace pelkin::test::ref
