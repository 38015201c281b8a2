// Expectations: parsing the words of an `expect` line, and checking one against a frame and the
// player record. Text is drawn by the firmware's own graphics library, so an expectation holds
// exactly when the firmware drew that string there.
#include "session/expect.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <optional>
#include <sstream>
#include <vector>

#include "cp1251.h"
#include "gfx_lib.h"
#include "input_file.h"
#include "session/text.h"
#include "words.h"

namespace pelkin::session {
namespace {

namespace fs = std::filesystem;

using words::is_space;
using words::next_word;
using words::trim;

// The panel is stored in pages of eight rows: byte x + kPanelWidth * (y / 8) holds column x of
// that page, and bit y % 8 holds row y. With 128 columns, pixel (5, 10) is bit 2 of byte 133.
// Nothing checks bounds, so callers keep x and y on the panel.
bool pixel(const PanelImage& f, int x, int y) {
  return (f[static_cast<size_t>(x + kPanelWidth * (y / 8))] >> (y % 8)) & 1u;
}

// Same layout as pixel(). Only the one bit changes, so the other seven rows that share the byte
// keep their values.
void set_pixel(PanelImage& f, int x, int y, bool on) {
  const auto mask = static_cast<uint8_t>(1u << (y % 8));
  uint8_t& byte = f[static_cast<size_t>(x + kPanelWidth * (y / 8))];
  byte = on ? static_cast<uint8_t>(byte | mask) : static_cast<uint8_t>(byte & ~mask);
}

// Both tables are indexed by enum value: op_text and Words::op map CompareOp to and from its
// position here. kFields does the same for PlayerField. The order must follow the enumerators.
constexpr std::string_view kOps[] = {"==", "!=", "<", "<=", ">", ">="};
constexpr std::string_view kFields[] = {"playing", "loop", "white", "speed", "position"};

std::string_view op_text(CompareOp op) { return kOps[static_cast<size_t>(op)]; }

// Used with bool for flags, float for player numbers and the frame count's type for `frames`. The
// final false covers a value outside the enumerators.
template <typename T>
bool compare(T found, CompareOp op, T wanted) {
  switch (op) {
    case CompareOp::Eq: return found == wanted;
    case CompareOp::Ne: return found != wanted;
    case CompareOp::Lt: return found < wanted;
    case CompareOp::Le: return found <= wanted;
    case CompareOp::Gt: return found > wanted;
    case CompareOp::Ge: return found >= wanted;
  }
  return false;
}

// The three yes/no fields take only == and != and the values true, false, 1 or 0. The others are
// numbers.
bool is_flag(PlayerField f) {
  return f == PlayerField::Playing || f == PlayerField::Loop || f == PlayerField::White;
}

// %.6g keeps six significant digits: 1.5 prints "1.5" and 0.1234567 prints "0.123457".
std::string number_text(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.6g", v);
  return buf;
}

// Any nonzero flag value prints as true.
std::string value_text(PlayerField f, double v) {
  if (is_flag(f)) return v != 0 ? "true" : "false";
  return number_text(v);
}

// ---- parsing ---------------------------------------------------------------------------

class Words {
 public:
  // A cursor over the words still unread on one expect line. fail_ is held by reference, so the
  // ExpectFail must outlive the Words.
  Words(std::string_view rest, const ExpectFail& fail) : rest_(rest), fail_(fail) {}

  // ExpectFail is expected not to return. If it does, the logic_error keeps [[noreturn]] true, so
  // no parser ever goes on with a value it refused.
  [[noreturn]] void fail(const std::string& what) const {
    fail_(what);
    throw std::logic_error("ExpectFail returned");
  }

  // Consumes one word; the result is empty when no words are left.
  std::string_view next() { return next_word(rest_); }
  std::string_view rest() const { return rest_; }
  // Trimmed, so done() sees only leftovers that are not blank.
  void set_rest(std::string_view r) { rest_ = trim(r); }

  // The whole word must be a decimal int in [0, limit). from_chars refuses a leading '+' and stops
  // before "px", so "12px" fails on the end check. Overflow sets ec. With a limit of 128, "128"
  // fails with "0 to 127".
  int coordinate(std::string_view what, int limit) {
    const std::string_view w = next();
    int v = -1;
    auto [end, ec] = std::from_chars(w.data(), w.data() + w.size(), v);
    if (w.empty() || ec != std::errc{} || end != w.data() + w.size()) {
      fail("bad " + std::string(what) + " " + in_quotes(w) + " (expected a whole number)");
    }
    if (v < 0 || v >= limit) {
      fail(std::string(what) + " " + std::to_string(v) + " is outside the panel (0 to " +
           std::to_string(limit - 1) + ")");
    }
    return v;
  }

