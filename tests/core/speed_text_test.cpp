// The speed text: the characters of snprintf(buf, 5, "x%.1f", speed) for every float the test
// can reach, compared with the PC's C library for the named values and with the C++ library's
// exact conversion (std::to_chars, fixed, one decimal) for the millions around them, which it
// prints in a fraction of the time glibc takes for large values; and the inverse video marks
// against the double-precision comparison they stand for. (Every one of the 2^32 floats is
// compared by tools/speed_text_check, run by hand.)
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <string>

#include "speed_text.h"

namespace {

std::string ours(float f) {
  char buf[EXAMPLE_SPEED_TEXT_SIZE];
  Example_Format_Speed(buf, f);
  return buf;
}

std::string printed(float f) {
  char buf[EXAMPLE_SPEED_TEXT_SIZE];
  std::snprintf(buf, sizeof buf, "x%.1f", static_cast<double>(f));
  return buf;
}

// The same characters from std::to_chars: the exact decimal value rounded to one decimal, ties
// to even, cut to the four characters after the 'x' as the bounded print cuts them.
std::string converted(float f) {
  if (!std::isfinite(f)) return printed(f);
  char digits[64];
  const auto [end, error] = std::to_chars(digits, digits + sizeof digits, static_cast<double>(f),
                                          std::chars_format::fixed, 1);
  if (error != std::errc{}) return "to_chars failed";
  std::string text = "x";
  text.append(digits, std::min<std::ptrdiff_t>(end - digits, EXAMPLE_SPEED_TEXT_SIZE - 2));
  return text;
}

float from_bits(uint32_t bits) { return std::bit_cast<float>(bits); }

// Compares a float and its `ulps` neighbours on either side, both signs.
int mismatches_around(float f, int ulps) {
  int bad = 0;
  const uint32_t bits = std::bit_cast<uint32_t>(std::fabs(f));
  for (int d = -ulps; d <= ulps; ++d) {
    for (uint32_t sign : {0u, 0x80000000u}) {
      const float g = from_bits((bits + static_cast<uint32_t>(d)) | sign);
      if (ours(g) != converted(g)) {
        ADD_FAILURE() << "speed " << g << " (0x" << std::hex << std::bit_cast<uint32_t>(g)
                      << "): ours \"" << ours(g) << "\", to_chars \"" << converted(g)
                      << "\", snprintf \"" << printed(g) << "\"";
        if (++bad > 10) return bad;
      }
    }
  }
  return bad;
}

// The speeds of the player model's speed cycle.
TEST(SpeedText, EverySpeedOfTheModelReadsAsPrinted) {
  struct Case {
    float speed;
    const char* text;
  };
  const Case cases[] = {{1.0f, "x1.0"}, {1.5f, "x1.5"}, {2.0f, "x2.0"}, {0.5f, "x0.5"}};
  for (const Case& c : cases) {
    EXPECT_EQ(ours(c.speed), c.text);
    EXPECT_EQ(ours(c.speed), printed(c.speed));
    EXPECT_EQ(converted(c.speed), printed(c.speed));
  }
}

// What the bounded print makes of values outside the model: cut after four characters.
TEST(SpeedText, ValuesOutsideTheModelAreCutAsThePrintCutsThem) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float speed;
    const char* text;
  };
  const Case cases[] = {
      {0.0f, "x0.0"},   {-0.0f, "x-0."},  {0.04f, "x0.0"},  {-0.04f, "x-0."},
      {9.94f, "x9.9"},  {9.96f, "x10."},  {99.9f, "x99."},  {123.4f, "x123"},
      {-1.5f, "x-1."},  {-12.0f, "x-12"}, {1e10f, "x100"},  {inf, "xinf"},
      {-inf, "x-in"},   {nan, "xnan"},    {-nan, "x-na"},   {std::numeric_limits<float>::max(), "x340"},
      {std::numeric_limits<float>::denorm_min(), "x0.0"},   {-std::numeric_limits<float>::denorm_min(), "x-0."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "speed " << c.speed);
    EXPECT_EQ(ours(c.speed), c.text);
    EXPECT_EQ(ours(c.speed), printed(c.speed));
    EXPECT_EQ(converted(c.speed), printed(c.speed));
  }
}

