// The numbers behind arc points: the cosine and sine of every whole degree the arc operations
// take, and the rounding of a coordinate, against independent computations of the prescribed
// values.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <tuple>
#include <utility>

#include "gfx_arc.h"
#include "gfx_arc_reference.h"

namespace {

struct Bits {
  uint32_t cosine, sine;
};

Bits direction(int a) {
  float c, s;
  GFX_Arc_Direction(static_cast<uint16_t>(a), &c, &s);
  return {std::bit_cast<uint32_t>(c), std::bit_cast<uint32_t>(s)};
}

// Every angle from 0 to 65535: the table (0 to 360) and the 64-bit integer evaluation beyond
// it give the correctly rounded value that the 128-bit reference decides.
TEST(GfxArcNumbers, DirectionIsCorrectlyRoundedForEveryAngle) {
  int bad = 0;
  for (int a = 0; a <= 65535 && bad < 10; ++a) {
    const gfx_arc_reference::Direction ref = gfx_arc_reference::direction(a);
    ASSERT_TRUE(ref.cosine.decided && ref.sine.decided) << "degree " << a;
    const Bits got = direction(a);
    if (got.cosine != ref.cosine.bits || got.sine != ref.sine.bits) {
      ++bad;
      ADD_FAILURE() << "degree " << a << ": cos " << std::hex << got.cosine << " sin "
                    << got.sine << ", correctly rounded " << ref.cosine.bits << " "
                    << ref.sine.bits;
    }
  }
}

// A second opinion on the reference that shares nothing with it: the C library's long double
// cosine and sine (64-bit significands), rounded to single precision wherever they lie clearly
// away from a rounding boundary.
TEST(GfxArcNumbers, ReferenceAgreesWithLongDoubleWhereThatDecides) {
  int compared = 0;
  for (int a = 0; a <= 65535; ++a) {
    const long double t = gfx_arc_reference::theta(a);
    const gfx_arc_reference::Direction ref = gfx_arc_reference::direction(a);
    for (const auto& [value, bits] : {std::pair{std::cos(t), ref.cosine.bits},
                                      std::pair{std::sin(t), ref.sine.bits}}) {
      const float nearest = static_cast<float>(value);
      const float other = std::nextafter(nearest, value > nearest ? 2.0f : -2.0f);
      const long double gap = std::fabs(static_cast<long double>(other) - nearest);
      const long double from_middle =
          std::fabs(value - (static_cast<long double>(nearest) + other) / 2);
      if (from_middle < gap * 1e-9L) continue;  // too close to the midpoint for long double
      ++compared;
      ASSERT_EQ(std::bit_cast<uint32_t>(nearest), bits) << "degree " << a;
    }
  }
  EXPECT_GT(compared, 131000);
}

// Within each quarter turn [90q, 90q + 90] both values are monotone, which the arc relies on
// when it skips the degrees between two equal points.
TEST(GfxArcNumbers, DirectionIsMonotoneWithinEachQuarterTurn) {
  for (int q = 0; q * 90 < 65535; ++q) {
    int cos_trend = 0, sin_trend = 0;  // -1 falling, +1 rising, 0 not yet known
    float c0, s0;
    GFX_Arc_Direction(static_cast<uint16_t>(q * 90), &c0, &s0);
    for (int a = q * 90 + 1; a <= q * 90 + 90 && a <= 65535; ++a) {
      float c, s;
      GFX_Arc_Direction(static_cast<uint16_t>(a), &c, &s);
      for (auto [now, before, trend] : {std::tuple{c, c0, &cos_trend}, std::tuple{s, s0, &sin_trend}}) {
        const int step = now > before ? 1 : now < before ? -1 : 0;
        if (step != 0 && *trend != 0) {
          ASSERT_EQ(step, *trend) << "degree " << a;
        }
        if (step != 0) *trend = step;
      }
      c0 = c;
      s0 = s;
    }
  }
}

// The coordinate against the float formula for every angle of two turns, every radius and
// every centre: the fixed-point path where it is clear, the formula itself near a half-pixel.
TEST(GfxArcNumbers, CoordinateIsTheFloatFormulaForAllAnglesRadiiAndCentres) {
  int bad = 0;
  long near_half = 0;
  for (int a = 0; a < 720; ++a) {
    float c, s;
    GFX_Arc_Direction(static_cast<uint16_t>(a), &c, &s);
    for (float unit : {c, s}) {
      for (int r = 0; r <= 255; ++r) {
        const float product = static_cast<float>(r) * unit;
        for (int centre = 0; centre <= 255; ++centre) {
          const float sum = product + static_cast<float>(centre);
          // roundf(sum), half away from zero, without a library call per point: the sums lie
          // well within +-2^23, where the whole part and the fraction are exact.
          const int32_t whole = static_cast<int32_t>(sum);
          const float fraction = sum - static_cast<float>(whole);
          const int32_t expected = whole + (fraction >= 0.5f) - (fraction <= -0.5f);
          const int32_t got =
              GFX_Arc_Coordinate(unit, static_cast<uint8_t>(r), static_cast<uint8_t>(centre));
          if (std::fabs(std::fabs(fraction) - 0.5f) < 1e-4f) ++near_half;
          if (got != expected && ++bad <= 10) {
            ADD_FAILURE() << "degree " << a << " unit " << unit << " radius " << r << " centre "
                          << centre << ": " << got << ", the formula gives " << expected;
          }
        }
      }
    }
  }
  EXPECT_EQ(bad, 0);
  // The float formula's own path is taken: sums this close to a half occur.
  EXPECT_GT(near_half, 0);
}

}  // namespace