  // The word must match an operator exactly, so "=<" and "=" are refused. Its index in kOps
  // becomes the CompareOp.
  CompareOp op() {
    const std::string_view w = next();
    for (size_t i = 0; i < std::size(kOps); ++i) {
      if (kOps[i] == w) return static_cast<CompareOp>(i);
    }
    fail("bad operator " + in_quotes(w) + " (expected == != < <= > >=)");
  }

  // Called last by each parser, so trailing words are an error and are never ignored.
  void done() const {
    if (!rest_.empty()) fail("unexpected " + in_quotes(rest_) + " at the end of the expectation");
  }

 private:
  std::string_view rest_;
  const ExpectFail& fail_;
};

// A text frame is 32 lines of 128 characters and their line ends, which may be followed by
// blank lines; no more than this is read.
constexpr size_t kMaxTextFrameBytes = 8192;

// `what` names the file in messages ("frame file", "mask file").
PanelImage read_text_frame(InputFile& file, const std::string& what, const std::string& name, Words& w) {
  // One byte past the limit is requested, so an oversized file is detected without reading all of
  // it.
  std::string text;
  try {
    text = file.read_at_most(kMaxTextFrameBytes + 1);
  } catch (const InputFileError& e) {
    w.fail("cannot read " + what + " " + name + ": " + e.what());
  }
  // A cut-off file keeps only its whole lines. If it has no newline at all, everything is dropped,
  // the loop reads nothing and the too-long error below reports it.
  const bool too_long = text.size() > kMaxTextFrameBytes;
  // Of a file cut short here only the whole lines count; what is beyond them is too much.
  if (too_long) text.erase(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1);
  PanelImage image{};
  int y = 0;
  std::string_view rest = text;
  // Every line counts, including a last one without '\n'. A '\r' before the newline is dropped, so
  // CRLF files read the same.
  while (!rest.empty()) {
    const size_t nl = rest.find('\n');
    std::string_view row = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    if (!row.empty() && row.back() == '\r') row.remove_suffix(1);
    // After row 32 only blank lines may follow. A blank line inside the picture fails the width
    // check instead.
    if (y >= kPanelHeight) {
      if (row.empty()) continue;  // blank lines after the picture
      w.fail(what + " " + name + " has more than 32 lines");
    }
    if (row.size() != static_cast<size_t>(kPanelWidth)) {
      w.fail(what + " " + name + " line " + std::to_string(y + 1) + " has " +
             std::to_string(row.size()) + " characters, not 128");
    }
    for (int x = 0; x < kPanelWidth; ++x) {
      const char c = row[static_cast<size_t>(x)];
      if (c != '#' && c != '.') {
        w.fail(what + " " + name + " line " + std::to_string(y + 1) + " has " +
               in_quotes(std::string(1, c)) + " at column " + std::to_string(x) +
               " (only '#' lit and '.' dark)");
      }
      // The image starts all dark, so only '#' needs a write.
      if (c == '#') set_pixel(image, x, y, true);
    }
    ++y;
  }
  // Checked after the lines, so a malformed line within the first 8192 bytes is reported before
  // the size.
  if (too_long) {
    w.fail(what + " " + name + " is longer than a frame of 32 lines of 128 characters (more than " +
           std::to_string(kMaxTextFrameBytes) + " bytes)");
  }
  // For example, a file of 31 full lines fails here.
  if (y < kPanelHeight) {
    w.fail(what + " " + name + " has " + std::to_string(y) + " lines, not 32");
  }
  return image;
}

// The picture in a frame file (text or PNG), read once per script through `frames`; `file` as
// written, relative to `script_dir`.
std::shared_ptr<const PanelImage> load_frame_file(const std::string& file, const fs::path& script_dir,
                                                  FrameFiles* frames, Words& w,
                                                  const std::string& what) {
  // The cache key is the path as built here, not normalised: "a.txt" and "./a.txt" load
  // separately.
  fs::path path(file);
  if (path.is_relative()) path = script_dir / path;
  if (frames != nullptr) {
    if (const auto known = frames->find(path); known != frames->end()) return known->second;
  }
  const std::string name = in_quotes(path.string());
  // An optional, so the file can be opened inside the try and still be used after it.
  std::optional<InputFile> input;
  try {
    input.emplace(path);
  } catch (const InputFileError& err) {
    w.fail("cannot read " + what + " " + name + ": " + err.what());
  }
  // The extension is compared case-insensitively: ".PNG" is read as PNG. Any other extension, or
  // none, is read as a text frame.
  std::string ext = path.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  PanelImage image{};
  if (ext == ".png") {
    try {
      image = read_panel_png(input->get(), path);
    } catch (const PngError& err) {
      w.fail(what + ": " + err.what());
    }
  } else {
    image = read_text_frame(*input, what, name, w);
  }
  // The stored image is const and shared, so repeated lines and frame or mask uses of one file
  // read it once.
  auto shared = std::make_shared<const PanelImage>(image);
  if (frames != nullptr) frames->emplace(path, shared);
  return shared;
}

// Where FILE ends in "FILE [region ...|mask ...]": at the first word `region` or `mask` after
// its first word (a file name may hold blanks).
size_t frame_file_end(std::string_view r) {
  // The first word is skipped whatever it is, so a file called "mask.txt" or "region" still works.
  // For "my frame.txt region 0 0 8 8" the result is 13, where "region" starts. With neither
  // keyword, the whole text is the name.
  size_t i = 0;
  while (i < r.size() && !is_space(r[i])) ++i;
  while (i < r.size()) {
    while (i < r.size() && is_space(r[i])) ++i;
    const size_t start = i;
    while (i < r.size() && !is_space(r[i])) ++i;
    const std::string_view word = r.substr(start, i - start);
    if (word == "region" || word == "mask") return start;
  }
  return r.size();
}

// The width or height of a region that starts at `start` on a side of `limit` pixels.
int region_extent(Words& w, const std::string& what, const std::string& axis, int start, int limit) {
  // Parsed like a coordinate, but it must be at least 1 and start + v must not pass limit. On a
  // 128-column panel, x 120 with width 10 fails because only 8 columns remain.
  const std::string_view word = w.next();
  int v = -1;
  auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), v);
  if (word.empty() || ec != std::errc{} || end != word.data() + word.size()) {
    w.fail("bad region " + what + " " + in_quotes(word) + " (expected a whole number)");
  }
  if (v < 1) w.fail("region " + what + " " + std::to_string(v) + " is empty (at least 1)");
  if (v > limit - start) {
    w.fail("region from " + axis + " " + std::to_string(start) + " with " + what + " " +
           std::to_string(v) + " reaches past the panel (" + axis + " + " + what + " at most " +
           std::to_string(limit) + ")");
  }
  return v;
}

