// Arc points: the cosine and sine of a whole degree, the rounding of a coordinate, and the arc
// itself. See gfx_arc.h for what the numbers are.
#include "gfx_arc.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "gfx_arc_table.h"
#include "gfx_lib.h"

namespace {

uint32_t float_bits(float f) {
  uint32_t b;
  memcpy(&b, &f, sizeof b);
  return b;
}

float bits_float(uint32_t b) {
  float f;
  memcpy(&f, &b, sizeof f);
  return f;
}

/* ---- Cosine and sine beyond the table --------------------------------------------------- */

// floor(a * b / 2^64).
uint64_t mul_hi(uint64_t a, uint64_t b) {
  const uint64_t al = static_cast<uint32_t>(a), ah = a >> 32;
  const uint64_t bl = static_cast<uint32_t>(b), bh = b >> 32;
  const uint64_t lh = al * bh, hl = ah * bl;
  const uint64_t mid = ((al * bl) >> 32) + static_cast<uint32_t>(lh) + static_cast<uint32_t>(hl);
  return ah * bh + (lh >> 32) + (hl >> 32) + (mid >> 32);
}

int leading_zeros(uint64_t v) { return __builtin_clzll(v); }  // v != 0

// The double 3.14159 is M * 2^-51. theta * 2^69 = a * floor(M * 2^18 / 180) (up to the last
// unit), split as M * 2^16 / 45 = (M / 45) * 2^16 + (M % 45) * 2^16 / 45 to stay in 64 bits.
constexpr uint64_t kPiDouble = 0x1921F9F01B866Eu;
constexpr uint64_t kDegreeQ69 = (kPiDouble / 45u << 16) + (kPiDouble % 45u << 16) / 45u;
static_assert(kDegreeQ69 == 0x8EFA2D286F1382D8u, "3.14159 / 180 in Q69");

// pi/2 * 2^95 in 96 bits: the high 64 and the low 32.
constexpr uint64_t kHalfPiHi = 0xC90FDAA22168C234u;
constexpr uint32_t kHalfPiLo = 0xC4C6628Bu;
constexpr uint64_t kTwoOverPiQ32 = 0xA2F9836Eu;

// 2^63 / n!, Taylor coefficients in Q63.
constexpr uint64_t inverse_factorial(int n) {
  uint64_t f = 1;
  for (int i = 2; i <= n; ++i) f *= static_cast<uint64_t>(i);
  return (uint64_t{1} << 63) / f;
}
constexpr uint64_t kSinTerms[] = {inverse_factorial(1),  inverse_factorial(3),
                                  inverse_factorial(5),  inverse_factorial(7),
                                  inverse_factorial(9),  inverse_factorial(11),
                                  inverse_factorial(13), inverse_factorial(15),
                                  inverse_factorial(17), inverse_factorial(19)};
constexpr uint64_t kCosTerms[] = {inverse_factorial(0),  inverse_factorial(2),
                                  inverse_factorial(4),  inverse_factorial(6),
                                  inverse_factorial(8),  inverse_factorial(10),
                                  inverse_factorial(12), inverse_factorial(14),
                                  inverse_factorial(16), inverse_factorial(18),
                                  inverse_factorial(20)};

// sum of (-1)^j terms[j] x^(2j), x2 = x^2 in Q64, by Horner's rule; the partial sums stay
// positive because the terms shrink (|x| < 0.8). Q63.
uint64_t series(uint64_t x2, const uint64_t* terms, int n) {
  uint64_t p = terms[n - 1];
  for (int j = n - 2; j >= 0; --j) p = terms[j] - mul_hi(x2, p);
  return p;
}

// mant * 2^exp2 (mant != 0), rounded to nearest single precision (ties to even).
uint32_t to_float_bits(uint64_t mant, int exp2, bool negative) {
  const int lz = leading_zeros(mant);
  mant <<= lz;
  exp2 -= lz;  // now mant has bit 63 set
  uint32_t m = static_cast<uint32_t>(mant >> 40);
  const uint64_t rest = mant & ((uint64_t{1} << 40) - 1);
  const uint64_t half = uint64_t{1} << 39;
  int e = exp2 + 63 + 127;  // biased exponent of m * 2^(exp2 + 40)
  if (rest > half || (rest == half && (m & 1u) != 0)) {
    if (++m == (1u << 24)) {
      m >>= 1;
      ++e;
    }
  }
  return (negative ? 0x80000000u : 0u) | (static_cast<uint32_t>(e) << 23) | (m & 0x7FFFFFu);
}

// The correctly rounded cosine and sine of theta(a), 0 < a <= 65535. About 2^-58 of the result
// is the error before rounding; the tests check every angle against a 128-bit reference.
[[gnu::noinline]] void direction_computed(uint32_t a, uint32_t* cos_bits, uint32_t* sin_bits) {
  // theta * 2^53 (and whether bits below it were cut), then theta = m * 2^(shift - 53) with
  // m the 24-bit mantissa rounded to nearest, ties to even.
  const uint64_t hi = a * (kDegreeQ69 >> 32), lo = a * (kDegreeQ69 & 0xFFFFFFFFu);
  const uint64_t top = (hi << 16) + (lo >> 16);
  const bool sticky = (lo & 0xFFFFu) != 0;
  const int shift = 64 - leading_zeros(top) - 24;
  uint64_t m = top >> shift;
  const uint64_t rest = top & ((uint64_t{1} << shift) - 1);
  const uint64_t half = uint64_t{1} << (shift - 1);
  int mshift = shift;
  if (rest > half || (rest == half && (sticky || (m & 1u) != 0))) {
    if (++m == (uint64_t{1} << 24)) {
      m >>= 1;
      ++mshift;
    }
  }

  // r = theta - k pi/2 in Q95, in 96 bits (hi64:lo32) modulo 2^96: |r| < 1, so the high bits
  // of theta * 2^95 and k pi/2 * 2^95 that wrap away cancel. theta * 2^95 has no bits below 2^66.
  const uint64_t theta_q20 = (m << mshift) >> 33;  // theta * 2^20
  const uint32_t k = static_cast<uint32_t>((theta_q20 * kTwoOverPiQ32 + (uint64_t{1} << 51)) >> 52);
  const uint64_t theta_hi = m << (mshift + 10);
  const uint64_t kp_lo = static_cast<uint64_t>(k) * kHalfPiLo;
  const uint64_t kp_hi = k * kHalfPiHi + (kp_lo >> 32);
  uint32_t r_lo = 0u - static_cast<uint32_t>(kp_lo);
  uint64_t r_hi = theta_hi - kp_hi - (r_lo != 0 ? 1u : 0u);
  const bool r_negative = (r_hi >> 63) != 0;
  if (r_negative) {  // |r|
    r_hi = ~r_hi + (r_lo == 0 ? 1u : 0u);
    r_lo = 0u - r_lo;
  }
  // |r| = xm * 2^(-63 - lz), xm with bit 63 set. |r| >= 2^-20 for every angle here, so lz stays
  // below 32 and xm keeps 64 bits of it.
  const int lz = leading_zeros(r_hi);
  const uint64_t xm = (r_hi << lz) | (lz != 0 ? static_cast<uint64_t>(r_lo) >> (32 - lz) : 0u);
  const uint64_t x = xm >> (lz - 1);  // |r| in Q64
  const uint64_t x2 = mul_hi(x, x);
  const uint64_t sin_mant = mul_hi(xm, series(x2, kSinTerms, 10));  // sin|r| * 2^(62 + lz)
  const uint64_t cos_mant = series(x2, kCosTerms, 11);              // cos|r| * 2^63
  const int sin_exp = -62 - lz;
  // theta = r + k pi/2.
  switch (k & 3u) {
    case 0:
      *cos_bits = to_float_bits(cos_mant, -63, false);
      *sin_bits = to_float_bits(sin_mant, sin_exp, r_negative);
      break;
    case 1:
      *cos_bits = to_float_bits(sin_mant, sin_exp, !r_negative);
      *sin_bits = to_float_bits(cos_mant, -63, false);
      break;
    case 2:
      *cos_bits = to_float_bits(cos_mant, -63, true);
      *sin_bits = to_float_bits(sin_mant, sin_exp, !r_negative);
      break;
    default:
      *cos_bits = to_float_bits(sin_mant, sin_exp, r_negative);
      *sin_bits = to_float_bits(cos_mant, -63, true);
      break;
  }
}

[[gnu::always_inline]] inline void direction_bits(uint32_t a, uint32_t* cos_bits,
                                                uint32_t* sin_bits) {
  if (a < GFX_ARC_TABLE_DEGREES) {
    *cos_bits = float_bits(gfx_arc_cos[a]);
    *sin_bits = float_bits(gfx_arc_sin[a]);
  } else {
    direction_computed(a, cos_bits, sin_bits);
  }
}

/* ---- Rounding a coordinate --------------------------------------------------------------- */

// Coordinates in fixed point with 22 fraction bits: radius * unit + centre stays inside
// (-2^30, 2^31). The unit is cut to Q22 (off by less than one unit), so the fixed-point value
// is off by less than radius <= 255 units; the float formula's product and sum are each off by
// at most half a unit in the last place, together at most 2^-17 + 2^-16 pixel = 96 units. A
// fixed-point value at least 255 + 96 units from a half therefore rounds as the float formula
// does; closer than kNearHalf the float formula itself decides.
constexpr int kFraction = 22;
constexpr int32_t kNearHalf = 512;
static_assert(kNearHalf >= 255 + 96, "the fast path must be proven");

// unit * 2^22, cut toward zero; |unit| <= 1.
[[gnu::always_inline]] inline int32_t unit_q22(uint32_t bits) {
  const uint32_t e = (bits >> 23) & 0xFFu;
  const uint32_t cut = 150u - kFraction - e;  // right shift of the 24-bit mantissa, >= 1
  if (e == 0u || cut >= 24u) return 0;        // zero, or below one unit
  const int32_t q = static_cast<int32_t>(((bits & 0x7FFFFFu) | 0x800000u) >> cut);
  return (bits >> 31) != 0u ? -q : q;
}

[[gnu::noinline]] int32_t float_formula(uint32_t unit_bits, uint8_t radius, uint8_t centre) {
  return static_cast<int32_t>(
      roundf(static_cast<float>(radius) * bits_float(unit_bits) + static_cast<float>(centre)));
}

// `centre_q` is centre * 2^22 + 2^21: the added half turns rounding into a floor.
[[gnu::always_inline]] inline int32_t coordinate(uint32_t unit_bits, uint8_t radius,
                                                 uint8_t centre, int32_t centre_q) {
  const int32_t v = radius * unit_q22(unit_bits) + centre_q;
  const uint32_t frac = static_cast<uint32_t>(v + kNearHalf) & ((1u << kFraction) - 1u);
  if (frac < 2u * kNearHalf) return float_formula(unit_bits, radius, centre);
  return v >> kFraction;  // arithmetic shift: floor
}

int32_t centre_q22(uint8_t centre) {
  return (static_cast<int32_t>(centre) << kFraction) + (1 << (kFraction - 1));
}

// An arc being drawn: its buffer, radius, centre (also in fixed point), colour, and the point
// drawn last.
struct Arc {
  uint8_t* buffer;
  uint8_t radius, x, y;
  int32_t xq, yq;
  uint8_t colour;
  uint32_t last;
};

// A point as one word: x in the low half, y in the high half (each -255 to 510).
constexpr uint32_t kNoPoint = 0x80008000u;

[[gnu::always_inline]] inline uint32_t arc_point(const Arc& arc, uint32_t a) {
  uint32_t c, s;
  direction_bits(a, &c, &s);
  const int32_t x = coordinate(c, arc.radius, arc.x, arc.xq);
  const int32_t y = coordinate(s, arc.radius, arc.y, arc.yq);
  return (static_cast<uint32_t>(x) & 0xFFFFu) | (static_cast<uint32_t>(y) << 16);
}

// Every point has the same colour, so drawing a point again changes nothing; the one drawn
// last is not drawn again.
[[gnu::always_inline]] inline void draw(Arc& arc, uint32_t point) {
  if (point == arc.last) return;
  arc.last = point;
  // Low 8 bits: a point just left of or above the panel becomes 128..255 and is dropped.
  GFX_Draw_Pixel(arc.buffer, static_cast<uint8_t>(point), static_cast<uint8_t>(point >> 16),
                 arc.colour);
}

int32_t x_of(uint32_t point) { return static_cast<int16_t>(point & 0xFFFFu); }
int32_t y_of(uint32_t point) { return static_cast<int16_t>(point >> 16); }

// Within a quarter turn [90q, 90q + 90] the cosine and the sine of theta are monotone in the
// angle: theta grows with it, and the turning points, where theta is a multiple of pi/2, fall
// less than a tenth of a degree after 90q (the angle takes pi as 3.14159), nearer to 90q than
// to 90q + 1; rounding keeps the order. So are both rounded coordinates, and two angles with
// the same point have that point at every angle between them. (The tests check every quarter
// turn of the 65536 angles.)
constexpr uint32_t kQuarter = 90u;

// The points of the angles strictly between `from` and `to` (whose points are drawn), within
// one quarter turn. Where the points change at most once every few degrees, a part is halved
// until both ends of each piece agree, skipping the degrees between; where they change at about
// every degree, every degree is visited. The pieces are taken from left to right, so each
// starts where the one before ended and only the right ends wait, at most eight at a time
// (halving 90 degrees seven times leaves neighbours).
void draw_between(Arc& arc, uint32_t from, uint32_t from_point, uint32_t to, uint32_t to_point) {
  struct End {
    uint32_t angle, point;
  };
  End ends[8];
  uint32_t n = 0;
  ends[n++] = {to, to_point};
  while (n > 0) {
    const End end = ends[n - 1];
    const uint32_t span = end.angle - from;
    const uint32_t moves = static_cast<uint32_t>(abs(x_of(end.point) - x_of(from_point)) +
                                                 abs(y_of(end.point) - y_of(from_point)));
    // Done when the ends are neighbours or agree, or one step apart (every angle between then
    // has one of the two points).
    if (span >= 2u && moves >= 2u) {
      if (moves < span) {
        const uint32_t mid = from + span / 2u;
        const uint32_t mid_point = arc_point(arc, mid);
        draw(arc, mid_point);
        ends[n++] = {mid, mid_point};
        continue;
      }
      for (uint32_t a = from + 1u; a < end.angle; ++a) draw(arc, arc_point(arc, a));
    }
    from = end.angle;
    from_point = end.point;
    --n;
  }
}

}  // namespace

