// The font source reader and writer: pictures and BITMAPs kept in step, BDF bounding boxes
// placed in the cell, and the mistakes in a source that must stop the generator.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "bdf_font.h"

namespace {

using namespace pelkin::font;

std::string hex(int code) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%02X", code);
  return buf;
}

// Every code with a different width and pattern; each glyph's note names its code.
Font sample_font() {
  Font font;
  font.header = {"STARTFONT 2.1", "SIZE 8 96 96", "FONTBOUNDINGBOX 8 10 0 -1", "CHARS 224"};
  font.point_size = 8;
  font.resolution_x = 96;
  for (int code = kFirstCode; code <= kLastCode; ++code) {
    Glyph g;
    g.code = code;
    g.name = "g" + std::to_string(code);
    g.notes = {"", "glyph " + hex(code)};
    g.width = 1 + code % 8;
    const int mask = (0xFF00 >> g.width) & 0xFF;
    for (int r = 0; r < kRows; ++r) g.rows[r] = static_cast<uint8_t>((code * 37 + r * 11) & mask);
    font.glyphs.push_back(g);
  }
  return font;
}

// The lines of one glyph in the written text, from its note to its ENDCHAR.
std::pair<size_t, size_t> glyph_block(const std::string& text, int code) {
  const size_t start = text.find("COMMENT glyph " + hex(code) + "\n");
  const size_t end = text.find("ENDCHAR\n", start) + 8;
  return {start, end};
}

std::string replace_glyph(std::string text, int code, const std::string& block) {
  auto [start, end] = glyph_block(text, code);
  return text.replace(start, end - start, block);
}

std::string replace_line(std::string text, int code, const std::string& from,
                         const std::string& to) {
  auto [start, end] = glyph_block(text, code);
  const size_t at = text.find(from, start);
  EXPECT_LT(at, end) << from;
  return text.replace(at, from.size(), to);
}

std::string drop_picture_row(std::string text, int code, int row) {
  auto [start, end] = glyph_block(text, code);
  char prefix[16];
  std::snprintf(prefix, sizeof prefix, "COMMENT %2d ", row);
  const size_t at = text.find(prefix, start);
  return text.erase(at, text.find('\n', at) + 1 - at);
}

TEST(FontSource, WrittenFontReadsBackTheSameAndStaysCanonical) {
  const Font font = sample_font();
  const std::string text = write_bdf(font);
  ReadResult back = read_bdf(text, PictureRule::MustMatch);
  ASSERT_TRUE(back.font) << (back.errors.empty() ? "" : back.errors.front());
  ASSERT_EQ(back.font->glyphs.size(), font.glyphs.size());
  for (size_t i = 0; i < font.glyphs.size(); ++i) {
    EXPECT_EQ(back.font->glyphs[i].width, font.glyphs[i].width) << i;
    EXPECT_EQ(back.font->glyphs[i].rows, font.glyphs[i].rows) << i;
    EXPECT_EQ(back.font->glyphs[i].notes, font.glyphs[i].notes) << i;
  }
  EXPECT_EQ(write_bdf(*back.font), text);

  const Table table = font_table(*back.font);
  const Glyph& a = font.glyphs['A' - kFirstCode];
  EXPECT_EQ(table[11 * ('A' - kFirstCode)], a.width);
  EXPECT_EQ(table[11 * ('A' - kFirstCode) + 10], a.rows[9]);
}