// The grammar is FILE [region X Y W H | mask FILE]. Since frame_file_end stops only at those
// keywords, `part` is empty, "region" or "mask".
FrameExpect parse_frame(Words& w, const fs::path& script_dir, FrameFiles* frames, bool missing_frame) {
  FrameExpect e;
  const std::string_view r = w.rest();
  const size_t file_end = frame_file_end(r);
  e.file = std::string(trim(r.substr(0, file_end)));
  if (e.file.empty()) w.fail("expect frame needs a file name");
  w.set_rest(r.substr(file_end));
  const std::string_view part = w.next();
  if (part == "region") {
    FrameRegion g;
    g.x = w.coordinate("x", kPanelWidth);
    g.y = w.coordinate("y", kPanelHeight);
    g.w = region_extent(w, "width", "x", g.x, kPanelWidth);
    g.h = region_extent(w, "height", "y", g.y, kPanelHeight);
    w.done();
    e.region = g;
  } else if (part == "mask") {
    // The mask name is the rest of the line verbatim, blanks included. Clearing the rest makes the
    // later done()-style checks see nothing.
    e.mask_file = std::string(w.rest());
    if (e.mask_file.empty()) w.fail("mask needs a file name");
    w.set_rest({});
  }
  // Resolved here for messages and the existence test; load_frame_file resolves e.file the same
  // way.
  e.path = e.file;
  if (e.path.is_relative()) e.path = script_dir / e.path;
  std::error_code ec;
  // With missing_frame set, an absent frame file leaves image null, so check() reports it at run
  // time instead of parsing failing. If exists() itself errors, the file is loaded anyway so its
  // read error is reported. The mask is always loaded.
  if (!missing_frame || fs::exists(e.path, ec) || ec) {
    e.image = load_frame_file(e.file, script_dir, frames, w, "frame file");
  }
  if (!e.mask_file.empty()) {
    e.mask = load_frame_file(e.mask_file, script_dir, frames, w, "mask file");
    // Every mask bit set means every pixel is skipped in check(), so the mask is refused here.
    if (std::all_of(e.mask->begin(), e.mask->end(), [](uint8_t b) { return b == 0xFF; })) {
      w.fail("mask file " + in_quotes(e.mask_file) +
             " hides every pixel: the check would pass whatever the panel shows");
    }
  }
  return e;
}

