// Frame buffers as text, for failure messages about pixels.
//
// A frame is the 512-byte, 128 x 32 one-bit-per-pixel buffer of the panel: pixel (x, y) is bit
// (y % 8) of byte x + 128 * (y / 8). Lit pixels print as '#', dark ones as '.'.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace pelkin::test {

inline constexpr int kFrameWidth = 128;
inline constexpr int kFrameHeight = 32;
inline constexpr int kFrameBytes = kFrameWidth * kFrameHeight / 8;

using Frame = std::vector<uint8_t>;

bool frame_pixel(const uint8_t* frame, int x, int y);

// The region [x0, x0 + w) x [y0, y0 + h) as h lines of w characters, each line prefixed with
// its row number; a column ruler above helps to read positions.
std::string frame_text(const uint8_t* frame, int x0 = 0, int y0 = 0, int w = kFrameWidth,
                       int h = kFrameHeight);

// Builds a frame from text rows ('#' lit, anything else dark) placed at (x0, y0); handy for
// writing expected pictures in tests.
Frame frame_from_text(const std::vector<std::string>& rows, int x0 = 0, int y0 = 0);

// Pixel list helpers: the lit pixels of a frame, in row-major order.
struct Pixel {
  int x;
  int y;
  bool operator==(const Pixel&) const = default;
};
std::vector<Pixel> lit_pixels(const uint8_t* frame);
// A frame with exactly the given pixels lit; pixels off the panel are left out.
Frame frame_from_pixels(const std::vector<Pixel>& pixels);
// Sets or clears one pixel of a frame (nothing for a pixel off the panel).
void set_frame_pixel(uint8_t* frame, int x, int y, bool on);
// Prints "(x, y)", so that GoogleTest shows pixel lists readably.
std::ostream& operator<<(std::ostream& out, const Pixel& p);

// Compares two frames; on a mismatch the message holds both pictures (of the rows that
// differ) and a third one marking each differing pixel: '+' lit only in actual, '-' lit only in
// expected.
::testing::AssertionResult FramesEqual(const uint8_t* expected, const uint8_t* actual);
inline ::testing::AssertionResult FramesEqual(const Frame& expected, const Frame& actual) {
  if (expected.size() != static_cast<size_t>(kFrameBytes) ||
      actual.size() != static_cast<size_t>(kFrameBytes)) {
    return ::testing::AssertionFailure() << "frame sizes " << expected.size() << " and "
                                         << actual.size() << ", expected " << kFrameBytes;
  }
  return FramesEqual(expected.data(), actual.data());
}

// For shapes whose edge pixels may go either way: every pixel lit in `at_least` must be lit in
// `actual`, and every pixel lit in `actual` must be lit in `at_most`. On a mismatch the message
// shows `actual` with '-' for a missing required pixel and '+' for a pixel lit beyond the limit.
::testing::AssertionResult FrameBetween(const Frame& at_least, const Frame& actual,
                                        const Frame& at_most);

}  // namespace pelkin::test
