// Lines and triangle outlines: exact pixels, direction, clipping, handle forms.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "frame_text.h"
#include "gfx_lib.h"

namespace {

using pelkin::test::Frame;
using pelkin::test::frame_from_pixels;
using pelkin::test::frame_pixel;
using pelkin::test::FramesEqual;
using pelkin::test::kFrameBytes;
using pelkin::test::lit_pixels;
using pelkin::test::Pixel;

std::vector<Pixel> run(int x, int y, int step_x, int step_y, int n) {
  std::vector<Pixel> out;
  for (int i = 0; i < n; ++i) out.push_back({x + i * step_x, y + i * step_y});
  return out;
}

TEST(GfxLine, DrawsTheseExactPixels) {
  struct Case {
    const char* name;
    uint8_t x0, y0, x1, y1;
    std::vector<Pixel> expected;
  };
  const Case cases[] = {
      {"both ends the same", 5, 5, 5, 5, {{5, 5}}},
      {"position bar at the start", 0, 30, 0, 30, {{0, 30}}},
      {"whole row 30", 0, 30, 127, 30, run(0, 30, 1, 0, 128)},
      {"column 60, rows 16-24", 60, 16, 60, 24, run(60, 16, 0, 1, 9)},
      {"upwards in column 60", 60, 24, 60, 16, run(60, 16, 0, 1, 9)},
      {"diagonal", 3, 3, 0, 0, run(0, 0, 1, 1, 4)},
      {"shallow", 0, 0, 6, 2, {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 1}, {5, 2}, {6, 2}}},
      {"steep, downwards", 0, 0, 1, 2, {{0, 0}, {0, 1}, {1, 2}}},
      {"steep, the same line upwards", 1, 2, 0, 0, {{1, 2}, {1, 1}, {0, 0}}},
      {"past the right edge", 120, 0, 140, 0, run(120, 0, 1, 0, 8)},
      {"from right of the panel onto it", 140, 10, 120, 10, run(120, 10, 1, 0, 8)},
      {"past the bottom edge", 2, 30, 4, 34, {{2, 30}, {2, 31}}},
      {"wholly off the panel", 130, 40, 250, 200, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Frame f(kFrameBytes, 0);
    __GFX_Draw_Line(f.data(), c.x0, c.y0, c.x1, c.y1, 1);
    EXPECT_TRUE(FramesEqual(frame_from_pixels(c.expected), f));
  }
}

// Lines with both ends on the panel: one pixel per step along the longer axis, never more
// than half a pixel from the true line, both ends included.
TEST(GfxLine, FollowsTheTrueLineOnePixelPerStep) {
  std::mt19937 rng(42);
  for (int i = 0; i < 300; ++i) {
    int x0 = rng() % 128, y0 = rng() % 32, x1 = rng() % 128, y1 = rng() % 32;
    if (i % 3 == 0) y1 = y0 + static_cast<int>(rng() % 3) - 1;  // some nearly flat lines
    y1 = std::clamp(y1, 0, 31);
    SCOPED_TRACE(testing::Message() << (Pixel{x0, y0}) << " to " << (Pixel{x1, y1}));
    Frame f(kFrameBytes, 0);
    __GFX_Draw_Line(f.data(), x0, y0, x1, y1, 1);
    const bool x_major = std::abs(x1 - x0) >= std::abs(y1 - y0);
    const int steps = std::max(std::abs(x1 - x0), std::abs(y1 - y0));
    const std::vector<Pixel> lit = lit_pixels(f.data());
    ASSERT_EQ(lit.size(), static_cast<size_t>(steps + 1)) << pelkin::test::frame_text(f.data());
    EXPECT_TRUE(frame_pixel(f.data(), x0, y0));
    EXPECT_TRUE(frame_pixel(f.data(), x1, y1));
    for (const Pixel& p : lit) {
      double off = 0;  // distance from the true line along the shorter axis
      if (x_major && steps > 0) off = p.y - (y0 + double(p.x - x0) * (y1 - y0) / (x1 - x0));
      if (!x_major) off = p.x - (x0 + double(p.y - y0) * (x1 - x0) / (y1 - y0));
      EXPECT_LE(std::abs(off), 0.5) << p << "\n" << pelkin::test::frame_text(f.data());
    }
  }
}

TEST(GfxLine, HandleFormDrawsLikeTheTwinAndKeepsTheRecord) {
  std::mt19937 rng(1);
  for (int i = 0; i < 100; ++i) {
    GFX_LineHandleTypeDef line = {static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng() % 48),
                                  static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng() % 48),
                                  static_cast<uint8_t>(rng() % 2)};
    const GFX_LineHandleTypeDef copy = line;
    Frame by_handle(kFrameBytes, 0x55), by_values(kFrameBytes, 0x55);
    GFX_Draw_Line(by_handle.data(), &line);
    __GFX_Draw_Line(by_values.data(), line.xPos_Start, line.yPos_Start, line.xPos_End,
                    line.yPos_End, line.pxColor);
    EXPECT_TRUE(FramesEqual(by_values, by_handle));
    EXPECT_EQ(0, std::memcmp(&copy, &line, sizeof line));
  }
}