// The exact binary value is rounded: a float just below a half tenth rounds down, and a value
// that is exactly half way (only quarters are, among floats) goes to the even tenth.
TEST(SpeedText, RoundsTheExactValueWithTiesToEven) {
  struct Case {
    float speed;
    const char* text;
  };
  const Case cases[] = {
      {0.25f, "x0.2"}, {0.75f, "x0.8"}, {2.25f, "x2.2"}, {2.75f, "x2.8"},
      {0.35f, "x0.3"},  // 0.3499999940...
      {0.45f, "x0.4"},  // 0.4499999881...
      {0.15f, "x0.2"},  // 0.1500000059...
      {9.95f, "x9.9"},  // 9.9499998093...
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "speed " << c.speed);
    EXPECT_EQ(ours(c.speed), c.text);
    EXPECT_EQ(ours(c.speed), printed(c.speed));
    EXPECT_EQ(converted(c.speed), printed(c.speed));
  }
  // Every odd quarter below 2^14, where the ties are.
  int bad = 0;
  for (uint32_t q = 1; q < (1u << 16) && bad <= 10; q += 2) bad += mismatches_around(q / 4.0f, 0);
  EXPECT_EQ(bad, 0);
}

// Every half-tenth boundary (k + 1/2) / 10 up to 10^4 and every power of ten, with their
// neighbouring floats: where the rounding and the carry into the next digit change.
TEST(SpeedText, RoundingBoundariesAndTheirNeighbours) {
  int bad = 0;
  for (int k = 0; k < 100000 && bad <= 10; ++k) {
    bad += mismatches_around(static_cast<float>((k + 0.5) / 10.0), 2);
  }
  for (double p = 1e-3; p < 3e38 && bad <= 10; p *= 10) {
    bad += mismatches_around(static_cast<float>(p), 3);
    bad += mismatches_around(static_cast<float>(p * 0.9995), 3);
  }
  EXPECT_EQ(bad, 0);
}

TEST(SpeedText, RandomBitPatterns) {
  std::mt19937 rng(20240611);
  int bad = 0;
  // Anywhere among the 2^32 patterns, then within the speeds a person could set (below 2^8).
  // Each pattern is tried with both signs.
  for (int i = 0; i < 1'500'000 && bad <= 10; ++i) bad += mismatches_around(from_bits(rng()), 0);
  std::uniform_int_distribution<uint32_t> small(0u, 0x43800000u);
  for (int i = 0; i < 500'000 && bad <= 10; ++i) bad += mismatches_around(from_bits(small(rng)), 0);
  EXPECT_EQ(bad, 0);
}

bool marked_in_double(float speed) {
  const double d = static_cast<double>(speed);
  return d >= 1.05 || d <= 0.95;
}

TEST(SpeedMarks, AgreeWithTheDoublePrecisionComparison) {
  // The floats nearest the marks: 1.0499999523 is below 1.05, 0.9499999881 below 0.95.
  EXPECT_EQ(Example_Speed_Marked(1.05f), 0u);
  EXPECT_EQ(Example_Speed_Marked(0.95f), 1u);
  EXPECT_EQ(Example_Speed_Marked(1.0f), 0u);
  EXPECT_EQ(Example_Speed_Marked(std::numeric_limits<float>::quiet_NaN()), 0u);
  for (float mark : {1.05f, 0.95f}) {
    const uint32_t bits = std::bit_cast<uint32_t>(mark);
    for (uint32_t b = bits - 1000; b <= bits + 1000; ++b) {
      const float f = from_bits(b);
      ASSERT_EQ(Example_Speed_Marked(f) != 0, marked_in_double(f)) << f;
    }
  }
  std::mt19937 rng(7);
  for (int i = 0; i < 1'000'000; ++i) {
    const float f = from_bits(rng());
    ASSERT_EQ(Example_Speed_Marked(f) != 0, marked_in_double(f)) << f;
  }
}

}  // namespace
