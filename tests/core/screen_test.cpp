// The player screen: icon geometry, the loop icon, and the frame composed from player states.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "frame_text.h"
#include "gfx_lib.h"
#include "menu_interface.h"
#include "oled.h"
#include "vistrel.h"

// The panel driver's bus set-up reports failures through the program's Error_Handler. Drawing
// never reaches the bus; this one keeps the firmware's program entry out of the test binary.
extern "C" void Error_Handler(void) { std::abort(); }

namespace {

using pelkin::test::Frame;
using pelkin::test::frame_from_text;
using pelkin::test::frame_pixel;
using pelkin::test::frame_text;
using pelkin::test::FramesEqual;
using pelkin::test::kFrameBytes;

PlayerTypeDef stopped_player() {
  PlayerTypeDef p;
  std::memset(&p, 0, sizeof p);
  p.speed = 1.0f;
  return p;
}

Frame draw(PlayerTypeDef p, int theme = 0) {
  menu_white_theme = theme;
  Example_GFX_CreateFrame(&p);
  return Frame(oled_buf, oled_buf + kFrameBytes);
}

// Columns lit in row y, as a compact list for messages.
std::vector<int> lit_columns(const uint8_t* frame, int y) {
  std::vector<int> out;
  for (int x = 0; x < 128; ++x)
    if (frame_pixel(frame, x, y)) out.push_back(x);
  return out;
}

std::vector<int> range(int from, int to) {
  std::vector<int> out;
  for (int x = from; x <= to; ++x) out.push_back(x);
  return out;
}

TEST(IconGeometry, ZeroUntilInitialisedThenTheScreenLayout) {
  const GFXIconsTypeDef zero{};
  EXPECT_EQ(std::memcmp(&icons, &zero, sizeof icons), 0) << "all zero before initialisation";

  Example_GFX_IconInit();
  struct LineCase {
    const char* name;
    const GFX_LineHandleTypeDef& line;
    uint8_t x0, y0, x1, y1;
  };
  const LineCase lines[] = {
      {"pause bar 1", icons.StopPlay.play_lines[0], 60, 16, 60, 24},
      {"pause bar 2", icons.StopPlay.play_lines[1], 65, 16, 65, 24},
      {"forward bar", icons.Forward.line, 86, 16, 86, 24},
      {"backward bar", icons.Backward.line, 38, 16, 38, 24},
  };
  for (const LineCase& c : lines) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.line.xPos_Start, c.x0);
    EXPECT_EQ(c.line.yPos_Start, c.y0);
    EXPECT_EQ(c.line.xPos_End, c.x1);
    EXPECT_EQ(c.line.yPos_End, c.y1);
    EXPECT_EQ(c.line.pxColor, 1);
  }
  struct TriangleCase {
    const char* name;
    const GFX_TriangleHandleTypeDef& t;
    uint8_t corners[6];
  };
  const TriangleCase triangles[] = {
      {"play sign", icons.StopPlay.stop, {58, 16, 58, 24, 66, 20}},
      {"forward", icons.Forward.trig, {77, 16, 77, 24, 85, 20}},
      {"backward", icons.Backward.trig, {47, 16, 47, 24, 39, 20}},
  };
  for (const TriangleCase& c : triangles) {
    SCOPED_TRACE(c.name);
    const uint8_t got[6] = {c.t.xPos1, c.t.yPos1, c.t.xPos2, c.t.yPos2, c.t.xPos3, c.t.yPos3};
    EXPECT_EQ(std::vector<uint8_t>(got, got + 6), std::vector<uint8_t>(c.corners, c.corners + 6));
    EXPECT_EQ(c.t.pxColor, 1);
    EXPECT_EQ(c.t.Filled, 0);
  }
  struct AreaCase {
    const char* name;
    const PresesIconTypeDef& a;
    uint8_t x, y, w, h;
  };
  const AreaCase areas[] = {
      {"play/stop", icons.StopPlay.PressedArea, 57, 15, 12, 11},
      {"forward", icons.Forward.PressedArea, 76, 15, 12, 11},
      {"backward", icons.Backward.PressedArea, 37, 15, 12, 11},
      {"loop", icons.Loop.PressedArea, 12, 19, 6, 3},
  };
  for (const AreaCase& c : areas) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.a.xPos_Start, c.x);
    EXPECT_EQ(c.a.yPos_Start, c.y);
    EXPECT_EQ(c.a.area_Width, c.w);
    EXPECT_EQ(c.a.area_Height, c.h);
  }
  EXPECT_EQ(icons.Loop.xPos_Start, 9);
  EXPECT_EQ(icons.Loop.yPos_Start, 16);
  EXPECT_EQ(icons.Loop.icon_Width, 11);
  EXPECT_EQ(icons.Loop.icon_Height, 8);

  GFXIconsTypeDef first;
  std::memcpy(&first, &icons, sizeof first);
  Example_GFX_IconInit();
  EXPECT_EQ(std::memcmp(&first, &icons, sizeof icons), 0) << "a second call writes the same";
}

