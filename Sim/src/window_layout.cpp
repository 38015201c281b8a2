#include "window_layout.h"

#include <stb/stb_easy_font.h>

#include <algorithm>

namespace pelkin::sim {
namespace {
constexpr int kMargin = 16;
constexpr int kBezel = 8;
constexpr int kButtonRow = 44;
constexpr int kButtonGap = 10;
constexpr int kLineGap = 6;  // pixels between two lines of text
constexpr int kFontHeight = 7;  // font units of a line of capitals
constexpr int kBlockGap = 4;  // between the status, the messages and the help

int line_height(int scale) { return kFontHeight * scale + kLineGap; }

std::vector<std::string> split_fields(const std::string& text) {
  std::vector<std::string> fields;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == ' ') ++i;
    if (i >= text.size()) break;
    size_t end = i;
    // A field runs to the next run of two or more spaces.
    while (end < text.size() && !(text[end] == ' ' && end + 1 < text.size() && text[end + 1] == ' ')) {
      ++end;
    }
    size_t trimmed = end;
    while (trimmed > i && text[trimmed - 1] == ' ') --trimmed;
    fields.push_back(text.substr(i, trimmed - i));
    i = end;
  }
  return fields;
}

// The longest start of `word` that fits.
std::string cut_to_fit(const std::string& word, int width, int scale) {
  std::string s = word;
  while (!s.empty() && text_width(s, scale) > width) s.pop_back();
  return s;
}

// Greedy packing of `parts` joined by `joiner`.
void pack(const std::vector<std::string>& parts, const std::string& joiner, int width, int scale,
          std::vector<std::string>& lines, std::string& current) {
  for (const std::string& part : parts) {
    const std::string joined = current.empty() ? part : current + joiner + part;
    if (text_width(joined, scale) <= width) {
      current = joined;
      continue;
    }
    if (!current.empty()) lines.push_back(current);
    current = text_width(part, scale) <= width ? part : cut_to_fit(part, width, scale);
  }
}

}  // namespace

int text_width(const std::string& s, int scale) {
  std::string str = s;  // the font wants a writable string
  return stb_easy_font_width(str.data()) * scale;
}

std::vector<std::string> wrap_fields(const std::string& text, int width, int scale) {
  std::vector<std::string> lines;
  std::string current;
  for (const std::string& field : split_fields(text)) {
    if (text_width(field, scale) <= width) {
      pack({field}, "  ", width, scale, lines, current);
      continue;
    }
    // Too wide for any line: on lines of its own, broken between words.
    if (!current.empty()) lines.push_back(current);
    current.clear();
    std::vector<std::string> words;
    for (size_t i = 0; i < field.size();) {
      const size_t sp = field.find(' ', i);
      const size_t end = sp == std::string::npos ? field.size() : sp;
      if (end > i) words.push_back(field.substr(i, end - i));
      i = end + 1;
    }
    pack(words, " ", width, scale, lines, current);
    lines.push_back(current);
    current.clear();
  }
  if (!current.empty()) lines.push_back(current);
  return lines;
}

WindowLayout layout_window(int width, int height) {
  WindowLayout l;
  // Text at twice the font's size where the row of buttons is wide enough for it.
  const int guess_row_w = std::max(width - 2 * kMargin, 6 * 40);
  l.text_scale = guess_row_w >= 700 ? 2 : 1;
  l.line_height = line_height(l.text_scale);
  const int text_h = (kStatusLines + kMessageLines + kHelpLines) * l.line_height + kBlockGap * 2;
  const int below = kMargin + kButtonRow + kButtonGap + text_h + kMargin;
  const int avail_w = width - 2 * kMargin - 2 * kBezel;
  const int avail_h = height - kMargin - 2 * kBezel - below;
  l.scale = std::max(1, std::min(avail_w / 128, avail_h / 32));
  // A gap of one pixel in eight or so looks like an OLED; tiny scales have no room for it.
  l.gap = l.scale >= 3 ? std::max(1, l.scale / 8) : 0;
  l.panel.w = 128 * l.scale;
  l.panel.h = 32 * l.scale;
  l.panel.x = std::max(kMargin + kBezel, (width - l.panel.w) / 2);
  l.panel.y = kMargin + kBezel;
  l.glass = {l.panel.x - kBezel, l.panel.y - kBezel, l.panel.w + 2 * kBezel, l.panel.h + 2 * kBezel};

  // The buttons lie under the glass; the text spans the window's width (less the margins).
  const int row_x = l.glass.x;
  const int row_w = std::max(l.glass.w, 6 * 40);
  const int text_x = std::min(row_x, kMargin);
  const int text_w = std::max(row_w, width - 2 * kMargin);
  const int row_y = l.glass.y + l.glass.h + kMargin;
  const int spacing = 8;
  const int bw = (row_w - 5 * spacing) / 6;
  for (int i = 0; i < kButtonCount; ++i) {
    l.buttons[static_cast<size_t>(i)] = {row_x + i * (bw + spacing), row_y, bw, kButtonRow};
  }
  l.status = {text_x, row_y + kButtonRow + kButtonGap, text_w, kStatusLines * l.line_height};
  l.messages = {text_x, l.status.y + l.status.h + kBlockGap, text_w,
                kMessageLines * l.line_height};
  l.help = {text_x, l.messages.y + l.messages.h + kBlockGap, text_w, kHelpLines * l.line_height};
  return l;
}

}  // namespace pelkin::sim
