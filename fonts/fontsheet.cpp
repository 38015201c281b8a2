// fontsheet: pictures of the font for review.
//
//   fontsheet <font.bdf> <out-dir>
//
// writes font-sheet.png (every glyph enlarged in the grid of its cell, with its code and the
// glyph at 1:1) and font-sample.png (sample text as the panel shows it, normal and inverted,
// at 1:1 and enlarged). Glyphs come from their pictures, so an edit shows before the BITMAPs
// are rewritten.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "bdf_font.h"
#include "cp1251.h"
#include "image.h"

namespace {

namespace fs = std::filesystem;
using namespace pelkin::font;

// A one-bit canvas that draws text by the firmware's rules: every character writes its cell
// (advance + 1 columns, ink and background), narrow glyphs (advance 6 or less) clear their row
// up to column 8, and the pen moves by the advance plus the extra spacing.
class Bitmap {
 public:
  Bitmap(int width, int height) : width_(width), height_(height), bits_(width * height, 0) {}

  int width() const { return width_; }
  int height() const { return height_; }
  bool at(int x, int y) const { return bits_[y * width_ + x] != 0; }
  void set(int x, int y, bool lit) {
    if (x >= 0 && y >= 0 && x < width_ && y < height_) bits_[y * width_ + x] = lit;
  }

  // Draws one character with its top row (row 0 of the cell, never written) at y; returns
  // the cell width, or 0 for a code that is not drawn.
  int draw_char(const Table& table, int x, int y, uint8_t code, bool inverted) {
    if (code < kFirstCode) return 0;
    const uint8_t* record = &table[(code - kFirstCode) * kRecordSize];
    const int cell = record[0] + 1;
    for (int row = 1; row <= kRows; ++row) {
      for (int col = 0; col <= kMaxWidth; ++col) {
        if (col < cell) {
          const bool ink = col < kMaxWidth && (record[row] & (0x80 >> col)) != 0;
          set(x + col, y + row, ink != inverted);
        } else if (cell <= kMaxWidth - 1) {
          set(x + col, y + row, false);
        }
      }
    }
    return cell;
  }

  // Returns the pen position after the text.
  int draw_text(const Table& table, int x, int y, std::string_view text, bool inverted,
                int spacing = 0) {
    int last_cell = 0;
    for (char ch : text) {
      const int cell = draw_char(table, x, y, static_cast<uint8_t>(ch), inverted);
      if (cell != 0) last_cell = cell;
      x += last_cell + spacing - 1;
    }
    return x;
  }