TEST(LoopIcon, ScreenBoxLeavesTheArrowGapsInRows16And24) {
  Frame f(kFrameBytes, 0);
  GFX_Draw_LoopIcon(f.data(), 9, 16, 11, 8, 1);
  std::vector<int> row16 = range(10, 16);
  row16.push_back(18);
  row16.push_back(19);
  std::vector<int> row24 = {10, 11};
  for (int x : range(13, 19)) row24.push_back(x);
  EXPECT_EQ(lit_columns(f.data(), 16), row16) << frame_text(f.data(), 0, 12, 24, 17);
  EXPECT_EQ(lit_columns(f.data(), 24), row24) << frame_text(f.data(), 0, 12, 24, 17);

  int min_x = 128, max_x = -1, min_y = 32, max_y = -1;
  for (const auto& p : pelkin::test::lit_pixels(f.data())) {
    min_x = std::min(min_x, p.x);
    max_x = std::max(max_x, p.x);
    min_y = std::min(min_y, p.y);
    max_y = std::max(max_y, p.y);
  }
  EXPECT_EQ(min_x, 9);
  EXPECT_EQ(max_x, 20);
  EXPECT_EQ(min_y, 14);
  EXPECT_EQ(max_y, 26);
}

// The corner radius is a quarter of the smaller side, rounded down. Each picture starts two
// columns left of and two rows above the box's corner (the arrow heads reach that far).
TEST(LoopIcon, CornerRadiusFollowsTheSmallerSide) {
  struct Case {
    const char* name;
    uint8_t w, h;
    std::vector<std::string> picture;
  };
  const Case cases[] = {
      {"7 x 20: radius 1", 7, 20,
       {
           "....#......",  // top arrow head
           ".....#.....",  //
           "..#####.##.",  // top edge, gap, corner
           "..#..#...#.",  //
           "..#.#....#.",  //
           "..#......#.", "..#......#.", "..#......#.", "..#......#.", "..#......#.",
           "..#......#.", "..#......#.", "..#......#.", "..#......#.", "..#......#.",
           "..#......#.", "..#......#.", "..#......#.", "..#......#.", "..#......#.",
           "..#....#.#.",  //
           "..#...#..#.",  //
           "..##.#####.",  // corner, gap, bottom edge
           "......#....",  //
           ".......#...",  // bottom arrow head
       }},
      {"12 x 12: radius 3", 12, 12,
       {
           ".......#..........",  //
           "........#.........",  //
           "...#######.###....",  //
           "..##....#....##...",  //
           "..#....#......#...",  //
           "..#...........#...",  //
           "..#...........#...",  //
           "..#...........#...",  //
           "..#...........#...",  //
           "..#...........#...",  //
           "..#...........#...",  //
           "..#...........#...",  //
           "..#......#....#...",  //
           "..##....#....##...",  //
           "...###.#######....",  //
           "........#.........",  //
           ".........#........",  //
       }},
      {"3 x 10: radius 0, single-pixel corners", 3, 10,
       {
           ".#....",  //
           "..#...",  //
           "..##.#",  //
           "..#..#",  //
           ".##..#",  //
           "..#..#", "..#..#", "..#..#", "..#..#", "..#..#",
           "..#..##",  //
           "..#..#",   //
           "..#.##",   //
           ".....#",   //
           "......#",  //
       }},
  };
  const uint8_t x = 4, y = 4;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Frame f(kFrameBytes, 0);
    GFX_Draw_LoopIcon(f.data(), x, y, c.w, c.h, 1);
    EXPECT_TRUE(FramesEqual(frame_from_text(c.picture, x - 2, y - 2), f));
  }
}

