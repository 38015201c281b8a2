// The graphics library against the plain pixel-by-pixel steps (gfx_reference.h), on frames full
// of random pixels so that every bit a primitive must keep or change is seen: characters at
// every kind of position, strings, lines, area and panel inversions, clears of any size and
// alignment, rectangles, circles and arcs. Any difference is a pixel the library gets wrong.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <string>

#include "frame_text.h"
#include "gfx_lib.h"
#include "gfx_reference.h"

namespace {

namespace ref = pelkin::test::ref;
using pelkin::test::FramesEqual;
using pelkin::test::kFrameBytes;

// A frame of random pixels, and room around it to place it at any alignment. Each fill copies
// the same random picture into both frames; every so many fills it is drawn afresh.
struct Frames {
  std::mt19937 rng{12345};
  std::array<uint8_t, kFrameBytes + 8> picture{}, raw_ours{}, raw_theirs{};
  uint8_t* ours = raw_ours.data();
  uint8_t* theirs = raw_theirs.data();
  uint32_t fills = 0;
  void fill(uint32_t offset = 0) {
    if (fills++ % 256 == 0) {
      for (uint8_t& b : picture) b = static_cast<uint8_t>(rng());
    }
    raw_ours = raw_theirs = picture;
    ours = raw_ours.data() + offset;
    theirs = raw_theirs.data() + offset;
  }
  ::testing::AssertionResult same() const {
    if (raw_ours != raw_theirs && FramesEqual(theirs, ours)) {
      return ::testing::AssertionFailure() << "bytes outside the frame differ";
    }
    return FramesEqual(theirs, ours);
  }
};

TEST(GfxEquivalence, EveryCharacterAtEveryKindOfPosition) {
  // Columns around word boundaries, the last ones where a cell still fits and past the edge
  // (where the pen wraps); rows at every offset within the pages a cell can start in, past the
  // bottom, and wrapping round from 255.
  const uint8_t columns[] = {0, 1, 2, 3, 62, 101, 119, 120, 127, 128, 250, 253, 255};
  std::vector<uint8_t> rows;
  for (int y = 0; y < 24; ++y) rows.push_back(static_cast<uint8_t>(y));
  for (int y : {24, 31, 33, 246, 250, 255}) rows.push_back(static_cast<uint8_t>(y));
  Frames f;
  for (int code = 0x20; code <= 0xFF; ++code) {
    for (uint8_t inversion : {0, 1, 3}) {
      for (uint8_t x : columns) {
        for (uint8_t y : rows) {
          f.fill();
          uint8_t spacing = 0;
          ref::character(f.theirs, x, y, static_cast<uint8_t>(code), inversion, spacing);
          GFX_Draw_Char_1_Byte(f.ours, x, y, static_cast<char>(code), inversion);
          ASSERT_TRUE(f.same()) << "code " << code << " inversion " << +inversion << " at ("
                                << +x << ", " << +y << ")";
          ASSERT_EQ(chSpacing, spacing);
        }
      }
    }
  }
}

TEST(GfxEquivalence, Strings) {
  Frames f;
  std::uniform_int_distribution<int> code(1, 255), length(0, 30), place(0, 255), small(0, 3);
  for (int i = 0; i < 3000; ++i) {
    std::string text;
    for (int n = length(f.rng); n > 0; --n) text += static_cast<char>(code(f.rng));
    const uint8_t x = static_cast<uint8_t>(i % 2 ? place(f.rng) : place(f.rng) / 2);
    const uint8_t y = static_cast<uint8_t>(i % 2 ? place(f.rng) : place(f.rng) % 24);
    const uint8_t extra = static_cast<uint8_t>(small(f.rng)), inversion = static_cast<uint8_t>(small(f.rng));
    f.fill();
    uint8_t spacing = chSpacing;
    ref::string(f.theirs, x, y, text.c_str(), extra, inversion, spacing);
    GFX_Output_String(f.ours, x, y, text.data(), extra, inversion);
    ASSERT_TRUE(f.same()) << "string of " << text.size() << " at (" << +x << ", " << +y << ")";
    ASSERT_EQ(chSpacing, spacing);
  }
}

TEST(GfxEquivalence, Lines) {
  Frames f;
  // End points mostly on and around the panel, some anywhere in 0..255.
  std::uniform_int_distribution<int> wide(0, 255), near_x(0, 140), near_y(0, 40), colour(0, 2);
  for (int i = 0; i < 20000; ++i) {
    const bool anywhere = i % 4 == 0;
    const uint8_t x0 = static_cast<uint8_t>(anywhere ? wide(f.rng) : near_x(f.rng));
    const uint8_t y0 = static_cast<uint8_t>(anywhere ? wide(f.rng) : near_y(f.rng));
    // Rows, columns and slopes alike.
    const uint8_t x1 = i % 5 == 1 ? x0 : static_cast<uint8_t>(anywhere ? wide(f.rng) : near_x(f.rng));
    const uint8_t y1 = i % 5 == 2 ? y0 : static_cast<uint8_t>(anywhere ? wide(f.rng) : near_y(f.rng));
    const uint8_t c = static_cast<uint8_t>(colour(f.rng));
    f.fill(static_cast<uint32_t>(i % 4));
    ref::line(f.theirs, x0, y0, x1, y1, c);
    __GFX_Draw_Line(f.ours, x0, y0, x1, y1, c);
    ASSERT_TRUE(f.same()) << "(" << +x0 << ", " << +y0 << ") to (" << +x1 << ", " << +y1
                          << ") colour " << +c;
  }
}

TEST(GfxEquivalence, InversionsAndClears) {
  Frames f;
  std::uniform_int_distribution<int> x(0, 130), y(0, 34), any(0, 65535);
  for (int i = 0; i < 20000; ++i) {
    const bool huge = i % 10 == 0;
    const auto x0 = static_cast<uint16_t>(huge ? any(f.rng) : x(f.rng));
    const auto y0 = static_cast<uint16_t>(huge ? any(f.rng) : y(f.rng));
    const auto w = static_cast<uint16_t>(huge ? any(f.rng) : x(f.rng));
    const auto h = static_cast<uint16_t>(y(f.rng));
    f.fill();
    ref::invert_area(f.theirs, x0, y0, w, h);
    GFX_Invertion_Area(f.ours, x0, y0, w, h);
    ASSERT_TRUE(f.same()) << "area " << x0 << ", " << y0 << ", " << w << " x " << h;
  }
  for (uint32_t offset = 0; offset < 4; ++offset) {
    f.fill(offset);
    ref::invert_display(f.theirs);
    GFX_Invertion_Display(f.ours);
    ASSERT_TRUE(f.same()) << "whole panel at offset " << offset;
    for (uint32_t size = 0; size <= 512; ++size) {
      f.fill(offset);
      ref::clear(f.theirs, size);
      GFX_Clean_Buffer_Frame(f.ours, size);
      ASSERT_TRUE(f.same()) << "clear of " << size << " bytes at offset " << offset;
    }
  }
}

TEST(GfxEquivalence, RectanglesAndCircles) {
  Frames f;
  std::uniform_int_distribution<int> any(0, 255), near(0, 140), colour(0, 1);
  for (int i = 0; i < 5000; ++i) {
    const bool anywhere = i % 3 == 0;
    const auto x = static_cast<uint8_t>(anywhere ? any(f.rng) : near(f.rng));
    const auto y = static_cast<uint8_t>(anywhere ? any(f.rng) : near(f.rng) / 3);
    const auto w = static_cast<uint8_t>(anywhere ? any(f.rng) : near(f.rng) / 2);
    const auto h = static_cast<uint8_t>(anywhere ? any(f.rng) : near(f.rng) / 4);
    const auto c = static_cast<uint8_t>(colour(f.rng));
    f.fill();
    ref::rectangle(f.theirs, x, y, w, h, c, false);
    __GFX_Draw_Rectangle(f.ours, x, y, w, h, c);
    ASSERT_TRUE(f.same()) << "rectangle " << +x << ", " << +y << ", " << +w << " x " << +h;
    f.fill();
    ref::rectangle(f.theirs, x, y, w, h, c, true);
    __GFX_Draw_Rectangle_Filled(f.ours, x, y, w, h, c);
    ASSERT_TRUE(f.same()) << "filled rectangle " << +x << ", " << +y << ", " << +w << " x " << +h;
    const auto r = static_cast<uint8_t>(w / 3);
    f.fill();
    ref::circle(f.theirs, x, y, r, c, false);
    __GFX_Draw_Circle(f.ours, x, y, r, c);
    ASSERT_TRUE(f.same()) << "circle at (" << +x << ", " << +y << ") radius " << +r;
    const auto sx = static_cast<int8_t>(x), sy = static_cast<int8_t>(y), sr = static_cast<int8_t>(r);
    f.fill();
    if (sr >= 0) ref::circle(f.theirs, sx, sy, sr, c, true);
    __GFX_Draw_Circle_Filled(f.ours, sx, sy, sr, c);
    ASSERT_TRUE(f.same()) << "disc at (" << +sx << ", " << +sy << ") radius " << +sr;
  }
}

// Arcs against every degree drawn: the points skipped between equal ones, the quarter turns,
// the points dropped off the panel, in both colours.
TEST(GfxEquivalence, Arcs) {
  Frames f;
  auto compare = [&](uint8_t x, uint8_t y, uint8_t r, uint16_t from, uint16_t to, uint8_t c) {
    f.fill();
    ref::arc(f.theirs, x, y, r, from, to, c);
    __GFX_Draw_Arc(f.ours, x, y, r, from, to, c);
    ::testing::AssertionResult result = f.same();
    if (!result) {
      result << "arc at (" << +x << ", " << +y << ") radius " << +r << " from " << from << " to "
             << to << " colour " << +c;
    }
    return result;
  };
  // Every start degree of a turn, small radii, spans up to a whole turn.
  for (uint8_t r = 0; r <= 20; ++r) {
    for (uint16_t from = 0; from < 360; from = static_cast<uint16_t>(from + (r < 4 ? 1 : 7))) {
      for (uint16_t span : {0, 1, 2, 45, 89, 90, 91, 180, 360}) {
        ASSERT_TRUE(compare(64, 16, r, from, static_cast<uint16_t>(from + span), 1));
      }
    }
  }
  // Anywhere: centres and radii over the whole 8-bit range, angles into the second turn and
  // now and then far beyond.
  std::uniform_int_distribution<int> any(0, 255), small(0, 40), start(0, 719), span(0, 400),
      far(720, 65535 - 60), colour(0, 1);
  for (int i = 0; i < 3000; ++i) {
    const auto x = static_cast<uint8_t>(i % 2 ? any(f.rng) : small(f.rng) * 3);
    const auto y = static_cast<uint8_t>(i % 2 ? any(f.rng) : small(f.rng));
    const auto r = static_cast<uint8_t>(i % 3 ? small(f.rng) : any(f.rng));
    const auto from = static_cast<uint16_t>(i % 50 ? start(f.rng) : far(f.rng));
    const auto to = static_cast<uint16_t>(from + (i % 50 ? span(f.rng) : span(f.rng) / 8));
    ASSERT_TRUE(compare(x, y, r, from, to, static_cast<uint8_t>(colour(f.rng))));
  }
  // The last angles of the range.
  ASSERT_TRUE(compare(64, 16, 10, 65400, 65535, 1));
}

}  // namespace
