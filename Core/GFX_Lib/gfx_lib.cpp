// Graphics library: pixels, inversion, text, lines, triangles, rectangles, circles (the arc's
// points are in gfx_arc.cpp).
//
// The results are those of drawing pixel by pixel through GFX_Draw_Pixel; the work is done a
// byte or a word at a time wherever the pixels allow: a page byte holds eight rows of a column,
// a word four columns of a page row. Clears, inversions and horizontal runs go by words,
// vertical runs and glyph columns by bytes.
#include "gfx_lib.h"

#include <string.h>

#include "font_tahoma_8_prop.h"
#include "gfx_arc.h"

namespace {

// Four bytes of the frame buffer as one access; the buffer is a byte array, so the word type
// may alias it.
typedef uint32_t __attribute__((may_alias)) FrameWord;

constexpr uint32_t kPages = GFX_HEIGHT / 8u;

bool word_aligned(const uint8_t* p) { return (reinterpret_cast<uintptr_t>(p) & 3u) == 0; }

// Bytes [0, n) of `p` set to 0, by words where the address allows, four words a round.
void clear_bytes(uint8_t* p, uint32_t n) {
  for (; n > 0 && !word_aligned(p); --n) *p++ = 0u;
  FrameWord* w = reinterpret_cast<FrameWord*>(p);
  for (; n >= 16; n -= 16, w += 4) {
    w[0] = 0u;
    w[1] = 0u;
    w[2] = 0u;
    w[3] = 0u;
  }
  for (; n >= 4; n -= 4) *w++ = 0u;
  p = reinterpret_cast<uint8_t*>(w);
  for (; n > 0; --n) *p++ = 0u;
}

// The whole buffer complemented, four words a round (bytes where it is not word-aligned).
void complement_buffer(uint8_t* p) {
  if (!word_aligned(p)) {
    for (uint32_t i = 0; i < GFX_BUFFER_SIZE; ++i) p[i] = static_cast<uint8_t>(~p[i]);
    return;
  }
  FrameWord* w = reinterpret_cast<FrameWord*>(p);
  for (uint32_t i = 0; i < GFX_BUFFER_SIZE / 4u; i += 4, w += 4) {
    w[0] = ~w[0];
    w[1] = ~w[1];
    w[2] = ~w[2];
    w[3] = ~w[3];
  }
}

// Columns [from, to] of one page row, byte mask `mask`, set or cleared; four columns a word.
void page_run(uint8_t* page, uint32_t from, uint32_t to, uint8_t mask, bool set) {
  uint8_t* p = page + from;
  uint32_t n = to - from + 1u;
  for (; n > 0 && !word_aligned(p); --n, ++p) *p = set ? (*p | mask) : (*p & ~mask);
  const uint32_t mask4 = mask * 0x01010101u;
  FrameWord* w = reinterpret_cast<FrameWord*>(p);
  for (; n >= 4; n -= 4, ++w) *w = set ? (*w | mask4) : (*w & ~mask4);
  p = reinterpret_cast<uint8_t*>(w);
  for (; n > 0; --n, ++p) *p = set ? (*p | mask) : (*p & ~mask);
}

// One pixel on the panel (no bounds test).
[[gnu::always_inline]] inline void put_pixel(uint8_t* Buffer_Frame, uint32_t x, uint32_t y, uint8_t pxColor) {
  uint8_t* b = &Buffer_Frame[x + GFX_WIDTH * (y / 8u)];
  const uint8_t mask = static_cast<uint8_t>(1u << (y % 8u));
  *b = pxColor != 0 ? (*b | mask) : (*b & ~mask);
}

}  // namespace

