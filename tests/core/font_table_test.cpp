// The built-in font table against the rules its glyphs keep: the advance widths, ink left of
// the advance, the blank first column, the glyphs without ink, and the rows that capitals,
// digits and small letters occupy. A failure prints the glyph's picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>

#include "font_tahoma_8_prop.h"

namespace {

constexpr int kFirst = 0x20;
constexpr int kCount = 224;
constexpr int kRecord = 11;

static_assert(sizeof(font_tahoma_8) == kCount * kRecord, "224 records of 11 bytes");

// The advance of every code from 0x20 to 0xFF: row = high digits, column = low digit.
constexpr uint8_t kAdvance[kCount] = {
    5, 2, 4, 8, 6, 8, 8, 2, 4, 4, 6, 8, 3, 4, 2, 4,  // 0x20
    6, 4, 6, 6, 6, 6, 6, 6, 6, 6, 2, 3, 7, 8, 7, 5,  // 0x30
    8, 7, 6, 7, 7, 6, 6, 7, 7, 4, 5, 6, 5, 8, 7, 8,  // 0x40
    6, 8, 7, 6, 6, 7, 6, 8, 6, 6, 6, 4, 4, 4, 8, 7,  // 0x50
    3, 6, 6, 5, 6, 6, 4, 6, 6, 2, 3, 6, 2, 8, 6, 6,  // 0x60
    6, 6, 4, 5, 4, 6, 6, 8, 6, 6, 5, 4, 2, 4, 8, 4,  // 0x70
    8, 6, 3, 5, 5, 8, 6, 6, 7, 7, 8, 4, 8, 7, 8, 7,  // 0x80
    7, 3, 3, 5, 5, 5, 7, 8, 5, 7, 8, 4, 8, 6, 7, 6,  // 0x90
    5, 5, 5, 5, 6, 6, 2, 6, 6, 8, 6, 6, 7, 4, 8, 4,  // 0xA0
    5, 6, 4, 2, 5, 6, 6, 2, 6, 8, 5, 6, 3, 6, 5, 4,  // 0xB0
    7, 6, 6, 6, 8, 6, 8, 6, 7, 7, 7, 7, 8, 7, 8, 7,  // 0xC0
    6, 7, 6, 7, 8, 6, 8, 7, 8, 8, 8, 8, 6, 7, 8, 7,  // 0xD0
    6, 6, 6, 5, 7, 6, 8, 5, 6, 6, 6, 6, 6, 6, 6, 6,  // 0xE0
    6, 5, 6, 6, 8, 6, 6, 6, 8, 8, 7, 8, 6, 5, 8, 6,  // 0xF0
};

// The wide glyphs that may put ink in column 0.
const std::string kUseColumnZero = "\x40\x89\x97\x99\x9A\xA9\xAE\xB9\xD9\xF9\xFE";
// Space, the unassigned 0x98, the no-break space and the two letters the font leaves blank.
const std::string kBlank = "\x20\x98\xA0\xA1\xA2";

const unsigned char* record(int code) { return &font_tahoma_8[kRecord * (code - kFirst)]; }
int width(int code) { return record(code)[0]; }
bool ink(int code, int row, int col) { return (record(code)[row] >> (7 - col)) & 1; }

bool row_has_ink(int code, int row) { return record(code)[row] != 0; }
int top_row(int code) {
  for (int row = 1; row <= 10; ++row)
    if (row_has_ink(code, row)) return row;
  return 0;
}
int bottom_row(int code) {
  for (int row = 10; row >= 1; --row)
    if (row_has_ink(code, row)) return row;
  return 0;
}

std::string picture(int code) {
  std::ostringstream out;
  char head[40];
  std::snprintf(head, sizeof head, "glyph 0x%02X, advance %d:\n", code, width(code));
  out << head;
  for (int row = 1; row <= 10; ++row) {
    out << (row < 10 ? "   " : "  ") << row << "  ";
    for (int col = 0; col < 8; ++col) out << (ink(code, row, col) ? '#' : '.');
    out << '\n';
  }
  return out.str();
}

bool in(const std::string& codes, int code) {
  return codes.find(static_cast<char>(code)) != std::string::npos;
}

TEST(FontTable, AdvancesAreTheFontsWidths) {
  for (int code = kFirst; code <= 0xFF; ++code) {
    EXPECT_EQ(width(code), kAdvance[code - kFirst]) << picture(code);
  }
}

TEST(FontTable, InkStaysLeftOfTheAdvanceAndColumnZeroIsTheGap) {
  for (int code = kFirst; code <= 0xFF; ++code) {
    for (int row = 1; row <= 10; ++row) {
      for (int col = width(code); col < 8; ++col) {
        EXPECT_FALSE(ink(code, row, col)) << "ink right of the advance\n" << picture(code);
      }
      if (!in(kUseColumnZero, code)) {
        EXPECT_FALSE(ink(code, row, 0)) << "ink in column 0\n" << picture(code);
      }
    }
  }
}

TEST(FontTable, OnlyTheBlankCodesLackInk) {
  for (int code = kFirst; code <= 0xFF; ++code) {
    const bool blank = top_row(code) == 0;
    EXPECT_EQ(blank, in(kBlank, code)) << picture(code);
  }
  for (char code : kBlank) EXPECT_EQ(width(static_cast<uint8_t>(code)), 5);
}

// Row 1 is above the capitals: only ascenders, marks over letters and a few tall signs.
TEST(FontTable, RowOneHoldsOnlyAscendersMarksAndTallSigns) {
  const std::string tall =
      "bdfhkl"                        // Latin ascenders
      "\xE1\xF4\x9E\x90"              // be, ef, tshe, dje
      "\x81\x83\x8D\x9D\xA5\xA8\xAF"  // Gje, gje, Kje, kje, Ghe upturn, Io, Yi
      "\xC9\xE9"                      // short I, short i
      "$()[]{}|\xA6";                 // tall signs
  for (int code = kFirst; code <= 0xFF; ++code) {
    if (row_has_ink(code, 1)) {
      EXPECT_TRUE(in(tall, code)) << picture(code);
    }
  }
}

struct RowRule {
  const char* what;
  std::string codes;
  int top;     // first row with ink
  int bottom;  // last row with ink
};

// Capitals and digits fill rows 2 to 9, small letters rows 4 to 9, ascenders start in row 1,
// descenders end in row 10.
TEST(FontTable, LettersAndDigitsKeepTheirRows) {
  const RowRule rules[] = {
      {"digits", "0123456789", 2, 9},
      {"Latin capitals", "ABCDEFGHIJKLMNOPQRSTUVWXYZ", 2, 9},
      {"Cyrillic capitals",
       "\xC0\xC1\xC2\xC3\xC5\xC6\xC7\xC8\xCA\xCB\xCC\xCD\xCE\xCF"
       "\xD0\xD1\xD2\xD3\xD4\xD5\xD7\xD8\xDA\xDB\xDC\xDD\xDE\xDF"
       "\x8A\x8C\x8E\xA3\xAA\xB2\xBD",
       2, 9},
      {"capitals with a descender (De, Tse, Shcha, Dzhe, Dje)", "\xC4\xD6\xD9\x8F\x80", 2, 10},
      {"capitals with a mark above", "\x81\x8D\xA5\xA8\xAF\xC9", 1, 9},
      {"Latin small letters", "acemnorsuvwxz", 4, 9},
      {"Cyrillic small letters",
       "\xE0\xE2\xE3\xE5\xE6\xE7\xE8\xEA\xEB\xEC\xED\xEE\xEF"
       "\xF1\xF2\xF5\xF7\xF8\xFA\xFB\xFC\xFD\xFE\xFF"
       "\x9A\x9C\xBA\xBE",
       4, 9},
      {"small letters with a descender", "gpqy\xE4\xF0\xF3\xF6\xF9\x9F", 4, 10},
      {"small letters with an ascender", "bdfhkl\xE1\x9E", 1, 9},
      {"ef and dje", "\xF4\x90", 1, 10},
      {"small letters with a dot or diaeresis", "it\xB8\xB3\xBF", 2, 9},
      {"j and je", "j\xBC", 2, 10},
      {"small letters with an accent or breve", "\x83\x9D\xE9", 1, 9},
  };
  for (const RowRule& rule : rules) {
    for (char ch : rule.codes) {
      const int code = static_cast<uint8_t>(ch);
      EXPECT_EQ(top_row(code), rule.top) << rule.what << "\n" << picture(code);
      EXPECT_EQ(bottom_row(code), rule.bottom) << rule.what << "\n" << picture(code);
    }
  }
}

// 0x7F: the outline of a rectangle with an empty inside.
TEST(FontTable, DeleteIsAHollowBox) {
  const int code = 0x7F;
  int left = 8, right = -1;
  for (int row = 1; row <= 10; ++row) {
    for (int col = 0; col < 8; ++col) {
      if (ink(code, row, col)) {
        left = std::min(left, col);
        right = std::max(right, col);
      }
    }
  }
  const int top = top_row(code), bottom = bottom_row(code);
  ASSERT_GE(right - left, 2) << picture(code);
  ASSERT_GE(bottom - top, 2) << picture(code);
  for (int row = top; row <= bottom; ++row) {
    for (int col = left; col <= right; ++col) {
      const bool edge = row == top || row == bottom || col == left || col == right;
      EXPECT_EQ(ink(code, row, col), edge) << "row " << row << " column " << col << "\n"
                                           << picture(code);
    }
  }
}

}  // namespace