TEST(LoopIcon, DrawingTwiceOrInDarkIsExact) {
  Frame once(kFrameBytes, 0);
  GFX_Draw_LoopIcon(once.data(), 9, 16, 11, 8, 1);
  Frame twice = once;
  GFX_Draw_LoopIcon(twice.data(), 9, 16, 11, 8, 1);
  EXPECT_TRUE(FramesEqual(once, twice));

  Frame erased(kFrameBytes, 0xFF);
  GFX_Draw_LoopIcon(erased.data(), 9, 16, 11, 8, 0);
  for (int i = 0; i < kFrameBytes; ++i) erased[i] = static_cast<uint8_t>(~erased[i]);
  EXPECT_TRUE(FramesEqual(once, erased)) << "colour 0 darkens exactly what colour 1 lights";
}

TEST(PlayerScreen, PositionBarEndsAtTheTruncatedColumn) {
  Example_GFX_IconInit();
  struct Case {
    const char* name;
    float position;
    int last;
  };
  const Case cases[] = {
      {"start", 0.0f, 0},
      {"half", 0.5f, 64},
      {"end: column 128 lies off the frame", 1.0f, 127},
      {"a step past the end", std::nextafter(1.0f, 2.0f) + 0.002f, 127},
      {"a step before the start truncates to 0", -1.0f / 256.0f, 0},
      {"just below the start", -std::numeric_limits<float>::denorm_min(), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PlayerTypeDef p = stopped_player();
    p.currenttime = c.position;
    const Frame f = draw(p);
    EXPECT_EQ(lit_columns(f.data(), 30), range(0, c.last));
  }
}

// The speed text at (101, 15): drawn here by the font with the text and video the screen is
// expected to choose, then compared over the text's rows.
TEST(PlayerScreen, SpeedTextAndItsVideo) {
  Example_GFX_IconInit();
  struct Case {
    const char* name;
    float speed;
    const char* text;
    uint8_t inverse;
  };
  const Case cases[] = {
      {"normal", 1.0f, "x1.0", 0},
      {"half", 0.5f, "x0.5", 1},
      {"one and a half", 1.5f, "x1.5", 1},
      {"double", 2.0f, "x2.0", 1},
      {"float nearest 1.05 lies below it", 1.05f, "x1.0", 0},
      {"float nearest 0.95 lies below it", 0.95f, "x0.9", 1},
      {"too fast for the buffer is cut", 10.0f, "x10.", 1},
      {"far too fast is cut too", 123456.0f, "x123", 1},
      {"negative is cut", -2.5f, "x-2.", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PlayerTypeDef p = stopped_player();
    p.speed = c.speed;
    const Frame f = draw(p);

    Frame expected(kFrameBytes, 0);
    std::string text = c.text;
    GFX_Output_String(expected.data(), 101, 15, text.data(), 0, c.inverse);
    Frame got(kFrameBytes, 0);
    for (int y = 16; y <= 25; ++y)
      for (int x = 101; x < 128; ++x)
        if (frame_pixel(f.data(), x, y)) got[x + 128 * (y / 8)] |= static_cast<uint8_t>(1u << (y % 8));
    EXPECT_TRUE(FramesEqual(expected, got));
  }
}

// Each highlight flips exactly its block: the frame with the flag set differs from the frame
// without it in that rectangle and nowhere else.
TEST(PlayerScreen, HighlightsInvertExactlyTheirBlock) {
  Example_GFX_IconInit();
  struct Case {
    const char* name;
    void (*set)(PlayerTypeDef&);
    int x, y, w, h;
  };
  const Case cases[] = {
      {"play button, stopped", [](PlayerTypeDef& p) { p.pressed_start = 1; }, 57, 15, 12, 11},
      {"forward button", [](PlayerTypeDef& p) { p.pressed_forward = 1; }, 76, 15, 12, 11},
      {"backward button", [](PlayerTypeDef& p) { p.pressed_backward = 1; }, 37, 15, 12, 11},
      {"loop on", [](PlayerTypeDef& p) { p.loop = 1; }, 12, 19, 6, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PlayerTypeDef plain = stopped_player();
    PlayerTypeDef marked = plain;
    c.set(marked);
    const Frame a = draw(plain);
    const Frame b = draw(marked);
    Frame expected = a;
    for (int x = c.x; x < c.x + c.w; ++x)
      for (int y = c.y; y < c.y + c.h; ++y) expected[x + 128 * (y / 8)] ^= static_cast<uint8_t>(1u << (y % 8));
    EXPECT_TRUE(FramesEqual(expected, b));
  }
}

TEST(PlayerScreen, PressedPauseShowsDarkBarsInALitBlock) {
  Example_GFX_IconInit();
  PlayerTypeDef p = stopped_player();
  p.play = 1;
  p.pressed_start = 1;
  const Frame f = draw(p);
  std::vector<std::string> block = {
      "############",  // row 15
  };
  for (int i = 0; i < 9; ++i) block.push_back("###.####.###");  // rows 16-24
  block.push_back("############");                               // row 25
  Frame expected = frame_from_text(block, 57, 15);
  Frame got(kFrameBytes, 0);
  for (int y = 14; y <= 26; ++y)
    for (int x = 56; x <= 69; ++x)
      if (frame_pixel(f.data(), x, y)) got[x + 128 * (y / 8)] |= static_cast<uint8_t>(1u << (y % 8));
  EXPECT_TRUE(FramesEqual(expected, got));
}

PlayerTypeDef random_player(std::mt19937& rng) {
  std::uniform_int_distribution<int> bit(0, 1);
  std::uniform_real_distribution<float> position(-0.002f, 1.002f);
  const float speeds[] = {0.5f, 1.0f, 1.5f, 2.0f, 1.05f, 0.95f};
  PlayerTypeDef p = stopped_player();
  p.play = bit(rng);
  p.loop = bit(rng);
  p.pressed_start = bit(rng);
  p.pressed_forward = bit(rng);
  p.pressed_backward = bit(rng);
  p.currenttime = position(rng);
  p.speed = speeds[std::uniform_int_distribution<int>(0, 5)(rng)];
  return p;
}

TEST(PlayerScreen, WhiteThemeIsTheExactInverseOfTheDarkFrame) {
  Example_GFX_IconInit();
  std::mt19937 rng(1234);
  for (int i = 0; i < 300; ++i) {
    const PlayerTypeDef p = random_player(rng);
    const Frame dark = draw(p, 0);
    Frame inverse = draw(p, 1);
    for (uint8_t& b : inverse) b = static_cast<uint8_t>(~b);
    ASSERT_TRUE(FramesEqual(dark, inverse)) << "state " << i;
  }
}

TEST(PlayerScreen, SameStateSameFrameWhateverTheBufferHeld) {
  Example_GFX_IconInit();
  std::mt19937 rng(99);
  for (int i = 0; i < 100; ++i) {
    const PlayerTypeDef p = random_player(rng);
    const int theme = i % 2;
    std::memset(oled_buf, 0, sizeof oled_buf);
    const Frame clean = draw(p, theme);
    for (uint8_t& b : oled_buf) b = static_cast<uint8_t>(rng());
    ASSERT_TRUE(FramesEqual(clean, draw(p, theme))) << "state " << i;
  }
}

}  // namespace
