// Graphics library: pixels, inversion, text, lines, triangles, arcs, rectangles, circles.
#include "gfx_lib.h"

#include <math.h>
#include <string.h>

#include "font_tahoma_8_prop.h"
#include "gfx_arc_table.h"

/* ---- Frame buffer and pixels ------------------------------------------------------------- */

void GFX_Clean_Buffer_Frame(uint8_t* Buffer_Frame, uint32_t Buffer_Frame_Size) {
  if (Buffer_Frame == NULL) return;
  memset(Buffer_Frame, 0, Buffer_Frame_Size);
}

void GFX_Draw_Pixel(uint8_t* Buffer_Frame, uint8_t xPos, uint8_t yPos, uint8_t pxColor) {
  if (Buffer_Frame == NULL) return;
  if (xPos >= GFX_WIDTH || yPos >= GFX_HEIGHT) return;
  uint16_t arrayPos = (uint16_t)(xPos + GFX_WIDTH * (yPos / 8u));
  uint8_t mask = (uint8_t)(1u << (yPos % 8u));
  if (pxColor != 0) {
    Buffer_Frame[arrayPos] |= mask;
  } else {
    Buffer_Frame[arrayPos] &= (uint8_t)~mask;
  }
}

void GFX_Invertion_Area(uint8_t* Buffer_Frame, uint16_t xPos_Start, uint16_t yPos_Start,
                        uint16_t width, uint16_t height) {
  if (Buffer_Frame == NULL) return;
  // Sums in 32 bits: a start near 65535 must not wrap round into an accepted area.
  uint32_t xEnd = (uint32_t)xPos_Start + width;
  uint32_t yEnd = (uint32_t)yPos_Start + height;
  if (xEnd > GFX_WIDTH || yEnd > GFX_HEIGHT) return;
  for (uint32_t x = xPos_Start; x < xEnd; ++x) {
    for (uint32_t y = yPos_Start; y < yEnd; ++y) {
      Buffer_Frame[x + GFX_WIDTH * (y / 8u)] ^= (uint8_t)(1u << (y % 8u));
    }
  }
}

void GFX_Invertion_Display(uint8_t* Buffer_Frame) {
  if (Buffer_Frame == NULL) return;
  for (uint32_t i = 0; i < GFX_BUFFER_SIZE; ++i) Buffer_Frame[i] = (uint8_t)~Buffer_Frame[i];
}

/* ---- Lines, triangles, arcs, rectangles, circles ----------------------------------------- */

// Shapes whose coordinates can leave the 0..255 range (rectangles, circles, filled arcs) plot
// through here, so that a point past an edge is dropped instead of wrapping round to the
// opposite side when cut to 8 bits.
static void plot_clipped(uint8_t* Buffer_Frame, int x, int y, uint8_t pxColor) {
  if (x < 0 || x >= (int)GFX_WIDTH || y < 0 || y >= (int)GFX_HEIGHT) return;
  GFX_Draw_Pixel(Buffer_Frame, (uint8_t)x, (uint8_t)y, pxColor);
}