// A person edits the picture; the generator refuses until the BITMAP follows, and the sync
// lets the picture win, advance included.
TEST(FontSource, AnEditedPictureMustBeSyncedIntoTheBitmap) {
  const Font font = sample_font();
  const std::string text = write_bdf(font);
  ASSERT_EQ(font.glyphs['A' - kFirstCode].width, 2);
  std::string edited = text;
  auto [start, end] = glyph_block(edited, 'A');
  std::string block = edited.substr(start, end - start);
  for (int r = 1; r <= 10; ++r) {
    char from[24];
    std::snprintf(from, sizeof from, "COMMENT %2d ", r);
    const size_t at = block.find(from) + 11;
    block.replace(at, block.find('\n', at) - at, r == 3 ? ".##." : "....");
  }
  edited.replace(start, end - start, block);

  ReadResult strict = read_bdf(edited, PictureRule::MustMatch);
  EXPECT_FALSE(strict.font);
  ASSERT_EQ(strict.errors.size(), 1u);
  EXPECT_NE(strict.errors[0].find("0x41"), std::string::npos) << strict.errors[0];
  EXPECT_NE(strict.errors[0].find("font-sync"), std::string::npos) << strict.errors[0];

  ReadResult synced = read_bdf(edited, PictureRule::Wins);
  ASSERT_TRUE(synced.font);
  const Glyph& g = synced.font->glyphs['A' - kFirstCode];
  EXPECT_EQ(g.width, 4);
  EXPECT_EQ(g.rows[2], 0x60);
  EXPECT_EQ(g.rows[0], 0x00);
  EXPECT_TRUE(read_bdf(write_bdf(*synced.font), PictureRule::MustMatch).font);
}

// Font editors write tight bounding boxes; the reader places them by their offsets from the
// baseline (row 9 is the row just above it, row 10 the one below).
TEST(FontSource, TightBoundingBoxesLandInTheirCellRows) {
  const std::string text = replace_glyph(write_bdf(sample_font()), 'B',
                                         "STARTCHAR B\nENCODING 66\nDWIDTH 5 0\n"
                                         "BBX 2 3 1 -1\nBITMAP\nC0\n40\n80\nENDCHAR\n");
  ReadResult result = read_bdf(text, PictureRule::MustMatch);
  ASSERT_TRUE(result.font) << result.errors.front();
  const Glyph& g = result.font->glyphs['B' - kFirstCode];
  EXPECT_EQ(g.width, 5);
  const std::array<uint8_t, kRows> rows = {0, 0, 0, 0, 0, 0, 0, 0x60, 0x20, 0x40};
  EXPECT_EQ(g.rows, rows);
}

TEST(FontSource, MistakesInTheSourceAreReported) {
  const std::string good = write_bdf(sample_font());
  struct Case {
    const char* what;
    std::string text;
    const char* message;
  } const cases[] = {
      {"a code left out", replace_glyph(good, 'C', ""), "no glyph for code 0x43"},
      {"a code twice", replace_line(good, 'D', "ENCODING 68", "ENCODING 69"),
       "a second glyph for code 0x45"},
      {"a code outside 0x20 to 0xFF", replace_line(good, 'F', "ENCODING 70", "ENCODING 20"),
       "ENCODING must be 32 to 255"},
      {"ink below row 10",
       replace_glyph(good, 'G', "STARTCHAR G\nENCODING 71\nDWIDTH 5 0\nBBX 1 1 1 -2\n"
                                "BITMAP\n80\nENDCHAR\n"),
       "ink outside rows 1 to 10"},
      {"ink right of column 7",
       replace_glyph(good, 'H', "STARTCHAR H\nENCODING 72\nDWIDTH 5 0\nBBX 2 1 7 0\n"
                                "BITMAP\nC0\nENDCHAR\n"),
       "ink outside rows 1 to 10 or columns 0 to 7"},
      {"an advance the table cannot hold",
       replace_glyph(good, 'I', "STARTCHAR I\nENCODING 73\nDWIDTH 9 0\nBBX 1 1 1 0\n"
                                "BITMAP\n80\nENDCHAR\n"),
       "DWIDTH must be 1 to 8"},
      {"a short BITMAP", replace_line(good, 'J', "BBX 3 10 0 -1", "BBX 3 11 0 -1"),
       "BITMAP must hold as many rows as BBX says"},
      {"a picture row missing", drop_picture_row(good, 'K', 4),
       "the picture needs rows 1 to 10"},
      {"no ENDFONT", good.substr(0, good.find("ENDFONT")), "no ENDFONT"},
  };
  for (const Case& c : cases) {
    ReadResult result = read_bdf(c.text, PictureRule::MustMatch);
    EXPECT_FALSE(result.font) << c.what;
    bool found = false;
    for (auto& e : result.errors) found = found || e.find(c.message) != std::string::npos;
    EXPECT_TRUE(found) << c.what << ": no error saying \"" << c.message << "\"; got "
                       << (result.errors.empty() ? "none" : result.errors.front());
  }
}

}  // namespace