extern "C" {

/* ---- Frame buffer and pixels ------------------------------------------------------------- */

void GFX_Clean_Buffer_Frame(uint8_t* Buffer_Frame, uint32_t Buffer_Frame_Size) {
  if (Buffer_Frame == nullptr) return;
  clear_bytes(Buffer_Frame, Buffer_Frame_Size);
}

void GFX_Draw_Pixel(uint8_t* Buffer_Frame, uint8_t xPos, uint8_t yPos, uint8_t pxColor) {
  if (Buffer_Frame == nullptr) return;
  if (xPos >= GFX_WIDTH || yPos >= GFX_HEIGHT) return;
  put_pixel(Buffer_Frame, xPos, yPos, pxColor);
}

void GFX_Invertion_Area(uint8_t* Buffer_Frame, uint16_t xPos_Start, uint16_t yPos_Start,
                        uint16_t width, uint16_t height) {
  if (Buffer_Frame == nullptr) return;
  // Sums in 32 bits: a start near 65535 must not wrap round into an accepted area.
  const uint32_t xEnd = static_cast<uint32_t>(xPos_Start) + width;
  const uint32_t yEnd = static_cast<uint32_t>(yPos_Start) + height;
  if (xEnd > GFX_WIDTH || yEnd > GFX_HEIGHT || width == 0 || height == 0) return;
  // The rows as a 32-bit mask, then one byte of it per page and column.
  const uint32_t rows = (0xFFFFFFFFu >> (32u - height)) << yPos_Start;
  for (uint32_t page = 0; page < kPages; ++page) {
    const uint8_t mask = static_cast<uint8_t>(rows >> (8u * page));
    if (mask == 0) continue;
    uint8_t* b = Buffer_Frame + GFX_WIDTH * page;
    for (uint32_t x = xPos_Start; x < xEnd; ++x) b[x] ^= mask;
  }
}

void GFX_Invertion_Display(uint8_t* Buffer_Frame) {
  if (Buffer_Frame == nullptr) return;
  complement_buffer(Buffer_Frame);
}

}  // extern "C"

/* ---- Lines, triangles, arcs, rectangles, circles ----------------------------------------- */

