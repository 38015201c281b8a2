// Rectangles and circles, outline and filled, with cutting at the panel's edges.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "frame_text.h"
#include "gfx_lib.h"

namespace {

using pelkin::test::Frame;
using pelkin::test::frame_from_pixels;
using pelkin::test::frame_from_text;
using pelkin::test::frame_pixel;
using pelkin::test::frame_text;
using pelkin::test::FrameBetween;
using pelkin::test::FramesEqual;
using pelkin::test::kFrameBytes;
using pelkin::test::kFrameHeight;
using pelkin::test::kFrameWidth;
using pelkin::test::lit_pixels;
using pelkin::test::Pixel;
using pelkin::test::set_frame_pixel;

// ---- Rectangles ----

TEST(GfxRectangle, OutlineAndFilledPictures) {
  Frame outline(kFrameBytes, 0), filled(kFrameBytes, 0);
  __GFX_Draw_Rectangle(outline.data(), 2, 1, 5, 3, 1);
  __GFX_Draw_Rectangle_Filled(filled.data(), 2, 1, 5, 3, 1);
  EXPECT_TRUE(FramesEqual(frame_from_text({"#####",
                                           "#...#",
                                           "#####"}, 2, 1), outline));
  EXPECT_TRUE(FramesEqual(frame_from_text({"#####",
                                           "#####",
                                           "#####"}, 2, 1), filled));
  Frame tall(kFrameBytes, 0);
  __GFX_Draw_Rectangle(tall.data(), 0, 0, 4, 5, 1);
  EXPECT_TRUE(FramesEqual(frame_from_text({"####",
                                           "#..#",
                                           "#..#",
                                           "#..#",
                                           "####"}), tall));
}

TEST(GfxRectangle, SmallAndCutRectangles) {
  struct Case {
    const char* name;
    uint8_t x, y, w, h;
    std::vector<Pixel> outline, filled;  // expected pixels of each form
  };
  const Case cases[] = {
      {"width 0", 5, 5, 0, 4, {}, {}},
      {"height 0", 5, 5, 4, 0, {}, {}},
      {"one pixel", 7, 3, 1, 1, {{7, 3}}, {{7, 3}}},
      {"one column", 7, 3, 1, 3, {{7, 3}, {7, 4}, {7, 5}}, {{7, 3}, {7, 4}, {7, 5}}},
      {"one row", 7, 3, 3, 1, {{7, 3}, {8, 3}, {9, 3}}, {{7, 3}, {8, 3}, {9, 3}}},
      {"2 x 2", 0, 0, 2, 2, {{0, 0}, {1, 0}, {0, 1}, {1, 1}}, {{0, 0}, {1, 0}, {0, 1}, {1, 1}}},
      {"past the bottom-right corner", 125, 30, 10, 10,
       {{125, 30}, {126, 30}, {127, 30}, {125, 31}},
       {{125, 30}, {126, 30}, {127, 30}, {125, 31}, {126, 31}, {127, 31}}},
      {"beyond column 255 nothing wraps round", 250, 0, 10, 4, {}, {}},
      {"beyond row 255 nothing wraps round", 0, 250, 4, 10, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Frame outline(kFrameBytes, 0), filled(kFrameBytes, 0);
    __GFX_Draw_Rectangle(outline.data(), c.x, c.y, c.w, c.h, 1);
    __GFX_Draw_Rectangle_Filled(filled.data(), c.x, c.y, c.w, c.h, 1);
    EXPECT_TRUE(FramesEqual(frame_from_pixels(c.outline), outline)) << "outline";
    EXPECT_TRUE(FramesEqual(frame_from_pixels(c.filled), filled)) << "filled";
  }
}

TEST(GfxRectangle, HandleFormFollowsFilled) {
  for (uint8_t filled : {0, 1, 7}) {
    SCOPED_TRACE(testing::Message() << "Filled " << +filled);
    GFX_RectangleHandleTypeDef h = {10, 4, 20, 9, 0, filled};
    const GFX_RectangleHandleTypeDef copy = h;
    Frame by_handle(kFrameBytes, 0xFF), by_values(kFrameBytes, 0xFF);
    GFX_Draw_Rectangle(by_handle.data(), &h);
    if (filled) {
      __GFX_Draw_Rectangle_Filled(by_values.data(), 10, 4, 20, 9, 0);
    } else {
      __GFX_Draw_Rectangle(by_values.data(), 10, 4, 20, 9, 0);
    }
    EXPECT_TRUE(FramesEqual(by_values, by_handle));
    EXPECT_EQ(0, std::memcmp(&copy, &h, sizeof h));
  }
}

// ---- Circles ----

Frame circle(uint8_t x, uint8_t y, uint8_t r) {
  Frame f(kFrameBytes, 0);
  __GFX_Draw_Circle(f.data(), x, y, r, 1);
  return f;
}

Frame disc(int8_t x, int8_t y, int8_t r) {
  Frame f(kFrameBytes, 0);
  __GFX_Draw_Circle_Filled(f.data(), x, y, r, 1);
  return f;
}

TEST(GfxCircle, SmallCirclePictures) {
  EXPECT_TRUE(FramesEqual(frame_from_pixels({{5, 5}}), circle(5, 5, 0)));
  EXPECT_TRUE(FramesEqual(frame_from_pixels({{5, 5}}), disc(5, 5, 0)));
  EXPECT_TRUE(FramesEqual(frame_from_text({".#.",
                                           "#.#",
                                           ".#."}, 4, 4), circle(5, 5, 1)));
  EXPECT_TRUE(FramesEqual(frame_from_text({"..###..",
                                           ".#...#.",
                                           "#.....#",
                                           "#.....#",
                                           "#.....#",
                                           ".#...#.",
                                           "..###.."}, 2, 2), circle(5, 5, 3)));
  EXPECT_TRUE(FramesEqual(frame_from_text({"..###..",
                                           ".#####.",
                                           "#######",
                                           "#######",
                                           "#######",
                                           ".#####.",
                                           "..###.."}, 2, 2), disc(5, 5, 3)));
}

// Every outline pixel lies within half a pixel of the true circle, the outline is symmetric
// about both axes and the diagonals, and the disc fills each row between the outline's ends.
TEST(GfxCircle, OutlineFollowsTheCircleAndTheDiscFillsIt) {
  for (int r = 1; r <= 15; ++r) {
    SCOPED_TRACE(testing::Message() << "radius " << r);
    const Frame o = circle(64, 16, static_cast<uint8_t>(r));
    const Frame d = disc(64, 16, static_cast<int8_t>(r));
    for (const Pixel& p : lit_pixels(o.data())) {
      const int dx = p.x - 64, dy = p.y - 16;
      EXPECT_LE(std::abs(std::hypot(dx, dy) - r), 0.5)
          << p << "\n" << frame_text(o.data(), 40, 0, 48, 32);
      const Pixel mirrors[] = {{64 - dx, 16 + dy}, {64 + dx, 16 - dy}, {64 + dy, 16 + dx}};
      for (const Pixel& m : mirrors)
        EXPECT_TRUE(frame_pixel(o.data(), m.x, m.y))
            << "mirror of " << p << " missing\n" << frame_text(o.data(), 40, 0, 48, 32);
    }
    Frame expected(kFrameBytes, 0);
    for (int y = 0; y < kFrameHeight; ++y) {
      int lo = INT_MAX, hi = INT_MIN;
      for (int x = 0; x < kFrameWidth; ++x)
        if (frame_pixel(o.data(), x, y)) lo = std::min(lo, x), hi = std::max(hi, x);
      for (int x = lo; x <= hi; ++x) set_frame_pixel(expected.data(), x, y, true);
    }
    EXPECT_TRUE(FramesEqual(expected, d));
  }
}

// A disc whose centre lies left of or above the panel shows exactly the matching part of the
// same disc drawn whole in the middle of the panel.
TEST(GfxCircle, DiscIsCutAtTheLeftAndTopEdges) {
  struct Case {
    int8_t x, y, r;
  };
  constexpr Case cases[] = {{-5, -7, 12}, {-12, 10, 14}, {10, -14, 15}, {0, 0, 15},
                            {-15, 16, 15}, {-16, -16, 15}, {-3, 31, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "centre (" << +c.x << ", " << +c.y << ") radius " << +c.r);
    const Frame whole = disc(64, 16, c.r);
    const int shift_x = 64 - c.x, shift_y = 16 - c.y;
    Frame expected(kFrameBytes, 0);
    for (const Pixel& p : lit_pixels(whole.data()))
      set_frame_pixel(expected.data(), p.x - shift_x, p.y - shift_y, true);
    EXPECT_TRUE(FramesEqual(expected, disc(c.x, c.y, c.r)));
  }
}

// Large discs, with the centre far off the panel: the pixels well inside are lit, those
// beyond the rim dark.
TEST(GfxCircle, LargeDiscsKeepTheirShape) {
  struct Case {
    int8_t x, y, r;
  };
  constexpr Case cases[] = {{-128, -128, 127}, {-100, -100, 127}, {127, 127, 127},
                            {-128, 16, 127},   {127, -128, 127},  {60, 16, 127}, {-20, 40, 30}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "centre (" << +c.x << ", " << +c.y << ") radius " << +c.r);
    Frame inside(kFrameBytes, 0), reach(kFrameBytes, 0);
    for (int y = 0; y < kFrameHeight; ++y)
      for (int x = 0; x < kFrameWidth; ++x) {
        const double dist = std::hypot(x - c.x, y - c.y);
        set_frame_pixel(inside.data(), x, y, dist <= c.r - 0.5);
        set_frame_pixel(reach.data(), x, y, dist < c.r + 0.5);
      }
    EXPECT_TRUE(FrameBetween(inside, disc(c.x, c.y, c.r), reach));
  }
  EXPECT_TRUE(FramesEqual(Frame(kFrameBytes, 0), disc(20, 10, -1)));
  EXPECT_TRUE(FramesEqual(Frame(kFrameBytes, 0), disc(20, 10, -128)));
}

TEST(GfxCircle, OutlineIsCutAtEveryEdgeWithoutWrapping) {
  // Centre near the right edge: what lies past column 127 must not reappear at column 0.
  const Frame right = circle(125, 16, 10);
  for (const Pixel& p : lit_pixels(right.data())) EXPECT_GE(p.x, 115) << p;
  // Centre near the bottom-right end of the 8-bit range: nothing lands on the panel.
  EXPECT_TRUE(FramesEqual(Frame(kFrameBytes, 0), circle(250, 250, 10)));
  EXPECT_TRUE(FramesEqual(Frame(kFrameBytes, 0), circle(200, 16, 60)));
  // Centre on the left edge: the right half of the same circle drawn whole.
  Frame right_half(kFrameBytes, 0);
  for (const Pixel& p : lit_pixels(circle(64, 16, 5).data()))
    if (p.x >= 64) set_frame_pixel(right_half.data(), p.x - 64, p.y, true);
  EXPECT_TRUE(FramesEqual(right_half, circle(0, 16, 5)));
}

TEST(GfxCircle, HandleFormFollowsFilled) {
  for (uint8_t filled : {0, 1, 9}) {
    SCOPED_TRACE(testing::Message() << "Filled " << +filled);
    GFX_CircleHandleTypeDef h = {30, 16, 11, 1, filled};
    const GFX_CircleHandleTypeDef copy = h;
    Frame f(kFrameBytes, 0);
    GFX_Draw_Circle(f.data(), &h);
    EXPECT_TRUE(FramesEqual(filled ? disc(30, 16, 11) : circle(30, 16, 11), f));
    EXPECT_EQ(0, std::memcmp(&copy, &h, sizeof h));
  }
  // A filled record takes the full unsigned centre: column 130 lies just right of the panel.
  GFX_CircleHandleTypeDef h = {130, 16, 5, 1, 1};
  Frame f(kFrameBytes, 0);
  GFX_Draw_Circle(f.data(), &h);
  Frame expected(kFrameBytes, 0);
  for (const Pixel& p : lit_pixels(disc(64, 16, 5).data()))
    set_frame_pixel(expected.data(), p.x + 66, p.y, true);
  EXPECT_TRUE(FramesEqual(expected, f));
}

}  // namespace