// The quoted string at the start of the words, unescaped; the words keep what follows.
std::string quoted_string(Words& w) {
  std::string_view r = w.rest();
  if (r.empty() || r.front() != '"') w.fail("expect text needs a string in double quotes after X and Y");
  std::string out;
  size_t i = 1;
  for (; i < r.size() && r[i] != '"'; ++i) {
    if (r[i] == '\\') {
      if (i + 1 >= r.size() || (r[i + 1] != '"' && r[i + 1] != '\\')) {
        w.fail("bad escape in the string (only \\\" and \\\\)");
      }
      ++i;
    }
    out += r[i];
  }
  if (i >= r.size()) w.fail("the string has no closing double quote");
  w.set_rest(r.substr(i + 1));
  if (!w.rest().empty() && r.size() > i + 1 && !is_space(r[i + 1])) {
    w.fail("unexpected " + in_quotes(w.rest()) + " right after the string");
  }
  return out;
}

// The font's codes for UTF-8 text, one character at a time so that a failure names it. The
// text must be well-formed UTF-8: an overlong form (0xC0 0xAF for '/'), a surrogate or a value
// past U+10FFFF is refused, not read as the character it resembles.
std::string font_codes(const std::string& text, Words& w) {
  // utf8_length returns 0 for a malformed sequence. Each character must become exactly one font
  // byte of at least 0x20 that is not 0x98. A failure names the character, or the hex of its lead
  // byte when that byte is a control code.
  std::string codes;
  for (size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const size_t n = utf8_length(text, i);
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02X", lead);
    if (n == 0) {
      w.fail("the string is not well-formed UTF-8 at its byte " + std::to_string(i + 1) + " (" + hex +
             "; overlong forms, surrogates and values past U+10FFFF are refused)");
    }
    const std::string ch = text.substr(i, n);
    const auto code = font::utf8_to_cp1251(ch);
    if (!code || code->size() != 1 || static_cast<unsigned char>((*code)[0]) < 0x20 ||
        static_cast<unsigned char>((*code)[0]) == 0x98) {
      w.fail("the font cannot draw " +
             (lead >= 0x20 ? in_quotes(ch) : std::string("the character starting with byte ") + hex) +
             " (it has ASCII and the Cyrillic letters of Windows-1251)");
    }
    codes += *code;
    i += n;
  }
  return codes;
}

// What an `expect text` checks: the pixels the drawing writes (the same on a dark and on a lit
// buffer, whatever they held before; the others keep their old value and differ), within the
// characters' cells. The pen moves by each advance and the last cell is one column wider; a
// narrow last glyph also clears a few columns past its cell, where the firmware may well draw
// more (the rest of a longer string). `drawn` gets the text on a dark panel and `mask` the
// pixels checked.
struct TextCells {
  int cells = 0;         // pixels checked
  int ink_on_panel = 0;  // of those, the ones in the ink colour (lit, or dark when inverted)
  int ink = 0;           // pixels in the ink colour the whole string has, on the panel or not
};