namespace {

// Shapes whose coordinates can leave the 0..255 range (rectangles, circles, filled arcs) plot
// through here, so that a point past an edge is dropped instead of wrapping round to the
// opposite side when cut to 8 bits.
[[gnu::always_inline]] inline void plot_clipped(uint8_t* Buffer_Frame, int x, int y,
                                                uint8_t pxColor) {
  if (x < 0 || x >= static_cast<int>(GFX_WIDTH) || y < 0 || y >= static_cast<int>(GFX_HEIGHT)) {
    return;
  }
  put_pixel(Buffer_Frame, static_cast<uint32_t>(x), static_cast<uint32_t>(y), pxColor);
}

// Row y from column x0 to x1 (either order), the part on the panel.
void row_run(uint8_t* Buffer_Frame, int x0, int x1, int y, uint8_t pxColor) {
  if (x0 > x1) {
    const int t = x0;
    x0 = x1;
    x1 = t;
  }
  if (y < 0 || y >= static_cast<int>(GFX_HEIGHT) || x1 < 0 || x0 >= static_cast<int>(GFX_WIDTH)) {
    return;
  }
  if (x0 < 0) x0 = 0;
  if (x1 >= static_cast<int>(GFX_WIDTH)) x1 = GFX_WIDTH - 1;
  page_run(Buffer_Frame + GFX_WIDTH * (static_cast<uint32_t>(y) / 8u), static_cast<uint32_t>(x0),
           static_cast<uint32_t>(x1), static_cast<uint8_t>(1u << (y % 8)), pxColor != 0);
}

// Column x from row y0 to y1 (either order), the part on the panel: a byte per page.
void column_run(uint8_t* Buffer_Frame, int x, int y0, int y1, uint8_t pxColor) {
  if (y0 > y1) {
    const int t = y0;
    y0 = y1;
    y1 = t;
  }
  if (x < 0 || x >= static_cast<int>(GFX_WIDTH) || y1 < 0 || y0 >= static_cast<int>(GFX_HEIGHT)) {
    return;
  }
  if (y0 < 0) y0 = 0;
  if (y1 >= static_cast<int>(GFX_HEIGHT)) y1 = GFX_HEIGHT - 1;
  // Rows y0..y1 as a 32-bit mask.
  const uint32_t rows = (0xFFFFFFFFu >> (31 - (y1 - y0))) << y0;
  uint8_t* b = Buffer_Frame + x;
  for (uint32_t page = static_cast<uint32_t>(y0) / 8u; page <= static_cast<uint32_t>(y1) / 8u;
       ++page) {
    const uint8_t mask = static_cast<uint8_t>(rows >> (8u * page));
    uint8_t* p = b + GFX_WIDTH * page;
    *p = pxColor != 0 ? (*p | mask) : (*p & ~mask);
  }
}

// Integer error-term stepping from (x0, y0) to (x1, y1), both ends drawn. The tests are strict,
// so where the error term ties the pixels depend on the direction of travel. A line along a row
// or a column is all the pixels between its ends and is drawn as a run.
void trace_line(uint8_t* Buffer_Frame, int x0, int y0, int x1, int y1, uint8_t pxColor) {
  if (Buffer_Frame == nullptr) return;
  if (y0 == y1) {
    row_run(Buffer_Frame, x0, x1, y0, pxColor);
    return;
  }
  if (x0 == x1) {
    column_run(Buffer_Frame, x0, y0, y1, pxColor);
    return;
  }
  const int dx = x1 > x0 ? x1 - x0 : x0 - x1;
  const int dy = y1 > y0 ? y1 - y0 : y0 - y1;
  const int sx = x0 < x1 ? 1 : -1;
  const int sy = y0 < y1 ? 1 : -1;
  int err = dx - dy;
  int x = x0, y = y0;
  for (;;) {
    plot_clipped(Buffer_Frame, x, y, pxColor);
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

// The cross product of the direction (c, s) and the offset (dx, dy): |offset| times the sine of
// the angle from the direction to the offset, so not negative when the offset lies within half
// a turn after the direction (angles grow from +x towards +y, as the arc's do). Only single
// precision products and a difference, which both CPUs round alike (IEEE 754; the chip's
// software floating point included), so the sector has the same pixels on both.
float turn_from(float c, float s, int dx, int dy) {
  return c * static_cast<float>(dy) - s * static_cast<float>(dx);
}

// The arc's point of whole angle a, as __GFX_Draw_Arc rounds it (before the cut to 8 bits).
void arc_point(uint16_t a, const GFX_ArcHandleTypeDef* hArc, int* x, int* y) {
  float c, s;
  GFX_Arc_Direction(a, &c, &s);
  *x = GFX_Arc_Coordinate(c, hArc->radius, hArc->xPos);
  *y = GFX_Arc_Coordinate(s, hArc->radius, hArc->yPos);
}

// The filled sector: every pixel of the disc (x^2 + y^2 <= r^2 + r, the rounded radius) whose
// direction lies between the two angles, plus the two edges from the centre to the end points.
// The directions are the arc's own, correctly rounded cosines and sines of the two whole angles
// (GFX_Arc_Direction), never the C library's, so the chip and the PC light the same pixels.
void fill_sector(uint8_t* Buffer_Frame, const GFX_ArcHandleTypeDef* hArc) {
  int cx = hArc->xPos, cy = hArc->yPos, r = hArc->radius;
  int span = static_cast<int>(hArc->endAngle) - static_cast<int>(hArc->startAngle);
  int whole = span >= 360;  // span >= 0: GFX_Draw_Arc checks the order
  int turn = span % 360;
  float sc, ss, ec, es;
  GFX_Arc_Direction(hArc->startAngle, &sc, &ss);
  GFX_Arc_Direction(hArc->endAngle, &ec, &es);
  for (int y = cy - r < 0 ? 0 : cy - r; y <= cy + r && y < static_cast<int>(GFX_HEIGHT); ++y) {
    for (int x = cx - r < 0 ? 0 : cx - r; x <= cx + r && x < static_cast<int>(GFX_WIDTH); ++x) {
      int dx = x - cx, dy = y - cy;
      if (dx * dx + dy * dy > r * r + r) continue;
      int inside = whole;
      if (!inside) {
        // After the start and before the end, each within half a turn; a sector wider than
        // half a turn is everything but the narrower one from the end round to the start.
        int after_start = turn_from(sc, ss, dx, dy) >= 0.0f;
        int before_end = turn_from(ec, es, dx, dy) <= 0.0f;
        if (turn > 180) {
          inside = after_start || before_end;
        } else if (turn > 0) {
          inside = after_start && before_end;
        } else {
          // No width: the ray from the centre through the start, which its edge draws below.
          inside = dx == 0 && dy == 0;
        }
      }
      if (inside) plot_clipped(Buffer_Frame, x, y, hArc->pxColor);
    }
  }
  int x, y;
  arc_point(hArc->startAngle, hArc, &x, &y);
  trace_line(Buffer_Frame, cx, cy, x, y, hArc->pxColor);
  arc_point(hArc->endAngle, hArc, &x, &y);
  trace_line(Buffer_Frame, cx, cy, x, y, hArc->pxColor);
}

void fill_area(uint8_t* Buffer_Frame, int x0, int y0, int width, int height, uint8_t pxColor) {
  for (int y = y0; y < y0 + height; ++y) row_run(Buffer_Frame, x0, x0 + width - 1, y, pxColor);
}

void circle_points(uint8_t* Buffer_Frame, int cx, int cy, int x, int y, uint8_t pxColor) {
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
void circle_spans(uint8_t* Buffer_Frame, int cx, int cy, int x, int y, uint8_t pxColor) {
  row_run(Buffer_Frame, cx - x, cx + x, cy + y, pxColor);
  row_run(Buffer_Frame, cx - x, cx + x, cy - y, pxColor);
  row_run(Buffer_Frame, cx - y, cx + y, cy + x, pxColor);
  row_run(Buffer_Frame, cx - y, cx + y, cy - x, pxColor);
}

// Integer midpoint circle: walks one octant from (r, 0) to the diagonal and mirrors each step
// into the other seven, as points (outline) or as rows between them (filled).
void walk_circle(uint8_t* Buffer_Frame, int cx, int cy, int r, uint8_t pxColor, int filled) {
  if (Buffer_Frame == nullptr) return;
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

}  // namespace

extern "C" {

void GFX_Draw_Line(uint8_t* Buffer_Frame, GFX_LineHandleTypeDef* hLine) {
  if (Buffer_Frame == nullptr || hLine == nullptr) return;
  __GFX_Draw_Line(Buffer_Frame, hLine->xPos_Start, hLine->yPos_Start, hLine->xPos_End,
                  hLine->yPos_End, hLine->pxColor);
}

void __GFX_Draw_Line(uint8_t* Buffer_Frame, uint8_t xPos_Start, uint8_t yPos_Start,
                     uint8_t xPos_End, uint8_t yPos_End, uint8_t pxColor) {
  trace_line(Buffer_Frame, xPos_Start, yPos_Start, xPos_End, yPos_End, pxColor);
}

void GFX_Draw_Triangle(uint8_t* Buffer_Frame, GFX_TriangleHandleTypeDef* hTriangle) {
  if (Buffer_Frame == nullptr || hTriangle == nullptr) return;
  __GFX_Draw_Triangle(Buffer_Frame, hTriangle->xPos1, hTriangle->yPos1, hTriangle->xPos2,
                      hTriangle->yPos2, hTriangle->xPos3, hTriangle->yPos3, hTriangle->pxColor);
}

void __GFX_Draw_Triangle(uint8_t* Buffer_Frame, uint8_t xPos1, uint8_t yPos1, uint8_t xPos2,
                         uint8_t yPos2, uint8_t xPos3, uint8_t yPos3, uint8_t pxColor) {
  __GFX_Draw_Line(Buffer_Frame, xPos1, yPos1, xPos2, yPos2, pxColor);
  __GFX_Draw_Line(Buffer_Frame, xPos2, yPos2, xPos3, yPos3, pxColor);
  __GFX_Draw_Line(Buffer_Frame, xPos3, yPos3, xPos1, yPos1, pxColor);
}

void GFX_Draw_Arc(uint8_t* Buffer_Frame, GFX_ArcHandleTypeDef* hArc) {
  if (Buffer_Frame == nullptr || hArc == nullptr) return;
  if (hArc->Filled != 0 && hArc->startAngle <= hArc->endAngle) fill_sector(Buffer_Frame, hArc);
  __GFX_Draw_Arc(Buffer_Frame, hArc->xPos, hArc->yPos, hArc->radius, hArc->startAngle,
                 hArc->endAngle, hArc->pxColor);
}

void GFX_Draw_Rectangle(uint8_t* Buffer_Frame, GFX_RectangleHandleTypeDef* hRectangle) {
  if (Buffer_Frame == nullptr || hRectangle == nullptr) return;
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
  if (Buffer_Frame == nullptr || rectangle_Width == 0 || rectangle_Height == 0) return;
  const int x1 = xPos_Start + rectangle_Width - 1;
  const int y1 = yPos_Start + rectangle_Height - 1;
  row_run(Buffer_Frame, xPos_Start, x1, yPos_Start, pxColor);
  row_run(Buffer_Frame, xPos_Start, x1, y1, pxColor);
  column_run(Buffer_Frame, xPos_Start, yPos_Start, y1, pxColor);
  column_run(Buffer_Frame, x1, yPos_Start, y1, pxColor);
}

void __GFX_Draw_Rectangle_Filled(uint8_t* Buffer_Frame, uint8_t xPos_Start, uint8_t yPos_Start,
                                 uint8_t rectangle_Width, uint8_t rectangle_Height,
                                 uint8_t pxColor) {
  if (Buffer_Frame == nullptr || rectangle_Width == 0) return;
  fill_area(Buffer_Frame, xPos_Start, yPos_Start, rectangle_Width, rectangle_Height, pxColor);
}

void GFX_Draw_Circle(uint8_t* Buffer_Frame, GFX_CircleHandleTypeDef* hCircle) {
  if (Buffer_Frame == nullptr || hCircle == nullptr) return;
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

}  // extern "C"

/* ---- Text -------------------------------------------------------------------------------- */

namespace {

/* The table holds codes 0x20 to 0xFF, one 11-byte record each: the advance width, then the
 * glyph's rows 1 to 10, bit 7 the leftmost column. */
constexpr uint32_t kFontFirstCode = 0x20u;
constexpr uint32_t kFontRecordSize = 11u;
constexpr uint32_t kFontRows = 10u;
/* A character writes up to 9 columns: a width-8 glyph and its background column. Narrower
 * glyphs (width 6 or less) clear their row up to that column. */
constexpr uint32_t kCellLastColumn = 8u;
/* A glyph is written a column at a time where its cell lies on the panel: its ten rows
 * (yPos < 22) and its nine columns (xPos < 120). */
constexpr uint32_t kColumnsFitAbove = GFX_HEIGHT - kFontRows;
constexpr uint32_t kCellFitsLeftOf = GFX_WIDTH - kCellLastColumn;

const unsigned char* glyph_record(uint8_t code) {
  return &font_tahoma_8[kFontRecordSize * (code - kFontFirstCode)];
}

// Four bytes from p, the first in the low byte (one unaligned load on both CPUs).
[[gnu::always_inline]] inline uint32_t load_le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Four page bytes of four neighbouring columns, at any address.
typedef uint32_t __attribute__((may_alias, aligned(1))) ColumnWord;

// Eight rows of a glyph, `rows` (row k in byte k, bit 7 its column 0), turned into the page
// bytes of its eight columns (column j in byte j of the pair of words, bit k its row k): an
// 8 x 8 bit block transposed by swapping 1 x 1, 2 x 2 and 4 x 4 sub-blocks.
[[gnu::always_inline]] inline void page_bytes(const uint8_t* rows, uint32_t* left,
                                              uint32_t* right) {
  uint32_t x = load_le32(rows + 4), y = load_le32(rows);  // row 7 in the top byte of x
  uint32_t t = (x ^ (x >> 7)) & 0x00AA00AAu;
  x = x ^ t ^ (t << 7);
  t = (y ^ (y >> 7)) & 0x00AA00AAu;
  y = y ^ t ^ (t << 7);
  t = (x ^ (x >> 14)) & 0x0000CCCCu;
  x = x ^ t ^ (t << 14);
  t = (y ^ (y >> 14)) & 0x0000CCCCu;
  y = y ^ t ^ (t << 14);
  t = (x & 0xF0F0F0F0u) | ((y >> 4) & 0x0F0F0F0Fu);
  y = ((x << 4) & 0xF0F0F0F0u) | (y & 0x0F0F0F0Fu);
  // Column j is now byte 3 - j of t (j < 4) or of y.
  *left = __builtin_bswap32(t);
  *right = __builtin_bswap32(y);
}

// Bytes below n of a word set, the rest clear (n up to 4 counts).
uint32_t low_bytes(uint32_t n) { return n >= 4u ? 0xFFFFFFFFu : (1u << (8u * n)) - 1u; }

// A glyph whose cell lies on the panel, by page bytes: its ten rows cover two bytes of each
// column (three when they start on a page's last row), and four columns of a page are one
// word. Each byte is written once, under the mask of the cell's rows. The page bytes come from
// the glyph rows shifted to the page boundaries and transposed.
void draw_glyph_columns(uint8_t* Buffer_Frame, uint8_t xPos, uint8_t yPos,
                        const unsigned char* glyph, uint8_t Inversion) {
  const uint8_t chWidth = static_cast<uint8_t>(glyph[0] + 1u);
  const uint32_t first_row = yPos + 1u;
  const uint32_t offset = first_row % 8u;  // of glyph row 1 in its page
  // Glyph rows 1 to 10 at bytes 8 to 17, zeros around them: the eight rows of the cell's page
  // n start at byte 8 + 8n - offset.
  uint32_t window[7];
  window[0] = window[1] = window[5] = window[6] = 0u;
  window[2] = load_le32(glyph + 1);
  window[3] = load_le32(glyph + 5);
  window[4] = static_cast<uint32_t>(glyph[9]) | (static_cast<uint32_t>(glyph[10]) << 8);
  const uint8_t* rows = reinterpret_cast<const uint8_t*>(window) + 8u - offset;
  const uint32_t band = 0x3FFu << offset;  // the cell's rows, from its first page on
  const uint32_t pages = (band >> 16) != 0u ? 3u : 2u;
  // Columns below chWidth show the glyph (inverted or not); the trailing columns of a narrow
  // glyph are dark either way. Columns 0 to 8 are written, but a width-7 glyph ends with its
  // cell at column 7.
  const uint32_t shown_left = low_bytes(chWidth);
  const uint32_t shown_right = chWidth > 4u ? low_bytes(chWidth - 4u) : 0u;
  const bool ninth = chWidth != kCellLastColumn;
  const bool ninth_shown = chWidth > kCellLastColumn;
  const bool inverted = (Inversion & 1u) != 0;
  uint8_t* column = Buffer_Frame + GFX_WIDTH * (first_row / 8u) + xPos;
  for (uint32_t page = 0; page < pages; ++page, rows += 8, column += GFX_WIDTH) {
    const uint8_t mask = static_cast<uint8_t>(band >> (8u * page));
    const uint8_t flip = inverted ? mask : 0u;
    const uint32_t mask4 = mask * 0x01010101u, flip4 = flip * 0x01010101u;
    uint32_t left, right;
    page_bytes(rows, &left, &right);
    ColumnWord* w = reinterpret_cast<ColumnWord*>(column);
    w[0] = (w[0] & ~mask4) | ((left ^ flip4) & shown_left);
    w[1] = (w[1] & ~mask4) | ((right ^ flip4) & shown_right);
    if (ninth) column[8] = static_cast<uint8_t>((column[8] & ~mask) | (ninth_shown ? flip : 0u));
  }
}

/* Draws glyph `code` with every font pixel as a scale x scale block; glyph row y lands on
 * screen rows yPos + scale * y onwards. Coordinates wrap at 256 like the pen does, and
 * GFX_Draw_Pixel drops what lies off the panel. */
void draw_glyph_pixels(uint8_t* Buffer_Frame, uint8_t xPos, uint8_t yPos,
                       const unsigned char* glyph, uint8_t Inversion, uint8_t scale) {
  const uint8_t pxChView = (Inversion & 1u) ? 0u : 1u;
  const uint8_t pxBkView = (Inversion & 1u) ? 1u : 0u;
  const uint8_t chWidth = static_cast<uint8_t>(glyph[0] + 1u);
  for (uint8_t y = 1; y <= kFontRows; ++y) {
    const uint8_t bits = glyph[y];
    for (uint8_t dy = 0; dy < scale; ++dy) {
      const uint8_t row = static_cast<uint8_t>(yPos + scale * y + dy);
      for (uint8_t x = 0; x <= kCellLastColumn; ++x) {
        uint8_t px;
        if (x < chWidth) {
          px = (x < 8u && (bits & (0x80u >> x)) != 0) ? pxChView : pxBkView;
        } else if (chWidth <= kCellLastColumn - 1u) {
          px = 0; /* trailing columns of a narrow glyph are dark, inverted or not */
        } else {
          break;
        }
        for (uint8_t dx = 0; dx < scale; ++dx) {
          GFX_Draw_Pixel(Buffer_Frame, static_cast<uint8_t>(xPos + scale * x + dx), row, px);
        }
      }
    }
  }
}

void draw_glyph(uint8_t* Buffer_Frame, uint8_t xPos, uint8_t yPos, uint8_t code,
                uint8_t Inversion, uint8_t scale) {
  if (Buffer_Frame == nullptr || code < kFontFirstCode) return;
  const unsigned char* glyph = glyph_record(code);
  chSpacing = static_cast<uint8_t>(scale * glyph[0] + 1u);
  if (scale == 1u && yPos < kColumnsFitAbove && xPos < kCellFitsLeftOf) {
    draw_glyph_columns(Buffer_Frame, xPos, yPos, glyph, Inversion);
  } else {
    draw_glyph_pixels(Buffer_Frame, xPos, yPos, glyph, Inversion, scale);
  }
}

}  // namespace

extern "C" {

uint8_t chSpacing = 0;

void GFX_Draw_Char_1_Byte(uint8_t* Buffer_Frame, uint8_t xPos, uint8_t yPos, char Symbol,
                          uint8_t Inversion) {
  /* Through unsigned char: codes 0x80 to 0xFF are letters even where plain char is signed. */
  draw_glyph(Buffer_Frame, xPos, yPos, static_cast<uint8_t>(static_cast<unsigned char>(Symbol)),
             Inversion, 1);
}

void GFX_Draw_Char_2_Byte(uint8_t* Buffer_Frame, uint8_t xPos, uint8_t yPos, uint8_t Symbol,
                          uint8_t Inversion) {
  draw_glyph(Buffer_Frame, xPos, yPos, Symbol, Inversion, 2);
}

void GFX_Output_String(uint8_t* Buffer_Frame, uint8_t xPos, uint8_t yPos, char* String,
                       uint8_t setChSpacing, uint8_t Inversion) {
  if (Buffer_Frame == nullptr || String == nullptr) return;
  for (const char* p = String; *p != '\0'; ++p) {
    GFX_Draw_Char_1_Byte(Buffer_Frame, xPos, yPos, *p, Inversion);
    /* A code below 0x20 draws nothing, but the pen still moves by the last cell. */
    xPos = static_cast<uint8_t>(xPos + chSpacing + setChSpacing - 1u);
  }
}

}  // extern "C"