TEST(GfxLine, ColourZeroClearsTheSamePixelsThatOneLights) {
  constexpr uint8_t kLines[][4] = {{0, 0, 6, 2}, {1, 2, 0, 0}, {100, 31, 20, 3}, {120, 0, 140, 0}};
  for (const auto& l : kLines) {
    Frame lit(kFrameBytes, 0), cleared(kFrameBytes, 0xFF);
    __GFX_Draw_Line(lit.data(), l[0], l[1], l[2], l[3], 1);
    __GFX_Draw_Line(cleared.data(), l[0], l[1], l[2], l[3], 0);
    for (auto& b : cleared) b = static_cast<uint8_t>(~b);
    EXPECT_TRUE(FramesEqual(lit, cleared));
  }
}

// The play sign of the player screen: 24 pixels, the same whatever Filled holds and in both forms.
TEST(GfxTriangle, DrawsTheOutlineOfItsThreeLines) {
  const Frame expected = frame_from_pixels({
      {58, 16}, {58, 17}, {58, 18}, {58, 19}, {58, 20}, {58, 21}, {58, 22}, {58, 23}, {58, 24},
      {59, 24}, {60, 23}, {61, 23}, {62, 22}, {63, 22}, {64, 21}, {65, 21}, {66, 20},
      {65, 20}, {64, 19}, {63, 19}, {62, 18}, {61, 18}, {60, 17}, {59, 17},
  });
  for (uint8_t filled : {0, 1, 255}) {
    SCOPED_TRACE(testing::Message() << "Filled " << +filled);
    GFX_TriangleHandleTypeDef t = {58, 16, 58, 24, 66, 20, 1, filled};
    const GFX_TriangleHandleTypeDef copy = t;
    Frame f(kFrameBytes, 0);
    GFX_Draw_Triangle(f.data(), &t);
    EXPECT_EQ(24u, lit_pixels(f.data()).size());
    EXPECT_TRUE(FramesEqual(expected, f));
    EXPECT_EQ(0, std::memcmp(&copy, &t, sizeof t));
  }
  Frame twin(kFrameBytes, 0);
  __GFX_Draw_Triangle(twin.data(), 58, 16, 58, 24, 66, 20, 1);
  EXPECT_TRUE(FramesEqual(expected, twin));
}

TEST(GfxTriangle, TwinMatchesTheHandleFormForAnyCorners) {
  std::mt19937 rng(2);
  for (int i = 0; i < 100; ++i) {
    uint8_t v[7];  // corners mostly on the panel, some past its edges
    for (int k = 0; k < 6; ++k) v[k] = static_cast<uint8_t>(rng() % (k % 2 ? 48 : 160));
    v[6] = static_cast<uint8_t>(rng() % 2);
    GFX_TriangleHandleTypeDef t = {v[0], v[1], v[2], v[3], v[4], v[5], v[6], 0};
    Frame by_handle(kFrameBytes, 0xA5), by_values(kFrameBytes, 0xA5);
    GFX_Draw_Triangle(by_handle.data(), &t);
    __GFX_Draw_Triangle(by_values.data(), v[0], v[1], v[2], v[3], v[4], v[5], v[6]);
    EXPECT_TRUE(FramesEqual(by_values, by_handle));
  }
}

}  // namespace