 private:
  int width_;
  int height_;
  std::vector<uint8_t> bits_;
};

int text_width(const Table& table, std::string_view text) {
  int x = 0;
  for (char ch : text) {
    const auto code = static_cast<uint8_t>(ch);
    if (code >= kFirstCode) x += table[(code - kFirstCode) * kRecordSize];
  }
  return x;
}

void paint(Image& image, const Bitmap& bits, int x, int y, int scale, Rgb lit, Rgb dark) {
  for (int by = 0; by < bits.height(); ++by) {
    for (int bx = 0; bx < bits.width(); ++bx) {
      image.fill(x + bx * scale, y + by * scale, scale, scale, bits.at(bx, by) ? lit : dark);
    }
  }
}

// Writes text in the font itself onto the picture, dark on the page colour.
void label(Image& image, const Table& table, int x, int y, std::string_view text, int scale) {
  Bitmap bits(text_width(table, text) + 9, kRows + 1);
  bits.draw_text(table, 0, 0, text, false);
  paint(image, bits, x, y, scale, Rgb{40, 40, 40}, Rgb{255, 255, 255});
}

constexpr Rgb kPage{255, 255, 255};
constexpr Rgb kInk{20, 20, 20};
constexpr Rgb kInside{255, 255, 255};    // columns left of the advance
constexpr Rgb kOutside{228, 228, 228};   // the rest of the cell
constexpr Rgb kRowZero{200, 200, 200};   // the unstored top row
constexpr Rgb kGrid{190, 190, 190};
constexpr Rgb kMetric{120, 170, 235};    // top of capitals (row 2) and of small letters (row 4)
constexpr Rgb kBaseline{220, 60, 60};    // under row 9
constexpr Rgb kAdvance{60, 90, 220};

Image font_sheet(const Font& font, const Table& table) {
  constexpr int kScale = 6;
  constexpr int kColumns = 16;
  constexpr int kCellW = (kMaxWidth + 1) * kScale;  // 9 columns
  constexpr int kCellH = (kRows + 1) * kScale;      // rows 0 to 10
  constexpr int kLabelH = 2 * (kRows + 1) + 4;
  constexpr int kTileW = kCellW + 14;
  constexpr int kTileH = kLabelH + kCellH + 14;
  constexpr int kMargin = 16;
  const int tile_rows = (kGlyphCount + kColumns - 1) / kColumns;

  // Under the tiles, the whole set at 1:1 and at 3:1, sixteen codes a line, spaced apart.
  constexpr int kLineH = kRows + 3;
  Bitmap charset(kColumns * 2 * (kMaxWidth + 1) + 40, tile_rows * kLineH);
  for (int line = 0; line < tile_rows; ++line) {
    char head[8];
    std::snprintf(head, sizeof head, "%02X ", kFirstCode + line * kColumns);
    std::string text = head;
    for (int k = 0; k < kColumns; ++k) {
      text += static_cast<char>(kFirstCode + line * kColumns + k);
      text += ' ';
    }
    charset.draw_text(table, 0, line * kLineH, text, false);
  }
  const int tiles_h = kMargin + tile_rows * kTileH;
  Image image(std::max(2 * kMargin + kColumns * kTileW, 2 * kMargin + 3 * charset.width()),
              tiles_h + kMargin + charset.height() * 4 + kMargin, kPage);
  paint(image, charset, kMargin, tiles_h, 1, kInk, kPage);
  paint(image, charset, kMargin, tiles_h + charset.height() + kMargin, 3, kInk, kPage);

  for (const Glyph& g : font.glyphs) {
    const int index = g.code - kFirstCode;
    const int tx = kMargin + (index % kColumns) * kTileW;
    const int ty = kMargin + (index / kColumns) * kTileH;
    char code[8];
    std::snprintf(code, sizeof code, "%02X", g.code);
    label(image, table, tx - 2, ty, code, 2);
    Bitmap one(kMaxWidth + 1, kRows + 1);  // the glyph at 1:1 beside its code
    one.draw_char(table, 0, 0, static_cast<uint8_t>(g.code), false);
    paint(image, one, tx + kCellW - kMaxWidth - 1, ty + 6, 1, kInk, kPage);

    const int gx = tx, gy = ty + kLabelH;
    for (int row = 0; row <= kRows; ++row) {
      for (int col = 0; col <= kMaxWidth; ++col) {
        const bool ink = row > 0 && col < kMaxWidth && (g.rows[row - 1] & (0x80 >> col)) != 0;
        const Rgb paper = row == 0 ? kRowZero : col < g.width ? kInside : kOutside;
        image.fill(gx + col * kScale, gy + row * kScale, kScale, kScale, ink ? kInk : paper);
      }
    }
    for (int col = 0; col <= kMaxWidth + 1; ++col) {
      image.fill(gx + col * kScale, gy, 1, kCellH + 1, kGrid);
    }
    for (int row = 0; row <= kRows + 1; ++row) {
      const Rgb line = row == 10 ? kBaseline : (row == 2 || row == 4) ? kMetric : kGrid;
      image.fill(gx, gy + row * kScale, kCellW + 1, 1, line);
    }
    image.fill(gx + g.width * kScale, gy, 1, kCellH + 1, kAdvance);
  }
  return image;
}

struct SampleLine {
  std::string text;  // Windows-1251
  bool inverted;
};

Image sample_page(const Table& table, const std::vector<SampleLine>& lines) {
  constexpr Rgb kLit{215, 235, 255};
  constexpr Rgb kDark{14, 16, 22};
  constexpr int kLineH = kRows + 3;
  constexpr int kBig = 4;
  constexpr int kMargin = 12;

  int width = 0;
  for (auto& line : lines) width = std::max(width, text_width(table, line.text) + 10);
  Bitmap text(width, static_cast<int>(lines.size()) * kLineH);
  for (size_t i = 0; i < lines.size(); ++i) {
    text.draw_text(table, 2, static_cast<int>(i) * kLineH, lines[i].text, lines[i].inverted);
  }

  // The player screen's two texts on a 128 x 32 panel: the title at (0, 0) and the speed at
  // (101, 15), both with the font's own spacing.
  Bitmap panel(128, 32);
  panel.draw_text(table, 0, 0, "Velmora Dawn Theme", false);
  panel.draw_text(table, 101, 15, "x1.0", false);

  const int page_w = 2 * kMargin + std::max(width * kBig, 128 * kBig + 128 + kMargin);
  const int page_h = 4 * kMargin + text.height() * (1 + kBig) + 32 * kBig;
  Image image(page_w, page_h, Rgb{60, 60, 66});
  int y = kMargin;
  paint(image, text, kMargin, y, 1, kLit, kDark);
  paint(image, panel, kMargin + width + kMargin, y, 1, kLit, kDark);
  y += text.height() + kMargin;
  paint(image, text, kMargin, y, kBig, kLit, kDark);
  y += text.height() * kBig + kMargin;
  paint(image, panel, kMargin, y, kBig, kLit, kDark);
  return image;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: fontsheet <font.bdf> <out-dir>\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::cerr << "fontsheet: cannot read " << argv[1] << "\n";
    return 1;
  }
  std::ostringstream source;
  source << in.rdbuf();
  auto result = read_bdf(source.str(), PictureRule::Wins);
  for (auto& e : result.errors) std::cerr << argv[1] << ": " << e << "\n";
  if (!result.font) return 1;
  const Table table = font_table(*result.font);

  std::vector<SampleLine> lines;
  for (const char* utf8 :
       {"Velmora Dawn Theme", "The quick brown fox jumps over the lazy dog",
        "Съешь же ещё этих мягких французских булок, да выпей чаю", "0123456789",
        "x0.5 x1.0 x1.5 x2.0"}) {
    auto text = utf8_to_cp1251(utf8);
    if (!text) {
      std::cerr << "fontsheet: sample text outside Windows-1251: " << utf8 << "\n";
      return 1;
    }
    lines.push_back({*text, false});
    lines.push_back({*text, true});
  }

  const fs::path out_dir = argv[2];
  std::error_code ec;
  fs::create_directories(out_dir, ec);
  bool ok = font_sheet(*result.font, table).write_png(out_dir / "font-sheet.png");
  ok = sample_page(table, lines).write_png(out_dir / "font-sample.png") && ok;
  if (!ok) {
    std::cerr << "fontsheet: cannot write the pictures into " << out_dir.string() << "\n";
    return 1;
  }
  std::cout << "fontsheet: wrote " << (out_dir / "font-sheet.png").string() << " and "
            << (out_dir / "font-sample.png").string() << "\n";
  return 0;
}
