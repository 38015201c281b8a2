// Arcs: one point per degree, order of appearance, angle ranges, clipping, filled sectors.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <vector>

#include "frame_text.h"
#include "gfx_lib.h"

namespace {

using pelkin::test::Frame;
using pelkin::test::frame_from_pixels;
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

Frame arc(uint8_t x, uint8_t y, uint8_t r, uint16_t from, uint16_t to) {
  Frame f(kFrameBytes, 0);
  __GFX_Draw_Arc(f.data(), x, y, r, from, to, 1);
  return f;
}

// The pixels in the order in which they first appear as the end angle grows.
std::vector<Pixel> order_of_appearance(uint8_t x, uint8_t y, uint8_t r, uint16_t from,
                                       uint16_t to) {
  std::vector<Pixel> order;
  Frame seen(kFrameBytes, 0);
  for (int end = from; end <= to; ++end) {
    Frame f = arc(x, y, r, from, static_cast<uint16_t>(end));
    for (const Pixel& p : lit_pixels(f.data()))
      if (!frame_pixel(seen.data(), p.x, p.y)) order.push_back(p);
    seen = f;
  }
  return order;
}

// The four corners of the loop icon.
TEST(GfxArc, QuartersOfRadiusTwoAppearInThisOrder) {
  struct Case {
    const char* name;
    uint8_t x, y;
    uint16_t from, to;
    std::vector<Pixel> expected;
  };
  const Case cases[] = {
      {"top right", 18, 18, 270, 360, {{18, 16}, {19, 16}, {19, 17}, {20, 17}, {20, 18}}},
      {"top left", 11, 18, 180, 270, {{9, 18}, {9, 17}, {10, 17}, {10, 16}, {11, 16}}},
      {"bottom left", 11, 22, 90, 180, {{11, 24}, {10, 24}, {10, 23}, {9, 23}, {9, 22}}},
      {"bottom right", 18, 22, 0, 90, {{20, 22}, {20, 23}, {19, 23}, {19, 24}, {18, 24}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Pixel> order = order_of_appearance(c.x, c.y, 2, c.from, c.to);
    EXPECT_EQ(c.expected, order) << frame_text(arc(c.x, c.y, 2, c.from, c.to).data(), 5, 12,
                                               20, 16);
  }
}

TEST(GfxArc, AngleRanges) {
  struct Case {
    const char* name;
    uint8_t r;
    uint16_t from, to;
    std::vector<Pixel> expected;
  };
  const Case cases[] = {
      {"start after end", 2, 90, 0, {}},
      {"start one after end", 10, 1, 0, {}},
      {"start at the top of the range", 10, 65535, 0, {}},
      {"one angle, radius 2", 2, 0, 0, {{42, 16}}},
      {"one angle, radius 10", 10, 0, 0, {{50, 16}}},
      {"one angle, radius 0", 0, 0, 0, {{40, 16}}},
      {"whole circle of radius 0", 0, 0, 359, {{40, 16}}},
      {"straight down", 10, 90, 90, {{40, 26}}},
      {"straight up, once round", 10, 630, 630, {{40, 6}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(FramesEqual(frame_from_pixels(c.expected), arc(40, 16, c.r, c.from, c.to)));
  }
}

// The angle is converted with pi taken as 3.14159. At large angles and radii that moves a point
// by a quarter pixel from where the full-precision constant puts it; these points lie well
// clear of a rounding boundary, so any correct sine and cosine give them.
TEST(GfxArc, AngleUsesPiAsFiveDecimals) {
  struct Case {
    uint8_t x, y, r;
    uint16_t angle;
    Pixel expected;  // the full-precision constant would give one pixel further on
  };
  constexpr Case cases[] = {
      {60, 255, 255, 65436, {86, 1}},  // (87, 1) with full precision
      {255, 30, 255, 65346, {1, 4}},   // (1, 3) with full precision
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "angle " << c.angle);
    EXPECT_TRUE(FramesEqual(frame_from_pixels({c.expected}), arc(c.x, c.y, c.r, c.angle, c.angle)));
  }
}

TEST(GfxArc, AnglesFrom360GoRoundAgain) {
  EXPECT_TRUE(FramesEqual(arc(18, 22, 2, 0, 90), arc(18, 22, 2, 360, 450)));
  EXPECT_TRUE(FramesEqual(arc(18, 18, 2, 270, 360), arc(18, 18, 2, 990, 1080)));
  EXPECT_TRUE(FramesEqual(arc(64, 16, 12, 0, 359), arc(64, 16, 12, 0, 1000)));
}

// Points of neighbouring degrees touch, so a whole circle is a closed curve: every pixel has at
// least two lit neighbours and all are joined.
TEST(GfxArc, WholeCircleIsClosed) {
  for (uint8_t r = 1; r <= 15; ++r) {
    SCOPED_TRACE(testing::Message() << "radius " << +r);
    const Frame f = arc(64, 16, r, 0, 359);
    const std::vector<Pixel> lit = lit_pixels(f.data());
    auto lit_at = [&](int x, int y) {
      return x >= 0 && x < kFrameWidth && y >= 0 && y < kFrameHeight && frame_pixel(f.data(), x, y);
    };
    std::vector<Pixel> stack = {lit.front()};
    Frame reached(kFrameBytes, 0);
    set_frame_pixel(reached.data(), lit.front().x, lit.front().y, true);
    while (!stack.empty()) {
      Pixel p = stack.back();
      stack.pop_back();
      int neighbours = 0;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          if ((dx || dy) && lit_at(p.x + dx, p.y + dy)) {
            ++neighbours;
            if (!frame_pixel(reached.data(), p.x + dx, p.y + dy)) {
              set_frame_pixel(reached.data(), p.x + dx, p.y + dy, true);
              stack.push_back({p.x + dx, p.y + dy});
            }
          }
        }
      EXPECT_GE(neighbours, 2) << p << "\n" << frame_text(f.data(), 40, 0, 48, 32);
    }
    EXPECT_TRUE(FramesEqual(f, reached)) << "not all pixels are joined";
  }
}

// Points left of or above the panel are dropped; none reappears at the far edge.
TEST(GfxArc, PointsOffThePanelAreDropped) {
  const Frame f = arc(2, 2, 10, 0, 359);
  for (const Pixel& p : lit_pixels(f.data())) {
    EXPECT_LE(std::hypot(p.x - 2, p.y - 2), 10.75) << p << "\n" << frame_text(f.data());
  }
  EXPECT_FALSE(lit_pixels(f.data()).empty());
}

TEST(GfxArc, HandleFormWithoutFilledDrawsLikeTheTwin) {
  GFX_ArcHandleTypeDef h = {30, 12, 9, 45, 300, 1, 0};
  const GFX_ArcHandleTypeDef copy = h;
  Frame f(kFrameBytes, 0);
  GFX_Draw_Arc(f.data(), &h);
  EXPECT_TRUE(FramesEqual(arc(30, 12, 9, 45, 300), f));
  EXPECT_EQ(0, std::memcmp(&copy, &h, sizeof h));
}

double degrees(double radians) { return radians * 180 / std::numbers::pi; }

// A filled arc is the sector between the arc and its centre: it holds the arc itself, everything
// well inside the sector is lit, and nothing outside it (but for the slack of rounding).
struct Sector {
  uint8_t x, y, r;
  uint16_t from, to;
};

void expect_sector(const Sector& c) {
  GFX_ArcHandleTypeDef h = {c.x, c.y, c.r, c.from, c.to, 1, 1};
  const GFX_ArcHandleTypeDef copy = h;
  Frame f(kFrameBytes, 0);
  GFX_Draw_Arc(f.data(), &h);
  EXPECT_EQ(0, std::memcmp(&copy, &h, sizeof h));
  Frame with_arc = f;
  __GFX_Draw_Arc(with_arc.data(), c.x, c.y, c.r, c.from, c.to, 1);
  EXPECT_TRUE(FramesEqual(f, with_arc)) << "arc points missing";
  Frame inside(kFrameBytes, 0), reach(kFrameBytes, 0);
  const bool whole = c.to - c.from >= 360;
  for (int y = 0; y < kFrameHeight; ++y)
    for (int x = 0; x < kFrameWidth; ++x) {
      const double dist = std::hypot(x - c.x, y - c.y);
      double angle = degrees(std::atan2(y - c.y, x - c.x));
      while (angle < c.from - 0.01) angle += 360;
      while (angle > c.from + 359.99) angle -= 360;
      const bool in_angle = whole || (angle >= c.from + 1 && angle <= c.to - 1);
      set_frame_pixel(inside.data(), x, y, dist <= c.r - 1 && (dist < 0.5 || in_angle));
      // The arc's points and the edges' ends are rounded to pixels (0.71 away at most) and the
      // edges drawn as pixel lines (0.5 more): nothing lit lies further than that outside.
      const double slack = dist < 1.5 ? 90 : degrees(std::asin(std::min(1.0, 1.25 / dist)));
      set_frame_pixel(reach.data(), x, y,
                      dist < 0.5 ||  // the centre, where both edges start, has no direction
                          (dist <= c.r + 0.75 &&
                           (whole || (angle >= c.from - slack && angle <= c.to + slack) ||
                            angle - 360 >= c.from - slack)));
    }
  EXPECT_TRUE(FrameBetween(inside, f, reach));
}

TEST(GfxArc, FilledIsTheSector) {
  struct Case {
    const char* name;
    Sector s;
  };
  const Case cases[] = {
      {"lower right quarter", {30, 10, 15, 0, 90}},
      {"upper half", {64, 20, 18, 180, 360}},
      {"whole disc", {100, 16, 14, 0, 359}},
      {"more than once round", {100, 16, 14, 10, 900}},
      {"reaching past the left edge", {3, 16, 12, 90, 270}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_sector(c.s);
  }
}

// Every width of sector, narrow to more than half a turn, at starts round the circle and past
// the first turn (where the directions are worked out rather than looked up), and radii from a
// point to beyond the panel.
TEST(GfxArc, FilledSectorsOverAnglesAndRadii) {
  for (const uint16_t from : {0, 1, 45, 89, 90, 134, 179, 181, 226, 270, 314, 359, 400, 1000, 65000}) {
    for (const uint16_t width : {0, 1, 2, 30, 90, 179, 180, 181, 270, 358}) {
      for (const uint8_t r : {0, 1, 2, 7, 15, 40}) {
        if (from + width > 65535) continue;
        SCOPED_TRACE(testing::Message() << "from " << from << " width " << width << " radius " << +r);
        expect_sector({64, 16, r, from, static_cast<uint16_t>(from + width)});
      }
    }
  }
}

}  // namespace