// Integer error-term stepping from (x0, y0) to (x1, y1), both ends drawn. The tests are strict,
// so where the error term ties the pixels depend on the direction of travel.
static void trace_line(uint8_t* Buffer_Frame, int x0, int y0, int x1, int y1, uint8_t pxColor) {
  int dx = x1 > x0 ? x1 - x0 : x0 - x1;
  int dy = y1 > y0 ? y1 - y0 : y0 - y1;
  int sx = x0 < x1 ? 1 : -1;
  int sy = y0 < y1 ? 1 : -1;
  int err = dx - dy;
  int x = x0, y = y0;
  for (;;) {
    plot_clipped(Buffer_Frame, x, y, pxColor);
    if (x == x1 && y == y1) return;
    int e2 = 2 * err;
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

void GFX_Draw_Line(uint8_t* Buffer_Frame, GFX_LineHandleTypeDef* hLine) {
  if (Buffer_Frame == NULL || hLine == NULL) return;
  __GFX_Draw_Line(Buffer_Frame, hLine->xPos_Start, hLine->yPos_Start, hLine->xPos_End,
                  hLine->yPos_End, hLine->pxColor);
}

void __GFX_Draw_Line(uint8_t* Buffer_Frame, uint8_t xPos_Start, uint8_t yPos_Start,
                     uint8_t xPos_End, uint8_t yPos_End, uint8_t pxColor) {
  trace_line(Buffer_Frame, xPos_Start, yPos_Start, xPos_End, yPos_End, pxColor);
}

void GFX_Draw_Triangle(uint8_t* Buffer_Frame, GFX_TriangleHandleTypeDef* hTriangle) {
  if (Buffer_Frame == NULL || hTriangle == NULL) return;
  __GFX_Draw_Triangle(Buffer_Frame, hTriangle->xPos1, hTriangle->yPos1, hTriangle->xPos2,
                      hTriangle->yPos2, hTriangle->xPos3, hTriangle->yPos3, hTriangle->pxColor);
}

void __GFX_Draw_Triangle(uint8_t* Buffer_Frame, uint8_t xPos1, uint8_t yPos1, uint8_t xPos2,
                         uint8_t yPos2, uint8_t xPos3, uint8_t yPos3, uint8_t pxColor) {
  __GFX_Draw_Line(Buffer_Frame, xPos1, yPos1, xPos2, yPos2, pxColor);
  __GFX_Draw_Line(Buffer_Frame, xPos2, yPos2, xPos3, yPos3, pxColor);
  __GFX_Draw_Line(Buffer_Frame, xPos3, yPos3, xPos1, yPos1, pxColor);
}

// The point of whole angle a on the circle, rounded to the nearest pixel. The precision is
// part of the result: the angle in double with pi as 3.14159, then product and sum in single
// precision (the build keeps the compiler from fusing them, so both CPUs agree).
// Angles of a first turn read their cosine and sine from a table made with the same angle,
// which on the chip saves two software sine evaluations (about 3,000 instructions) a point.
static void arc_point(int a, uint8_t radius, uint8_t xPos, uint8_t yPos, int* x, int* y) {
  float c, s;
  if (a >= 0 && a < GFX_ARC_TABLE_DEGREES) {
    c = gfx_arc_cos[a];
    s = gfx_arc_sin[a];
  } else {
    float theta = (float)((double)a * 3.14159 / 180.0);
    c = cosf(theta);
    s = sinf(theta);
  }
  *x = (int)roundf((float)radius * c + (float)xPos);
  *y = (int)roundf((float)radius * s + (float)yPos);
}

// Whether the offset (dx, dy) from the centre lies within the half-angle whose cosine is
// cos_half of the direction (mx, my); compared in squares to avoid a root.
static int in_sector(int dx, int dy, float mx, float my, float cos_half) {
  float dot = (float)dx * mx + (float)dy * my;
  float reach = (float)(dx * dx + dy * dy) * cos_half * cos_half;
  if (cos_half >= 0.0f) return dot >= 0.0f && dot * dot >= reach;
  return dot >= 0.0f || dot * dot <= reach;
}

// The filled sector: every pixel of the disc (x^2 + y^2 <= r^2 + r, the rounded radius) whose
// direction lies between the two angles, plus the two edges from the centre to the end points.
static void fill_sector(uint8_t* Buffer_Frame, const GFX_ArcHandleTypeDef* hArc) {
  int cx = hArc->xPos, cy = hArc->yPos, r = hArc->radius;
  int span = (int)hArc->endAngle - (int)hArc->startAngle;
  float mid = (float)(((double)hArc->startAngle + span / 2.0) * 3.14159 / 180.0);
  float cos_half = cosf((float)(span / 2.0 * 3.14159 / 180.0));
  float mx = cosf(mid), my = sinf(mid);
  int whole = span >= 360;
  for (int y = cy - r < 0 ? 0 : cy - r; y <= cy + r && y < (int)GFX_HEIGHT; ++y) {
    for (int x = cx - r < 0 ? 0 : cx - r; x <= cx + r && x < (int)GFX_WIDTH; ++x) {
      int dx = x - cx, dy = y - cy;
      int in_disc = dx * dx + dy * dy <= r * r + r;
      if (in_disc && (whole || in_sector(dx, dy, mx, my, cos_half))) {
        plot_clipped(Buffer_Frame, x, y, hArc->pxColor);
      }
    }
  }
  int x, y;
  arc_point(hArc->startAngle, hArc->radius, hArc->xPos, hArc->yPos, &x, &y);
  trace_line(Buffer_Frame, cx, cy, x, y, hArc->pxColor);
  arc_point(hArc->endAngle, hArc->radius, hArc->xPos, hArc->yPos, &x, &y);
  trace_line(Buffer_Frame, cx, cy, x, y, hArc->pxColor);
}

void GFX_Draw_Arc(uint8_t* Buffer_Frame, GFX_ArcHandleTypeDef* hArc) {
  if (Buffer_Frame == NULL || hArc == NULL) return;
  if (hArc->Filled != 0 && hArc->startAngle <= hArc->endAngle) fill_sector(Buffer_Frame, hArc);
  __GFX_Draw_Arc(Buffer_Frame, hArc->xPos, hArc->yPos, hArc->radius, hArc->startAngle,
                 hArc->endAngle, hArc->pxColor);
}

void __GFX_Draw_Arc(uint8_t* Buffer_Frame, uint8_t xPos, uint8_t yPos, uint8_t radius,
                    uint16_t startAngle, uint16_t endAngle, uint8_t pxColor) {
  for (int a = startAngle; a <= (int)endAngle; ++a) {
    int x, y;
    arc_point(a, radius, xPos, yPos, &x, &y);
    // Low 8 bits: a point just left of or above the panel becomes 128..255 and is dropped.
    GFX_Draw_Pixel(Buffer_Frame, (uint8_t)x, (uint8_t)y, pxColor);
  }
}

static void fill_area(uint8_t* Buffer_Frame, int x0, int y0, int width, int height,
                      uint8_t pxColor) {
  for (int x = x0; x < x0 + width; ++x) {
    for (int y = y0; y < y0 + height; ++y) plot_clipped(Buffer_Frame, x, y, pxColor);
  }
}

void GFX_Draw_Rectangle(uint8_t* Buffer_Frame, GFX_RectangleHandleTypeDef* hRectangle) {
  if (Buffer_Frame == NULL || hRectangle == NULL) return;
  if (hRectangle->Filled != 0) {
    __GFX_Draw_Rectangle_Filled(Buffer_Frame, hRectangle->xPos_Start, hRectangle->yPos_Start,
                                hRectangle->rectangle_Width, hRectangle->rectangle_Height,
                                hRectangle->pxColor);
  } else {
    __GFX_Draw_Rectangle(Buffer_Frame, hRectangle->xPos_Start, hRectangle->yPos_Start,
                         hRectangle->rectangle_Width, hRectangle->rectangle_Height,
                         hRectangle->pxColor);
  }
}

void __GFX_Draw_Rectangle(uint8_t* Buffer_Frame, uint8_t xPos_Start, uint8_t yPos_Start,
                          uint8_t rectangle_Width, uint8_t rectangle_Height, uint8_t pxColor) {
  if (rectangle_Width == 0 || rectangle_Height == 0) return;
  int x1 = xPos_Start + rectangle_Width - 1;
  int y1 = yPos_Start + rectangle_Height - 1;
  fill_area(Buffer_Frame, xPos_Start, yPos_Start, rectangle_Width, 1, pxColor);
  fill_area(Buffer_Frame, xPos_Start, y1, rectangle_Width, 1, pxColor);
  fill_area(Buffer_Frame, xPos_Start, yPos_Start, 1, rectangle_Height, pxColor);
  fill_area(Buffer_Frame, x1, yPos_Start, 1, rectangle_Height, pxColor);
}

void __GFX_Draw_Rectangle_Filled(uint8_t* Buffer_Frame, uint8_t xPos_Start, uint8_t yPos_Start,
                                 uint8_t rectangle_Width, uint8_t rectangle_Height,
                                 uint8_t pxColor) {
  fill_area(Buffer_Frame, xPos_Start, yPos_Start, rectangle_Width, rectangle_Height, pxColor);
}

static void circle_points(uint8_t* Buffer_Frame, int cx, int cy, int x, int y, uint8_t pxColor) {
  plot_clipped(Buffer_Frame, cx + x, cy + y, pxColor);
  plot_clipped(Buffer_Frame, cx - x, cy + y, pxColor);
  plot_clipped(Buffer_Frame, cx + x, cy - y, pxColor);
  plot_clipped(Buffer_Frame, cx - x, cy - y, pxColor);
  plot_clipped(Buffer_Frame, cx + y, cy + x, pxColor);
  plot_clipped(Buffer_Frame, cx - y, cy + x, pxColor);
  plot_clipped(Buffer_Frame, cx + y, cy - x, pxColor);
  plot_clipped(Buffer_Frame, cx - y, cy - x, pxColor);
}

// The four rows that a step of the walk touches, filled between its mirrored points.
static void circle_spans(uint8_t* Buffer_Frame, int cx, int cy, int x, int y, uint8_t pxColor) {
  fill_area(Buffer_Frame, cx - x, cy + y, 2 * x + 1, 1, pxColor);
  fill_area(Buffer_Frame, cx - x, cy - y, 2 * x + 1, 1, pxColor);
  fill_area(Buffer_Frame, cx - y, cy + x, 2 * y + 1, 1, pxColor);
  fill_area(Buffer_Frame, cx - y, cy - x, 2 * y + 1, 1, pxColor);
}

// Integer midpoint circle: walks one octant from (r, 0) to the diagonal and mirrors each step
// into the other seven, as points (outline) or as rows between them (filled).
static void walk_circle(uint8_t* Buffer_Frame, int cx, int cy, int r, uint8_t pxColor,
                        int filled) {
  int x = r, y = 0, err = 1 - r;
  while (x >= y) {
    if (filled) {
      circle_spans(Buffer_Frame, cx, cy, x, y, pxColor);
    } else {
      circle_points(Buffer_Frame, cx, cy, x, y, pxColor);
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

void GFX_Draw_Circle(uint8_t* Buffer_Frame, GFX_CircleHandleTypeDef* hCircle) {
  if (Buffer_Frame == NULL || hCircle == NULL) return;
  // Not through __GFX_Draw_Circle_Filled: its signed 8-bit centre cannot hold 128..255.
  walk_circle(Buffer_Frame, hCircle->xPos, hCircle->yPos, hCircle->circle_Radius,
              hCircle->pxColor, hCircle->Filled != 0);
}

void __GFX_Draw_Circle(uint8_t* Buffer_Frame, uint8_t xPos, uint8_t yPos, uint8_t circle_Radius,
                       uint8_t pxColor) {
  walk_circle(Buffer_Frame, xPos, yPos, circle_Radius, pxColor, 0);
}

void __GFX_Draw_Circle_Filled(uint8_t* Buffer_Frame, int8_t xPos, int8_t yPos,
                              int8_t circle_Radius, uint8_t pxColor) {
  if (circle_Radius < 0) return;
  walk_circle(Buffer_Frame, xPos, yPos, circle_Radius, pxColor, 1);
}

/* ---- Text -------------------------------------------------------------------------------- */

/* The table holds codes 0x20 to 0xFF, one 11-byte record each: the advance width, then the
 * glyph's rows 1 to 10, bit 7 the leftmost column. */
#define FONT_FIRST_CODE 0x20u
#define FONT_RECORD_SIZE 11u
#define FONT_ROWS 10u
/* A character writes up to 9 columns: a width-8 glyph and its background column. Narrower
 * glyphs (width 6 or less) clear their row up to that column. */
#define FONT_CELL_LAST_COLUMN 8u

uint8_t chSpacing = 0;

/* Draws glyph `code` with every font pixel as a scale x scale block; glyph row y lands on
 * screen rows yPos + scale * y onwards. Coordinates wrap at 256 like the pen does, and
 * GFX_Draw_Pixel drops what lies off the panel. */
static void draw_glyph(uint8_t* Buffer_Frame, uint8_t xPos, uint8_t yPos, uint8_t code,
                       uint8_t Inversion, uint8_t scale) {
  if (Buffer_Frame == NULL || code < FONT_FIRST_CODE) return;
  const uint8_t pxChView = (Inversion & 1u) ? 0u : 1u;
  const uint8_t pxBkView = (Inversion & 1u) ? 1u : 0u;
  const unsigned char* glyph = &font_tahoma_8[FONT_RECORD_SIZE * (code - FONT_FIRST_CODE)];
  const uint8_t chWidth = (uint8_t)(glyph[0] + 1u);
  chSpacing = (uint8_t)(scale * glyph[0] + 1u);
  for (uint8_t y = 1; y <= FONT_ROWS; ++y) {
    const uint8_t bits = glyph[y];
    for (uint8_t dy = 0; dy < scale; ++dy) {
      const uint8_t row = (uint8_t)(yPos + scale * y + dy);
      for (uint8_t x = 0; x <= FONT_CELL_LAST_COLUMN; ++x) {
        uint8_t px;
        if (x < chWidth) {
          px = (x < 8u && (bits & (0x80u >> x)) != 0) ? pxChView : pxBkView;
        } else if (chWidth <= FONT_CELL_LAST_COLUMN - 1u) {
          px = 0; /* trailing columns of a narrow glyph are dark, inverted or not */
        } else {
          break;
        }
        for (uint8_t dx = 0; dx < scale; ++dx) {
          GFX_Draw_Pixel(Buffer_Frame, (uint8_t)(xPos + scale * x + dx), row, px);
        }
      }
    }
  }
}

void GFX_Draw_Char_1_Byte(uint8_t* Buffer_Frame, uint8_t xPos, uint8_t yPos, char Symbol,
                          uint8_t Inversion) {
  /* Through unsigned char: codes 0x80 to 0xFF are letters even where plain char is signed. */
  draw_glyph(Buffer_Frame, xPos, yPos, (uint8_t)(unsigned char)Symbol, Inversion, 1);
}

void GFX_Draw_Char_2_Byte(uint8_t* Buffer_Frame, uint8_t xPos, uint8_t yPos, uint8_t Symbol,
                          uint8_t Inversion) {
  draw_glyph(Buffer_Frame, xPos, yPos, Symbol, Inversion, 2);
}

void GFX_Output_String(uint8_t* Buffer_Frame, uint8_t xPos, uint8_t yPos, char* String,
                       uint8_t setChSpacing, uint8_t Inversion) {
  if (Buffer_Frame == NULL || String == NULL) return;
  for (const char* p = String; *p != '\0'; ++p) {
    GFX_Draw_Char_1_Byte(Buffer_Frame, xPos, yPos, *p, Inversion);
    /* A code below 0x20 draws nothing, but the pen still moves by the last cell. */
    xPos = (uint8_t)(xPos + chSpacing + setChSpacing - 1u);
  }
}
