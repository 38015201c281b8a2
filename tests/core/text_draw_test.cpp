// Text drawing: one character (its opaque cell, the cleared columns of narrow glyphs,
// inversion), strings (the pen, extra spacing, control codes, the 8-bit pen), and the
// double-size character.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "font_tahoma_8_prop.h"
#include "frame_text.h"
#include "gfx_lib.h"

namespace {

using pelkin::test::Frame;
using pelkin::test::frame_pixel;
using pelkin::test::FramesEqual;
using pelkin::test::kFrameBytes;
using pelkin::test::set_frame_pixel;

Frame blank(bool lit) { return Frame(kFrameBytes, lit ? 0xFF : 0x00); }

bool glyph_ink(uint8_t code, int row, int col) {
  return col < 8 && ((font_tahoma_8[11 * (code - 0x20) + row] >> (7 - col)) & 1);
}

struct CharCase {
  const char* name;
  uint8_t code;
  uint8_t x, y;
  uint8_t inversion;
  int cell;        // columns written from the glyph, ink and background
  int cleared_to;  // last column cleared after the cell (relative), or -1
};

// The frame a character should leave on `frame`: its cell in rows y + 1 to y + 10, then the
// cleared columns, the rest untouched; screen coordinates wrap at 256 and stop at the panel.
Frame expected_char(Frame frame, const CharCase& c) {
  const bool inverted = c.inversion & 1;
  for (int row = 1; row <= 10; ++row) {
    for (int col = 0; col <= c.cleared_to || col < c.cell; ++col) {
      const int sx = (c.x + col) & 0xFF, sy = (c.y + row) & 0xFF;
      const bool lit = col < c.cell && glyph_ink(c.code, row, col) != inverted;
      set_frame_pixel(frame.data(), sx, sy, lit);
    }
  }
  return frame;
}

TEST(TextChar, WritesItsWholeCellAndClearsTheRowUpToColumnEight) {
  const CharCase cases[] = {
      {"capital A at (0, 0): columns 0 to 7", 0x41, 0, 0, 0, 8, -1},
      {"full stop at (10, 0): cell 10 to 12, cleared 13 to 18", 0x2E, 10, 0, 0, 3, 8},
      {"space: columns 0 to 8 dark", 0x20, 0, 0, 0, 6, 8},
      {"space inverted: 0 to 5 lit, 6 to 8 dark", 0x20, 0, 0, 1, 6, 8},
      {"one inverted: background 0 to 4 lit, 5 to 8 dark", 0x31, 20, 8, 1, 5, 8},
      {"W, width 8: columns 0 to 8, the last one background", 0x57, 40, 5, 0, 9, -1},
      {"at sign inverted, ink in column 0", 0x40, 60, 20, 1, 9, -1},
      {"small ya, Windows-1251 0xFF", 0xFF, 90, 21, 0, 7, 8},
      {"at the right edge the cell is cut at column 127", 0x41, 124, 3, 1, 8, -1},
      {"x 250: columns past 255 wrap round to 0", 0x57, 250, 0, 0, 9, -1},
      {"y 250: glyph rows 6 to 10 wrap round to rows 0 to 4", 0x48, 0, 250, 0, 8, -1},
  };
  for (const CharCase& c : cases) {
    for (bool lit : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (lit ? ", on a lit panel" : ", on a dark panel"));
      Frame frame = blank(lit);
      GFX_Draw_Char_1_Byte(frame.data(), c.x, c.y, static_cast<char>(c.code), c.inversion);
      EXPECT_TRUE(FramesEqual(expected_char(blank(lit), c), frame));
      EXPECT_EQ(chSpacing, c.cell);
    }
  }
}

