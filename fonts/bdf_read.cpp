// Reading the font source: BDF glyphs, their pictures, and the checks that stop a bad source.
#include "bdf_font.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <map>

namespace pelkin::font {
namespace {

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

bool keyword_is(std::string_view line, std::string_view keyword) {
  return line.substr(0, keyword.size()) == keyword &&
         (line.size() == keyword.size() || line[keyword.size()] == ' ' ||
          line[keyword.size()] == '\t');
}

std::string_view after_keyword(std::string_view line, std::string_view keyword) {
  line.remove_prefix(std::min(line.size(), keyword.size()));
  if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  return line;
}

std::optional<int> to_int(std::string_view word) {
  int value = 0;
  auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
  if (ec != std::errc() || end != word.data() + word.size()) return std::nullopt;
  return value;
}

// Numbers after a keyword; nullopt unless there are at least `count` of them.
std::optional<std::vector<int>> numbers(std::string_view line, size_t count) {
  auto w = words(line);
  if (w.size() < count + 1) return std::nullopt;
  std::vector<int> out;
  for (size_t i = 1; i <= count; ++i) {
    auto v = to_int(w[i]);
    if (!v) return std::nullopt;
    out.push_back(*v);
  }
  return out;
}

// A picture row: "<row> <pixels>" with pixels made of '.' and '#'.
struct PictureRow {
  int row;
  std::string pixels;
};
std::optional<PictureRow> picture_row(std::string_view comment) {
  auto w = words(comment);
  if (w.size() != 2) return std::nullopt;
  auto row = to_int(w[0]);
  if (!row || w[1].find_first_not_of(".#") != std::string_view::npos) return std::nullopt;
  return PictureRow{*row, std::string(w[1])};
}

class Reader {
 public:
  explicit Reader(PictureRule rule) : rule_(rule) {}

  ReadResult read(std::string_view text) {
    auto lines = split_lines(text);
    size_t i = 0;
    if (lines.empty() || !keyword_is(lines[0], "STARTFONT")) {
      error(1, "the file does not start with STARTFONT");
      return finish();
    }
    int chars = -1;
    for (; i < lines.size(); ++i) {
      font_.header.emplace_back(lines[i]);
      if (keyword_is(lines[i], "SIZE")) {
        if (auto n = numbers(lines[i], 3)) {
          font_.point_size = (*n)[0];
          font_.resolution_x = (*n)[1];
        }
      }
      if (keyword_is(lines[i], "STARTCHAR")) error(i + 1, "STARTCHAR before CHARS");
      if (keyword_is(lines[i], "CHARS")) {
        if (auto n = numbers(lines[i], 1)) chars = (*n)[0];
        ++i;
        break;
      }
    }
    if (chars < 0) error(i, "no CHARS line");
    if (font_.point_size <= 0 || font_.resolution_x <= 0) error(1, "no usable SIZE line");

    std::vector<std::string_view> comments;
    bool ended = false;
    for (; i < lines.size() && !ended; ++i) {
      std::string_view line = lines[i];
      if (keyword_is(line, "COMMENT")) {
        comments.push_back(after_keyword(line, "COMMENT"));
      } else if (keyword_is(line, "STARTCHAR")) {
        i = read_glyph(lines, i, comments);
        comments.clear();
      } else if (keyword_is(line, "ENDFONT")) {
        ended = true;
      } else if (!words(line).empty()) {
        error(i + 1, "unexpected line outside a glyph: " + std::string(line));
      }
    }
    if (!ended) error(lines.size(), "no ENDFONT");
    if (chars >= 0 && chars != static_cast<int>(by_code_.size()) && errors_.empty()) {
      error(1, "CHARS says " + std::to_string(chars) + " but the file holds " +
                   std::to_string(by_code_.size()) + " glyphs");
    }
    for (int code = kFirstCode; code <= kLastCode; ++code) {
      if (by_code_.count(code) == 0) error(lines.size(), "no glyph for code " + hex(code));
    }
    for (auto& [code, glyph] : by_code_) font_.glyphs.push_back(std::move(glyph));
    return finish();
  }

 private:
  static std::string hex(int code) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02X", code);
    return buf;
  }

  void error(size_t line, const std::string& message) {
    errors_.push_back("line " + std::to_string(line) + ": " + message);
  }

  ReadResult finish() {
    ReadResult result;
    result.errors = std::move(errors_);
    if (result.errors.empty()) result.font = std::move(font_);
    return result;
  }