// The string is drawn on an all-dark and on an all-lit buffer. A pixel equal in both was written
// by the drawing; one that differs kept the old value and is not checked. Only columns before
// cells_end are taken. For n characters, cells_end = x + 1 + n * (chSpacing - 1). ink counts each
// glyph's lit pixels drawn alone and uninverted; ink_on_panel counts checked pixels in the ink
// colour.
TextCells text_cells(const TextExpect& e, PanelImage& drawn, PanelImage& mask) {
  drawn = PanelImage{};
  PanelImage on_lit;
  on_lit.fill(0xFF);
  // A copy of the codes is passed, so the library gets a writable buffer and the expectation is
  // untouched.
  std::string codes = e.codes;
  const uint8_t inversion = e.inverted ? 1u : 0u;
  const auto x = static_cast<uint8_t>(e.x);
  const auto y = static_cast<uint8_t>(e.y);
  GFX_Output_String(drawn.data(), x, y, codes.data(), 0, inversion);
  GFX_Output_String(on_lit.data(), x, y, codes.data(), 0, inversion);
  TextCells out;
  int width = 1;
  for (char c : codes) {
    // Each character alone at the panel's corner, where all of it fits, for its ink.
    PanelImage alone{};
    GFX_Draw_Char_1_Byte(alone.data(), 0, 0, c, 0);
    for (const uint8_t byte : alone) out.ink += std::popcount(byte);
    width += chSpacing - 1;
  }
  const int cells_end = e.x + width;
  mask = PanelImage{};
  for (int py = 0; py < kPanelHeight; ++py) {
    for (int px = 0; px < kPanelWidth && px < cells_end; ++px) {
      if (pixel(drawn, px, py) != pixel(on_lit, px, py)) continue;
      set_pixel(mask, px, py, true);
      ++out.cells;
      // Not inverted, this counts lit drawn pixels; inverted, it counts dark ones.
      if (pixel(drawn, px, py) != e.inverted) ++out.ink_on_panel;
    }
  }
  return out;
}

// The words are X Y "string" [inverted], in that order.
TextExpect parse_text(Words& w) {
  TextExpect e;
  e.x = w.coordinate("x", kPanelWidth);
  e.y = w.coordinate("y", kPanelHeight);
  e.text = quoted_string(w);
  if (e.text.empty()) w.fail("expect text needs a string that is not empty");
  e.codes = font_codes(e.text, w);
  const std::string_view flag = w.next();
  if (flag == "inverted") {
    e.inverted = true;
  } else if (!flag.empty()) {
    w.fail("unexpected " + in_quotes(flag) + " after the string (only 'inverted' may follow)");
  }
  w.done();
  // A check that looks at nothing of the string would pass whatever the panel shows.
  PanelImage drawn, mask;
  const TextCells cells = text_cells(e, drawn, mask);
  // This is refused when no pixel is checked, or when the string has ink but none of it lands on
  // the panel. A string with no ink, only blanks, passes this test as long as some cell is
  // checked.
  if (cells.cells == 0 || (cells.ink > 0 && cells.ink_on_panel == 0)) {
    w.fail("expect text at (" + std::to_string(e.x) + ", " + std::to_string(e.y) +
           ") checks no pixel of the string: it lies outside the panel");
  }
  return e;
}

// The field is found by its position in kFields. Flags take == or != with true, false, 1 or 0; the
// other fields take any comparison with a number.
PlayerExpect parse_player(Words& w) {
  PlayerExpect e;
  const std::string_view field = w.next();
  const auto* f = std::find(std::begin(kFields), std::end(kFields), field);
  if (field.empty() || f == std::end(kFields)) {
    w.fail("bad player field " + in_quotes(field) + " (playing, loop, white, speed or position)");
  }
  e.field = static_cast<PlayerField>(f - std::begin(kFields));
  e.op = w.op();
  const std::string_view value = w.next();
  if (is_flag(e.field)) {
    if (e.op != CompareOp::Eq && e.op != CompareOp::Ne) {
      w.fail("bad operator " + in_quotes(op_text(e.op)) + " for " + std::string(field) +
             " (only == and != for true, false, 1 or 0)");
    }
    if (value == "true" || value == "1") {
      e.value = 1;
    } else if (value == "false" || value == "0") {
      e.value = 0;
    } else {
      w.fail("bad value " + in_quotes(value) + " for " + std::string(field) + " (true, false, 1 or 0)");
    }
  } else {
    // A plain decimal number: strtod (the C locale's), without its hexadecimal forms, signs in
    // front of a digit only, and the whole word used.
    const std::string text(value);
    char* end = nullptr;
    // A word with x, X, p or P is never handed to strtod, which refuses hex forms. end then stays
    // null, so the end test fails it. "1e3" is accepted. inf and nan fail isfinite.
    const double v = text.find_first_of("xXpP") == std::string::npos ? std::strtod(text.c_str(), &end) : 0.0;
    if (value.empty() || end != text.c_str() + text.size() || value.front() == '+' ||
        !std::isfinite(v)) {
      w.fail("bad value " + in_quotes(value) + " for " + std::string(field) + " (a number)");
    }
    // Position must lie in [0, 1] and speed may not be negative. Both bounds are inclusive: 0 and
    // 1 are accepted.
    if (e.field == PlayerField::Position && (v < 0 || v > 1)) {
      w.fail("position " + std::string(value) + " is outside the track (0 to 1)");
    }
    if (e.field == PlayerField::Speed && v < 0) w.fail("speed " + std::string(value) + " is negative");
    e.value = v;
  }
  w.done();
  return e;
}

