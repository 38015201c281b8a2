// Frame buffer format, single pixels, area and whole-panel inversion, clearing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>

#include "frame_text.h"
#include "gfx_lib.h"

namespace {

using pelkin::test::Frame;
using pelkin::test::frame_from_pixels;
using pelkin::test::FramesEqual;
using pelkin::test::kFrameBytes;
using pelkin::test::Pixel;
using pelkin::test::set_frame_pixel;

// A frame of fixed pseudo-random bytes: a lit/dark mixture in which a changed bit shows.
Frame noise_frame(uint32_t seed) {
  std::mt19937 rng(seed);
  Frame f(kFrameBytes);
  for (auto& b : f) b = static_cast<uint8_t>(rng());
  return f;
}

TEST(GfxPixel, SetsExactlyTheAddressedBit) {
  struct Case {
    uint8_t x, y;
    int byte, bit;
  };
  constexpr Case cases[] = {
      {0, 0, 0, 0},    {0, 8, 128, 0},  {5, 13, 133, 5}, {127, 31, 511, 7},
      {127, 0, 127, 0}, {0, 31, 384, 7}, {64, 23, 320, 7}, {1, 24, 385, 0},
  };
  for (const Case& c : cases) {
    for (uint8_t color : {1, 2, 255}) {
      SCOPED_TRACE(testing::Message() << "pixel " << (Pixel{c.x, c.y}) << " colour " << +color);
      Frame f(kFrameBytes, 0);
      GFX_Draw_Pixel(f.data(), c.x, c.y, color);
      EXPECT_TRUE(FramesEqual(frame_from_pixels({{c.x, c.y}}), f));
      EXPECT_EQ(f[c.byte], 1u << c.bit);
    }
  }
}

TEST(GfxPixel, ClearingKeepsTheOtherSevenBits) {
  constexpr uint8_t kPoints[][2] = {{0, 0}, {5, 13}, {127, 31}, {77, 20}};
  for (const auto& p : kPoints) {
    SCOPED_TRACE(testing::Message() << "pixel " << (Pixel{p[0], p[1]}));
    Frame f = noise_frame(7);
    set_frame_pixel(f.data(), p[0], p[1], true);
    Frame expected = f;
    set_frame_pixel(expected.data(), p[0], p[1], false);
    GFX_Draw_Pixel(f.data(), p[0], p[1], 0);
    EXPECT_TRUE(FramesEqual(expected, f));
    // Setting it again restores the byte: the other bits were never touched.
    Frame before_clear = expected;
    GFX_Draw_Pixel(f.data(), p[0], p[1], 1);
    set_frame_pixel(before_clear.data(), p[0], p[1], true);
    EXPECT_TRUE(FramesEqual(before_clear, f));
  }
}

TEST(GfxPixel, OffPanelPixelsChangeNothing) {
  constexpr uint8_t kPoints[][2] = {{128, 0}, {0, 32}, {255, 0}, {0, 255}, {255, 255}, {128, 32}};
  for (const auto& p : kPoints) {
    for (uint8_t color : {0, 1}) {
      SCOPED_TRACE(testing::Message() << "pixel " << (Pixel{p[0], p[1]}) << " colour " << +color);
      Frame f = noise_frame(11);
      const Frame before = f;
      GFX_Draw_Pixel(f.data(), p[0], p[1], color);
      EXPECT_TRUE(FramesEqual(before, f));
    }
  }
}

// Every pixel of the rectangle toggled, the rest kept: the expected result of an accepted area.
Frame toggled(Frame f, int x0, int y0, int w, int h) {
  for (int x = x0; x < x0 + w; ++x)
    for (int y = y0; y < y0 + h; ++y)
      set_frame_pixel(f.data(), x, y, !pelkin::test::frame_pixel(f.data(), x, y));
  return f;
}

TEST(GfxInvertionArea, TogglesAcceptedAreasAndRefusesTheRestWhole) {
  struct Case {
    const char* name;
    uint16_t x, y, w, h;
    bool applied;
  };
  constexpr Case cases[] = {
      {"whole panel", 0, 0, 128, 32, true},
      {"bottom-right corner 8 x 2", 120, 30, 8, 2, true},
      {"rows 6 to 9 across a page boundary", 3, 6, 2, 4, true},
      {"last pixel", 127, 31, 1, 1, true},
      {"one column too far right", 1, 0, 128, 1, false},
      {"one row too far down", 0, 1, 1, 32, false},
      {"starts right of the panel", 128, 0, 1, 1, false},
      {"x sum would wrap in 16 bits", 65535, 0, 2, 1, false},
      {"y sum would wrap in 16 bits", 0, 65535, 1, 2, false},
      {"width would wrap in 16 bits", 1, 0, 65535, 1, false},
      {"width 0", 5, 5, 0, 10, false},
      {"height 0", 5, 5, 10, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Frame f = noise_frame(3);
    const Frame expected = c.applied ? toggled(f, c.x, c.y, c.w, c.h) : f;
    GFX_Invertion_Area(f.data(), c.x, c.y, c.w, c.h);
    EXPECT_TRUE(FramesEqual(expected, f));
  }
}

TEST(GfxInvertionArea, PageBoundaryTogglesBitsOfBothPages) {
  Frame f(kFrameBytes, 0);
  GFX_Invertion_Area(f.data(), 3, 6, 2, 4);  // columns 3-4, rows 6-9
  Frame expected(kFrameBytes, 0);
  expected[3] = expected[4] = 0xC0;      // page 0, bits 6 and 7
  expected[131] = expected[132] = 0x03;  // page 1, bits 0 and 1
  EXPECT_TRUE(FramesEqual(expected, f));
}

TEST(GfxInvertion, IsItsOwnInverse) {
  Frame f = noise_frame(5);
  const Frame original = f;
  GFX_Invertion_Area(f.data(), 17, 3, 40, 21);
  EXPECT_FALSE(FramesEqual(original, f));
  GFX_Invertion_Area(f.data(), 17, 3, 40, 21);
  EXPECT_TRUE(FramesEqual(original, f));
  GFX_Invertion_Display(f.data());
  GFX_Invertion_Display(f.data());
  EXPECT_TRUE(FramesEqual(original, f));
}

TEST(GfxInvertionDisplay, ComplementsEveryByte) {
  Frame f(kFrameBytes, 0);
  GFX_Invertion_Display(f.data());
  EXPECT_TRUE(FramesEqual(Frame(kFrameBytes, 0xFF), f));
  GFX_Invertion_Display(f.data());
  EXPECT_TRUE(FramesEqual(Frame(kFrameBytes, 0x00), f));

  Frame noise = noise_frame(9);
  Frame expected = noise;
  for (auto& b : expected) b = static_cast<uint8_t>(~b);
  GFX_Invertion_Display(noise.data());
  EXPECT_TRUE(FramesEqual(expected, noise));
}

TEST(GfxClean, ZeroesTheGivenNumberOfBytesOnly) {
  for (uint32_t size : {512u, 10u, 1u, 0u}) {
    SCOPED_TRACE(testing::Message() << "size " << size);
    Frame f = noise_frame(13);
    Frame expected = f;
    std::fill(expected.begin(), expected.begin() + size, 0);
    GFX_Clean_Buffer_Frame(f.data(), size);
    EXPECT_TRUE(FramesEqual(expected, f));
  }
}

}  // namespace