TEST(TextChar, CodesBelowSpaceAndANullBufferDrawNothing) {
  Frame frame = blank(true);
  GFX_Draw_Char_1_Byte(frame.data(), 0, 0, 'A', 0);
  const Frame before = frame;
  for (char code : {'\0', '\x01', '\n', '\x1F'}) {
    GFX_Draw_Char_1_Byte(frame.data(), 0, 0, code, 0);
    EXPECT_TRUE(FramesEqual(before, frame)) << "code " << int(code);
    EXPECT_EQ(chSpacing, 8) << "code " << int(code);
  }
  GFX_Draw_Char_1_Byte(nullptr, 0, 0, '.', 0);
  EXPECT_EQ(chSpacing, 8);
}

// Only bit 0 of Inversion counts.
TEST(TextChar, InversionLooksAtBitZeroOnly) {
  for (uint8_t inversion : {2, 3, 0x80, 0xFE, 0xFF}) {
    Frame frame = blank(false), reference = blank(false);
    GFX_Output_String(frame.data(), 3, 4, const_cast<char*>("Ab\xC6"), 0, inversion);
    GFX_Output_String(reference.data(), 3, 4, const_cast<char*>("Ab\xC6"), 0, inversion & 1);
    EXPECT_TRUE(FramesEqual(reference, frame)) << "Inversion " << int(inversion);
  }
}

struct Placement {
  uint8_t code;
  uint8_t x;
};
struct StringCase {
  const char* name;
  const char* text;
  uint8_t x, y;
  uint8_t spacing;
  uint8_t inversion;
  std::vector<Placement> drawn;  // where each drawn character must land, in order
};

TEST(TextString, PlacesEachCharacterAtThePen) {
  const StringCase cases[] = {
      {"speed text x1.0 at (101, 15); the pen ends at 119", "x1.0|", 101, 15, 0, 0,
       {{'x', 101}, {'1', 107}, {'.', 111}, {'0', 113}, {'|', 119}}},
      {"the same with spacing 2", "x1.0", 101, 15, 2, 0,
       {{'x', 101}, {'1', 109}, {'.', 115}, {'0', 119}}},
      {"inverted title at (0, 0)", "Velmora", 0, 0, 0, 1,
       {{'V', 0}, {'e', 6}, {'l', 12}, {'m', 14}, {'o', 22}, {'r', 28}, {'a', 32}}},
      {"Cyrillic letters", "\xD1\xFA\xE5\xF8\xFC", 0, 20, 0, 0,
       {{0xD1, 0}, {0xFA, 7}, {0xE5, 14}, {0xF8, 20}, {0xFC, 28}}},
      {"a control code moves the pen by the last cell", "A\x01" "B", 0, 0, 0, 0,
       {{'A', 0}, {'B', 14}}},
      {"... plus the spacing", "A\x01" "B", 0, 0, 3, 0, {{'A', 0}, {'B', 20}}},
      {"the pen is 8 bits wide and goes on from column 0 after 255", "AB", 250, 2, 0, 0,
       {{'A', 250}, {'B', 1}}},
  };
  for (const StringCase& c : cases) {
    SCOPED_TRACE(c.name);
    Frame frame = blank(false), reference = blank(false);
    GFX_Output_String(frame.data(), c.x, c.y, const_cast<char*>(c.text), c.spacing,
                      c.inversion);
    for (const Placement& p : c.drawn) {
      GFX_Draw_Char_1_Byte(reference.data(), p.x, c.y, static_cast<char>(p.code),
                           c.inversion);
    }
    EXPECT_TRUE(FramesEqual(reference, frame));
  }
}

// Before any character has been drawn the last cell is 0, so a control code at the start of
// the first string moves the pen back by one column.
TEST(TextString, ControlCodeBeforeAnyCharacterStepsThePenBack) {
  ASSERT_EQ(chSpacing, 0);
  Frame frame = blank(false), reference = blank(false);
  GFX_Output_String(frame.data(), 10, 0, const_cast<char*>("\x01" "A"), 0, 0);
  GFX_Draw_Char_1_Byte(reference.data(), 9, 0, 'A', 0);
  EXPECT_TRUE(FramesEqual(reference, frame));
}

