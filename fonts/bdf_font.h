// The font source: a BDF file in which every glyph is preceded by its picture.
//
// The picture is a run of comment lines "COMMENT <row> <pixels>", rows 1 to 10 of the cell,
// one character per column ('#' ink, '.' blank), as wide as the glyph's advance. It is what a
// person reads and edits; the BITMAP is what font tools read. Reading checks that the two agree
// (or lets the picture win, for the tool that rewrites the file after an edit).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelkin::font {

inline constexpr int kFirstCode = 0x20;
inline constexpr int kLastCode = 0xFF;
inline constexpr int kGlyphCount = kLastCode - kFirstCode + 1;  // 224
inline constexpr int kRows = 10;       // cell rows 1 to 10; row 0 is never stored
// Cell row r holds the BDF row y = 9 - r: row 9 sits on the baseline (y = 0), row 10 is the
// descender (y = -1), row 1 the top of the ascenders (y = 8).
inline constexpr int kBaselineRow = 9;
inline constexpr int kMaxWidth = 8;    // one byte per row, bit 7 the leftmost column
inline constexpr int kRecordSize = 1 + kRows;
inline constexpr int kTableSize = kGlyphCount * kRecordSize;  // 2464

using Table = std::array<uint8_t, kTableSize>;

struct Glyph {
  int code = 0;
  std::string name;                   // STARTCHAR
  std::vector<std::string> notes;     // comment lines before the glyph that are not picture rows
  int width = 0;                      // DWIDTH: the advance in pixels
  std::array<uint8_t, kRows> rows{};  // rows 1 to 10, bit 7 column 0
};

struct Font {
  std::vector<std::string> header;  // STARTFONT up to and including CHARS, kept verbatim
  int point_size = 0;               // from SIZE, for SWIDTH
  int resolution_x = 0;
  std::vector<Glyph> glyphs;        // one per code 0x20 to 0xFF, in code order
};

enum class PictureRule {
  MustMatch,  // a picture that differs from its BITMAP is an error
  Wins,       // the picture replaces the BITMAP and the advance (after an edit)
};

struct ReadResult {
  std::optional<Font> font;         // set when there are no errors
  std::vector<std::string> errors;  // "line N: ..." messages
};

ReadResult read_bdf(std::string_view text, PictureRule rule);

// The canonical form of the file: header verbatim, then each glyph with its notes, its picture
// and a full-cell BITMAP (BBX width x 10 at 0 -1). Reading it back gives the same Font.
std::string write_bdf(const Font& font);

// The firmware's table: per code, the advance, then rows 1 to 10.
Table font_table(const Font& font);

// The C header that holds the table as `font_tahoma_8`.
std::string table_header(const Font& font, std::string_view source_name);

// The short description of a glyph (its first non-empty note, else its name).
std::string glyph_title(const Glyph& glyph);

}  // namespace pelkin::font