  // Reads one glyph from its STARTCHAR line; returns the index of its ENDCHAR line.
  size_t read_glyph(const std::vector<std::string_view>& lines, size_t start,
                    const std::vector<std::string_view>& comments) {
    Glyph glyph;
    glyph.name = std::string(after_keyword(lines[start], "STARTCHAR"));
    const size_t line_no = start + 1;
    int code = -1, width = -1;
    std::optional<std::vector<int>> bbx;
    std::vector<std::string_view> bitmap;
    size_t i = start + 1;
    for (; i < lines.size(); ++i) {
      std::string_view line = lines[i];
      if (keyword_is(line, "ENDCHAR")) break;
      if (keyword_is(line, "ENCODING")) {
        if (auto n = numbers(line, 1)) code = (*n)[0];
      } else if (keyword_is(line, "DWIDTH")) {
        if (auto n = numbers(line, 1)) width = (*n)[0];
      } else if (keyword_is(line, "BBX")) {
        bbx = numbers(line, 4);
      } else if (keyword_is(line, "BITMAP")) {
        for (++i; i < lines.size() && !keyword_is(lines[i], "ENDCHAR"); ++i) {
          bitmap.push_back(lines[i]);
        }
        break;
      }
    }
    if (i >= lines.size()) {
      error(line_no, "glyph " + glyph.name + " has no ENDCHAR");
      return i;
    }
    const std::string what = "glyph " + glyph.name;
    if (code < kFirstCode || code > kLastCode) {
      error(line_no, what + ": ENCODING must be 32 to 255");
      return i;
    }
    if (by_code_.count(code) != 0) {
      error(line_no, what + ": a second glyph for code " + hex(code));
      return i;
    }
    glyph.code = code;
    by_code_[code] = glyph;  // taken, even if the rest of the glyph is wrong

    // The picture and the notes that come before the glyph.
    std::map<int, std::string> picture;
    for (auto comment : comments) {
      if (auto row = picture_row(comment)) {
        if (row->row < 1 || row->row > kRows || picture.count(row->row) != 0) {
          error(line_no, what + ": picture row " + std::to_string(row->row) +
                             " is out of range or repeated");
        }
        picture[row->row] = row->pixels;
      } else {
        glyph.notes.emplace_back(comment);
      }
    }

    std::vector<std::string> bitmap_errors;
    std::array<uint8_t, kRows> bitmap_rows{};
    place_bitmap(bbx, bitmap, bitmap_rows, bitmap_errors);
    if (width < 1 || width > kMaxWidth) bitmap_errors.push_back("DWIDTH must be 1 to 8");

    const bool has_picture = !picture.empty();
    if (has_picture && picture.size() != static_cast<size_t>(kRows)) {
      error(line_no, what + ": the picture needs rows 1 to 10");
      return i;
    }
    std::array<uint8_t, kRows> picture_rows{};
    int picture_width = has_picture ? static_cast<int>(picture.begin()->second.size()) : 0;
    for (auto& [row, pixels] : picture) {
      if (static_cast<int>(pixels.size()) != picture_width || picture_width < 1 ||
          picture_width > kMaxWidth) {
        error(line_no, what + ": picture rows must all be 1 to 8 columns wide, as wide as "
                              "the advance");
        return i;
      }
      for (int c = 0; c < picture_width; ++c) {
        if (pixels[c] == '#') picture_rows[row - 1] |= static_cast<uint8_t>(0x80 >> c);
      }
    }

    if (has_picture && rule_ == PictureRule::Wins) {
      glyph.width = picture_width;
      glyph.rows = picture_rows;
    } else {
      for (auto& e : bitmap_errors) error(line_no, what + ": " + e);
      if (!bitmap_errors.empty()) return i;
      glyph.width = width;
      glyph.rows = bitmap_rows;
      if (has_picture && (picture_width != width || picture_rows != bitmap_rows)) {
        error(line_no, what + " (" + hex(code) +
                           "): the picture and the BITMAP differ; build the font-sync target "
                           "to rewrite the BITMAP from the picture");
        return i;
      }
    }
    by_code_[code] = std::move(glyph);
    return i;
  }

  // Places the BITMAP rows, which the BBX puts at (x offset, y offset) from the origin, into
  // cell rows 1 to 10 and columns 0 to 7.
  static void place_bitmap(const std::optional<std::vector<int>>& bbx,
                           const std::vector<std::string_view>& bitmap,
                           std::array<uint8_t, kRows>& rows, std::vector<std::string>& errors) {
    if (!bbx) {
      errors.push_back("no usable BBX line");
      return;
    }
    const int w = (*bbx)[0], h = (*bbx)[1], xoff = (*bbx)[2], yoff = (*bbx)[3];
    if (w < 0 || h < 0 || static_cast<int>(bitmap.size()) != h) {
      errors.push_back("BITMAP must hold as many rows as BBX says");
      return;
    }
    const size_t digits = static_cast<size_t>((w + 7) / 8) * 2;
    for (int i = 0; i < h; ++i) {
      std::string_view hexrow = bitmap[i];
      if (hexrow.size() < digits ||
          hexrow.substr(0, digits).find_first_not_of("0123456789ABCDEFabcdef") !=
              std::string_view::npos) {
        errors.push_back("BITMAP row " + std::to_string(i + 1) + " is not " +
                         std::to_string(digits) + " hex digits");
        return;
      }
      const int cell_row = kBaselineRow - (yoff + h - 1 - i);
      for (int bit = 0; bit < w; ++bit) {
        const char digit = hexrow[bit / 4];
        const int nibble = digit <= '9' ? digit - '0' : (digit | 0x20) - 'a' + 10;
        if ((nibble & (8 >> (bit % 4))) == 0) continue;
        const int column = xoff + bit;
        if (cell_row < 1 || cell_row > kRows || column < 0 || column >= kMaxWidth) {
          errors.push_back("ink outside rows 1 to 10 or columns 0 to 7");
          return;
        }
        rows[cell_row - 1] |= static_cast<uint8_t>(0x80 >> column);
      }
    }
  }

  PictureRule rule_;
  Font font_;
  std::map<int, Glyph> by_code_;
  std::vector<std::string> errors_;
};

}  // namespace

ReadResult read_bdf(std::string_view text, PictureRule rule) { return Reader(rule).read(text); }

}  // namespace pelkin::font