// The count must be the whole word; from_chars refuses a leading '+' and trailing text.
FramesExpect parse_frames(Words& w) {
  FramesExpect e;
  e.op = w.op();
  const std::string_view n = w.next();
  auto [end, ec] = std::from_chars(n.data(), n.data() + n.size(), e.count);
  if (n.empty() || ec != std::errc{} || end != n.data() + n.size()) {
    w.fail("bad frame count " + in_quotes(n) + " (a whole number)");
  }
  w.done();
  return e;
}

// ---- checking --------------------------------------------------------------------------

// Rows y0..y1 and columns x0..x1 of two frames as text: what was expected, what was found and
// the difference. Pixels outside `mask` (when given) print as blanks in the first picture.
std::string pictures(const PanelImage& expected, const PanelImage& actual, const PanelImage* mask,
                     int x0, int x1, int y0, int y1) {
  // Each column is labelled by two digit rows: column 37 shows 3 above 7. Each row is labelled by
  // its number right-aligned in three places. The difference shows the found pixel wherever it is
  // masked out or the two agree.
  std::ostringstream out;
  auto ruler = [&] {
    out << "     ";
    for (int x = x0; x <= x1; ++x) out << static_cast<char>('0' + (x / 10) % 10);
    out << "\n     ";
    for (int x = x0; x <= x1; ++x) out << static_cast<char>('0' + x % 10);
    out << "\n";
  };
  auto rows = [&](auto cell) {
    ruler();
    for (int y = y0; y <= y1; ++y) {
      char label[8];
      std::snprintf(label, sizeof label, "%3d  ", y);
      out << label;
      for (int x = x0; x <= x1; ++x) out << cell(x, y);
      out << "\n";
    }
  };
  auto in_mask = [&](int x, int y) { return mask == nullptr || pixel(*mask, x, y); };
  out << "expected:\n";
  rows([&](int x, int y) { return !in_mask(x, y) ? ' ' : pixel(expected, x, y) ? '#' : '.'; });
  out << "found:\n";
  rows([&](int x, int y) { return pixel(actual, x, y) ? '#' : '.'; });
  out << "difference ('+' lit only in what was found, '-' lit only in what was expected):\n";
  rows([&](int x, int y) {
    const bool a = pixel(actual, x, y);
    if (!in_mask(x, y) || pixel(expected, x, y) == a) return a ? '#' : '.';
    return a ? '+' : '-';
  });
  return out.str();
}

// Compares the one pixel's state in the frame with on or off.
ExpectOutcome check(const PixelExpect& e, const ExpectInput& in) {
  const bool lit = pixel(in.frame, e.x, e.y);
  if (lit == e.on) return {true, {}, {}};
  return {false,
          "expected pixel (" + std::to_string(e.x) + ", " + std::to_string(e.y) + ") " +
              (e.on ? "on" : "off") + ", found it " + (lit ? "on" : "off"),
          {}};
}

