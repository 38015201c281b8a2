/*
 * Builds, draws and compares panel frames stored as packed bitmaps where each byte is a column of
 * eight rows: row y of column x is bit y % 8 of byte x + kFrameWidth * (y / 8). frame_pixel is the
 * read all the drawing and comparing code uses. frame_text and the two assertions draw a grid of
 * '#' and '.' under a ruler, so failure messages can be matched to coordinates. frame_from_text
 * and frame_from_pixels go the other way, turning rows of '#' or a list of pixels into a fresh,
 * all-dark frame.
 */
#include "frame_text.h"

#include <algorithm>
#include <cstring>
#include <sstream>

namespace pelkin::test {

// No bounds check, so callers keep x and y inside the frame. For example, pixel (5, 10) is bit 2
// of byte 5 + kFrameWidth.
bool frame_pixel(const uint8_t* frame, int x, int y) {
  return (frame[x + kFrameWidth * (y / 8)] >> (y % 8)) & 1u;
}

// Prints column numbers as two stacked digits, tens above units, so column 37 shows '3' over '7'.
// The five leading spaces match the width of the row labels written below it.
static void ruler(std::ostringstream& out, int x0, int w) {
  out << "     ";
  for (int x = x0; x < x0 + w; ++x) out << static_cast<char>('0' + (x / 10) % 10);
  out << "\n     ";
  for (int x = x0; x < x0 + w; ++x) out << static_cast<char>('0' + x % 10);
  out << "\n";
}

std::string frame_text(const uint8_t* frame, int x0, int y0, int w, int h) {
  std::ostringstream out;
  ruler(out, x0, w);
  for (int y = y0; y < y0 + h; ++y) {
    out << (y < 10 ? "  " : " ") << y << "  ";
    for (int x = x0; x < x0 + w; ++x) {
      // Cells outside the frame draw as dark, so a requested window may hang over the edge without
      // reading out of bounds.
      bool on = x >= 0 && x < kFrameWidth && y >= 0 && y < kFrameHeight && frame_pixel(frame, x, y);
      out << (on ? '#' : '.');
    }
    out << "\n";
  }
  return out.str();
}

Frame frame_from_text(const std::vector<std::string>& rows, int x0, int y0) {
  Frame f(kFrameBytes, 0);
  for (size_t r = 0; r < rows.size(); ++r) {
    for (size_t c = 0; c < rows[r].size(); ++c) {
      int x = x0 + static_cast<int>(c);
      int y = y0 + static_cast<int>(r);
      // Any character other than '#', and any cell that falls off the frame, leaves its pixel
      // dark.
      if (rows[r][c] == '#' && x >= 0 && x < kFrameWidth && y >= 0 && y < kFrameHeight) {
        f[x + kFrameWidth * (y / 8)] |= static_cast<uint8_t>(1u << (y % 8));
      }
    }
  }
  return f;
}

std::vector<Pixel> lit_pixels(const uint8_t* frame) {
  std::vector<Pixel> out;
  for (int y = 0; y < kFrameHeight; ++y)
    for (int x = 0; x < kFrameWidth; ++x)
      if (frame_pixel(frame, x, y)) out.push_back({x, y});
  return out;
}

void set_frame_pixel(uint8_t* frame, int x, int y, bool on) {
  // Out-of-range pixels are ignored rather than written.
  if (x < 0 || x >= kFrameWidth || y < 0 || y >= kFrameHeight) return;
  uint8_t mask = static_cast<uint8_t>(1u << (y % 8));
  uint8_t& byte = frame[x + kFrameWidth * (y / 8)];
  byte = on ? static_cast<uint8_t>(byte | mask) : static_cast<uint8_t>(byte & ~mask);
}

Frame frame_from_pixels(const std::vector<Pixel>& pixels) {
  Frame f(kFrameBytes, 0);
  for (const Pixel& p : pixels) set_frame_pixel(f.data(), p.x, p.y, true);
  return f;
}

std::ostream& operator<<(std::ostream& out, const Pixel& p) {
  return out << "(" << p.x << ", " << p.y << ")";
}

::testing::AssertionResult FramesEqual(const uint8_t* expected, const uint8_t* actual) {
  // Every bit of the buffer is a pixel, so equal bytes are equal pictures; the pixel walk below
  // is only for the message.
  if (std::memcmp(expected, actual, kFrameBytes) == 0) return ::testing::AssertionSuccess();
  // first starts past the last row and last before the first, so each differing pixel widens the
  // span to exactly the rows the message prints.
  int first = kFrameHeight, last = -1, count = 0;
  for (int y = 0; y < kFrameHeight; ++y)
    for (int x = 0; x < kFrameWidth; ++x)
      if (frame_pixel(expected, x, y) != frame_pixel(actual, x, y)) {
        first = std::min(first, y);
        last = std::max(last, y);
        ++count;
      }
  if (count == 0) return ::testing::AssertionSuccess();
  int h = last - first + 1;
  std::ostringstream out;
  out << count << " pixel(s) differ in rows " << first << " to " << last << "\nexpected:\n"
      << frame_text(expected, 0, first, kFrameWidth, h) << "actual:\n"
      << frame_text(actual, 0, first, kFrameWidth, h)
      << "difference ('+' lit only in actual, '-' lit only in expected):\n";
  ruler(out, 0, kFrameWidth);
  for (int y = first; y <= last; ++y) {
    out << (y < 10 ? "  " : " ") << y << "  ";
    for (int x = 0; x < kFrameWidth; ++x) {
      bool e = frame_pixel(expected, x, y), a = frame_pixel(actual, x, y);
      // Matching pixels keep the '#' and '.' drawing, so the changes stand out against the picture
      // around them.
      out << (e == a ? (a ? '#' : '.') : (a ? '+' : '-'));
    }
    out << "\n";
  }
  return ::testing::AssertionFailure() << out.str();
}

::testing::AssertionResult FrameBetween(const Frame& at_least, const Frame& actual,
                                        const Frame& at_most) {
  // A pixel required by at_least but dark is marked first. Only a lit pixel can then be '+', so no
  // pixel counts as both. The whole frame is drawn before the counts are known, but it appears
  // only in the failure message.
  std::ostringstream marks;
  int missing = 0, beyond = 0;
  ruler(marks, 0, kFrameWidth);
  for (int y = 0; y < kFrameHeight; ++y) {
    marks << (y < 10 ? "  " : " ") << y << "  ";
    for (int x = 0; x < kFrameWidth; ++x) {
      bool lit = frame_pixel(actual.data(), x, y);
      if (!lit && frame_pixel(at_least.data(), x, y)) {
        ++missing;
        marks << '-';
      } else if (lit && !frame_pixel(at_most.data(), x, y)) {
        ++beyond;
        marks << '+';
      } else {
        marks << (lit ? '#' : '.');
      }
    }
    marks << "\n";
  }
  if (missing == 0 && beyond == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << missing << " required pixel(s) dark ('-'), " << beyond
         << " pixel(s) lit beyond the limit ('+'):\n" << marks.str();
}

}  // namespace pelkin::test