// Codes without ink: 0x98, the no-break space and the two blank letters advance like the
// space; inverted they make one lit band, followed by the last cell's cleared columns.
TEST(TextString, BlankCodesDrawBackgroundAndAdvanceByFive) {
  Frame frame = blank(false);
  GFX_Output_String(frame.data(), 0, 0, const_cast<char*>("\x98\xA0\xA1\xA2"), 0, 1);
  std::vector<std::string> band(11, "");
  for (int row = 1; row <= 10; ++row) band[row] = std::string(21, '#');
  EXPECT_TRUE(FramesEqual(pelkin::test::frame_from_text(band), frame));

  frame = blank(true);
  GFX_Output_String(frame.data(), 0, 0, const_cast<char*>("\x98\xA0\xA1\xA2"), 0, 0);
  Frame cleared = blank(true);
  for (int row = 1; row <= 10; ++row)
    for (int col = 0; col <= 23; ++col) set_frame_pixel(cleared.data(), col, row, false);
  EXPECT_TRUE(FramesEqual(cleared, frame));
}

// With extra spacing, the cleared columns of narrow characters show as gaps in inverted text.
TEST(TextString, ExtraSpacingLeavesDarkGapsInInvertedText) {
  Frame frame = blank(false);
  GFX_Output_String(frame.data(), 0, 10, const_cast<char*>("  "), 2, 1);
  std::vector<std::string> rows(11, "");
  for (int row = 1; row <= 10; ++row) rows[row] = "######.######";
  EXPECT_TRUE(FramesEqual(pelkin::test::frame_from_text(rows, 0, 10), frame));
}

TEST(TextString, EmptyAndNullStringsAndANullBufferDrawNothing) {
  Frame frame = blank(false);
  GFX_Draw_Char_1_Byte(frame.data(), 0, 0, 'W', 1);
  const Frame before = frame;
  GFX_Output_String(frame.data(), 20, 0, const_cast<char*>(""), 0, 0);
  GFX_Output_String(frame.data(), 20, 0, nullptr, 0, 0);
  GFX_Output_String(nullptr, 20, 0, const_cast<char*>("abc"), 0, 0);
  EXPECT_TRUE(FramesEqual(before, frame));
  EXPECT_EQ(chSpacing, 9);
}

// The double-size character is the normal one with every pixel made 2 x 2: glyph row r on
// screen rows y + 2r and y + 2r + 1, cell column c on x + 2c and x + 2c + 1.
TEST(TextDoubleSize, IsTheNormalCharacterScaledByTwo) {
  struct Case {
    uint8_t code;
    uint8_t inversion;
    int advance;
  } const cases[] = {{'A', 0, 7}, {'.', 1, 2}, {'W', 0, 8}, {0xC6, 1, 8}, {0xFF, 0, 6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "code " << int(c.code) << ", Inversion "
                                    << int(c.inversion));
    Frame normal = blank(true), doubled = blank(true);
    GFX_Draw_Char_1_Byte(normal.data(), 0, 0, static_cast<char>(c.code), c.inversion);
    GFX_Draw_Char_2_Byte(doubled.data(), 40, 5, c.code, c.inversion);
    EXPECT_EQ(chSpacing, 2 * c.advance + 1);
    Frame expected = blank(true);
    for (int x = 0; x < 18; ++x) {
      for (int y = 2; y < 22; ++y) {
        set_frame_pixel(expected.data(), 40 + x, 5 + y, frame_pixel(normal.data(), x / 2, y / 2));
      }
    }
    EXPECT_TRUE(FramesEqual(expected, doubled));
  }
}

TEST(TextDoubleSize, CodesBelowSpaceDrawNothing) {
  Frame frame = blank(true);
  GFX_Draw_Char_2_Byte(frame.data(), 0, 0, 0x1F, 0);
  GFX_Draw_Char_2_Byte(nullptr, 0, 0, 'A', 0);
  EXPECT_TRUE(FramesEqual(blank(true), frame));
  EXPECT_EQ(chSpacing, 0);
}

}  // namespace