extern "C" {

void GFX_Arc_Direction(uint16_t angle, float* cosine, float* sine) {
  uint32_t c, s;
  direction_bits(angle, &c, &s);
  *cosine = bits_float(c);
  *sine = bits_float(s);
}

int32_t GFX_Arc_Coordinate(float unit, uint8_t radius, uint8_t centre) {
  return coordinate(float_bits(unit), radius, centre, centre_q22(centre));
}

void __GFX_Draw_Arc(uint8_t* Buffer_Frame, uint8_t xPos, uint8_t yPos, uint8_t radius,
                    uint16_t startAngle, uint16_t endAngle, uint8_t pxColor) {
  if (Buffer_Frame == nullptr || startAngle > endAngle) return;
  Arc arc;
  arc.buffer = Buffer_Frame;
  arc.radius = radius;
  arc.x = xPos;
  arc.y = yPos;
  arc.xq = centre_q22(xPos);
  arc.yq = centre_q22(yPos);
  arc.colour = pxColor;
  arc.last = kNoPoint;
  uint32_t from = startAngle;
  uint32_t from_point = arc_point(arc, from);
  draw(arc, from_point);
  // Quarter turn by quarter turn: inside one, both coordinates are monotone.
  while (from < endAngle) {
    uint32_t to = (from / kQuarter + 1u) * kQuarter;
    if (to > endAngle) to = endAngle;
    const uint32_t to_point = arc_point(arc, to);
    draw(arc, to_point);
    draw_between(arc, from, from_point, to, to_point);
    from = to;
    from_point = to_point;
  }
}

}  // extern "C"