// expected starts as the found frame, and only the compared pixels take the file's value. Pixels
// outside the region or mask therefore match, and the returned frame serves as the expected
// picture. x0 to x1 spans the compared columns; first to last spans only rows that differ.
ExpectOutcome check(const FrameExpect& e, const ExpectInput& in) {
  if (!e.image) return {false, "frame file " + in_quotes(e.path.string()) + " does not exist", {}};
  // The frame expected where it is compared, and what was found elsewhere.
  PanelImage expected = in.frame;
  PanelImage compared{};
  int first = kPanelHeight, last = -1, count = 0, x0 = kPanelWidth, x1 = -1;
  // Without a region, the whole panel is compared.
  const FrameRegion g = e.region.value_or(FrameRegion{0, 0, kPanelWidth, kPanelHeight});
  for (int y = g.y; y < g.y + g.h; ++y) {
    for (int x = g.x; x < g.x + g.w; ++x) {
      if (e.mask && pixel(*e.mask, x, y)) continue;
      set_pixel(compared, x, y, true);
      set_pixel(expected, x, y, pixel(*e.image, x, y));
      x0 = std::min(x0, x), x1 = std::max(x1, x);
      if (pixel(expected, x, y) != pixel(in.frame, x, y)) {
        first = std::min(first, y);
        last = std::max(last, y);
        ++count;
      }
    }
  }
  if (count == 0) return {true, {}, {}};
  std::string what = "expected the frame of " + in_quotes(e.file);
  if (e.region) {
    what += " in the region of " + std::to_string(g.w) + " x " + std::to_string(g.h) + " from (" +
            std::to_string(g.x) + ", " + std::to_string(g.y) + ")";
  }
  if (e.mask) what += " outside the mask " + in_quotes(e.mask_file);
  what += ", found " + std::to_string(count) + " pixel(s) different in rows " +
          std::to_string(first) + " to " + std::to_string(last);
  // Without rows the expected frame is still returned; whether pictures are written is the
  // caller's choice.
  if (!in.draw_rows) return {false, what, expected};
  const PanelImage* shown = e.region || e.mask ? &compared : nullptr;
  return {false, what + "\n" + pictures(expected, in.frame, shown, x0, x1, first, last), expected};
}

// The same masked pixels that parse_text made sure exist are compared with the text as drawn on a
// dark panel. Those pixels are the ones the drawing writes whatever lay beneath, so on_dark holds
// their true values.
ExpectOutcome check(const TextExpect& e, const ExpectInput& in) {
  PanelImage on_dark, mask;
  const int cells = text_cells(e, on_dark, mask).cells;
  int differ = 0;
  int x0 = kPanelWidth, x1 = -1, y0 = kPanelHeight, y1 = -1;
  for (int py = 0; py < kPanelHeight; ++py) {
    for (int px = 0; px < kPanelWidth; ++px) {
      if (!pixel(mask, px, py)) continue;
      x0 = std::min(x0, px), x1 = std::max(x1, px), y0 = std::min(y0, py), y1 = std::max(y1, py);
      if (pixel(on_dark, px, py) != pixel(in.frame, px, py)) ++differ;
    }
  }
  if (differ == 0) return {true, {}, {}};
  const std::string what = "expected text \"" + e.text + "\"" + (e.inverted ? " inverted" : "") +
                           " at (" + std::to_string(e.x) + ", " + std::to_string(e.y) + "), found " +
                           std::to_string(differ) + " of its " + std::to_string(cells) +
                           " pixels different";
  if (!in.draw_rows) return {false, what, {}};
  return {false, what + "\n" + pictures(on_dark, in.frame, &mask, x0, x1, y0, y1), {}};
}

// A missing player record fails every player expectation.
ExpectOutcome check(const PlayerExpect& e, const ExpectInput& in) {
  const std::string field(kFields[static_cast<size_t>(e.field)]);
  const std::string expected = "expected player " + field + " " + std::string(op_text(e.op)) + " " +
                               value_text(e.field, e.value);
  if (!in.player) return {false, expected + ", found no player record in the firmware", {}};
  const PlayerView& p = *in.player;
  double found = 0;
  bool ok = false;
  switch (e.field) {
    case PlayerField::Playing: found = p.play; break;
    case PlayerField::Loop: found = p.loop; break;
    case PlayerField::White: found = p.white_theme; break;
    case PlayerField::Speed: found = p.speed; break;
    case PlayerField::Position: found = p.position; break;
  }
  if (is_flag(e.field)) {
    // Flags compare as booleans, so any nonzero found value is true.
    ok = compare(found != 0, e.op, e.value != 0);
  } else {
    // The firmware holds single-precision values: the script's number is taken at that
    // precision, so that `speed == 1.5` or `position <= 0.1` mean what they say.
    ok = compare(static_cast<float>(found), e.op, static_cast<float>(e.value));
  }
  if (ok) return {true, {}, {}};
  return {false, expected + ", found " + value_text(e.field, found), {}};
}

// Compares the number of frames received so far with the count.
ExpectOutcome check(const FramesExpect& e, const ExpectInput& in) {
  if (compare(in.frames_received, e.op, e.count)) return {true, {}, {}};
  return {false,
          "expected frames " + std::string(op_text(e.op)) + " " + std::to_string(e.count) +
              ", found " + std::to_string(in.frames_received),
          {}};
}

}  // namespace

// The first word picks the kind. Each parser consumes the rest and ends in done(), except the mask
// name, which takes the rest of the line. The final fail does not return, so no return value is
// needed.
Expectation parse_expectation(std::string_view rest, const fs::path& script_dir,
                              const ExpectFail& fail, FrameFiles* frames, bool missing_frame) {
  Words w(rest, fail);
  const std::string_view kind = w.next();
  if (kind == "pixel") {
    PixelExpect e;
    e.x = w.coordinate("x", kPanelWidth);
    e.y = w.coordinate("y", kPanelHeight);
    const std::string_view state = w.next();
    if (state != "on" && state != "off") {
      w.fail("expect pixel needs on or off after X and Y, not " + in_quotes(state) + "");
    }
    e.on = state == "on";
    w.done();
    return e;
  }
  if (kind == "frame") return parse_frame(w, script_dir, frames, missing_frame);
  if (kind == "text") return parse_text(w);
  if (kind == "player") return parse_player(w);
  if (kind == "frames") return parse_frames(w);
  w.fail("unknown expectation " + in_quotes(kind) + " (pixel, frame, text, player or frames)");
}

// The visit picks the check overload that matches the stored alternative.
ExpectOutcome check_expectation(const Expectation& e, const ExpectInput& in) {
  return std::visit([&](const auto& x) { return check(x, in); }, e);
}

// Only player expectations read the player record; all other kinds ignore it.
bool needs_player(const Expectation& e) { return std::holds_alternative<PlayerExpect>(e); }

// Copies from `from` exactly the pixels that check(FrameExpect) compares: the same default region
// and the same mask rule. Every other pixel of base stays as it was.
PanelImage with_compared_pixels(const FrameExpect& e, PanelImage base, const PanelImage& from) {
  const FrameRegion g = e.region.value_or(FrameRegion{0, 0, kPanelWidth, kPanelHeight});
  for (int y = g.y; y < g.y + g.h; ++y) {
    for (int x = g.x; x < g.x + g.w; ++x) {
      if (!e.mask || !pixel(*e.mask, x, y)) set_pixel(base, x, y, pixel(from, x, y));
    }
  }
  return base;
}

// Writes the same '#' and '.' format that read_text_frame accepts, with '\n' line ends. On a 128
// by 32 panel that is 4128 bytes, within kMaxTextFrameBytes.
std::string frame_text(const PanelImage& image) {
  std::string text;
  text.reserve((kPanelWidth + 1) * kPanelHeight);
  for (int y = 0; y < kPanelHeight; ++y) {
    for (int x = 0; x < kPanelWidth; ++x) text += pixel(image, x, y) ? '#' : '.';
    text += '\n';
  }
  return text;
}

// The file is written as path + ".part" and then renamed over path, so a failed text write or
// rename removes the partial file and leaves any old file whole. The format follows the extension
// of path, not of the .part name.
void write_frame_file(const fs::path& path, const PanelImage& image) {
  std::string ext = path.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  fs::path part = path;
  part += ".part";
  const std::string failed = "cannot write " + in_quotes(path.string()) + ": ";
  if (ext == ".png") {
    try {
      write_panel_png(part, image);
    } catch (const PngError& e) {
      throw std::runtime_error(e.what());
    }
  } else {
    const std::string text = frame_text(image);
    std::FILE* f = std::fopen(part.c_str(), "wb");
    if (f == nullptr) throw std::runtime_error(failed + std::strerror(errno));
    const bool wrote = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // errno is saved before fclose can change it. If fwrite succeeded but fclose failed, fclose's
    // errno is the one reported.
    const int error = errno;
    if (std::fclose(f) != 0 || !wrote) {
      std::remove(part.c_str());
      throw std::runtime_error(failed + std::strerror(wrote ? errno : error));
    }
  }
  std::error_code ec;
  fs::rename(part, path, ec);
  if (ec) {
    fs::remove(part, ec);
    throw std::runtime_error(failed + ec.message());
  }
}

}  // namespace pelkin::session
