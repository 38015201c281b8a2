// The arc's cosine and sine, decided once and on the PC: for a whole degree a, the angle
//   theta = (float)((double)a * 3.14159 / 180.0)
// formed as the arc forms it, and cos(theta) and sin(theta) correctly rounded to single
// precision: worked out to about 110 bits in 128-bit fixed point and rounded once. Nothing here
// comes from a C library's sine, so every CPU and every library agrees on the result. Used by
// the generator of Core/GFX_Lib/gfx_arc_table.h and by the tests that check the firmware's own
// cosine and sine. Needs unsigned __int128 (GCC and Clang on 64-bit hosts).
#pragma once

#include <bit>
#include <cstdint>

namespace gfx_arc_reference {

using u128 = unsigned __int128;

// The angle of whole degree a, exactly as the arc prescribes it.
inline float theta(int a) { return static_cast<float>(static_cast<double>(a) * 3.14159 / 180.0); }

// floor(pi/2 * 2^120): 3 * 2^119 plus the fraction of pi in hex (243F6A88 85A308D3 13198A2E
// 03707344 ...) shifted into place.
constexpr u128 kHalfPiQ120 =
    (u128{3} << 119) + (((u128{0x243F6A8885A308D3u} << 64) | u128{0x13198A2E03707344u}) >> 9);

// floor(a * b / 2^128).
inline u128 mul_hi(u128 a, u128 b) {
  const u128 al = static_cast<uint64_t>(a), ah = a >> 64;
  const u128 bl = static_cast<uint64_t>(b), bh = b >> 64;
  const u128 ll = al * bl, lh = al * bh, hl = ah * bl, hh = ah * bh;
  const u128 mid = (ll >> 64) + static_cast<uint64_t>(lh) + static_cast<uint64_t>(hl);
  return hh + (lh >> 64) + (hl >> 64) + (mid >> 64);
}

// 2^127 / n!, the Taylor coefficients in Q127.
constexpr u128 inverse_factorial_q127(int n) {
  u128 f = 1;
  for (int i = 2; i <= n; ++i) f *= static_cast<u128>(i);
  return (u128{1} << 127) / f;
}

// Terms up to x^33 / 33!: for |x| <= 0.8 the rest is below 2^-128.
constexpr int kTerms = 17;

// sum over j < kTerms of (-1)^j x^(2j) / (2j + first)!, by Horner's rule in x2 = x^2 (Q128);
// every partial sum stays positive because the terms shrink. Result in Q127.
inline u128 series(u128 x2, int first) {
  u128 p = inverse_factorial_q127(2 * (kTerms - 1) + first);
  for (int j = kTerms - 2; j >= 0; --j) p = inverse_factorial_q127(2 * j + first) - mul_hi(x2, p);
  return p;
}

struct Rounded {
  uint32_t bits = 0;     // the single-precision value, as its bit pattern
  bool decided = false;  // false if the value lay too near a rounding boundary to decide
};

// v * 2^-127 (0 < v <= 2^127), negated if `negative`, rounded to nearest (ties to even). The
// value carries an error far below 2^-80 of itself; a remainder that close to the halfway point
// is not decided.
inline Rounded round_q127(u128 v, bool negative) {
  const int lz = std::countl_zero(static_cast<uint64_t>(v >> 64)) +
                 ((v >> 64) == 0 ? std::countl_zero(static_cast<uint64_t>(v)) : 0);
  const u128 n = v << lz;  // bit 127 set; the value is n * 2^(-127 - lz)
  uint32_t mant = static_cast<uint32_t>(n >> 104);
  const u128 rest = n & ((u128{1} << 104) - 1);
  const u128 half = u128{1} << 103;
  const u128 slack = u128{1} << 48;
  Rounded r;
  r.decided = (rest > half ? rest - half : half - rest) > slack;
  int exponent = 127 - lz;  // biased: the value lies in [2^-lz, 2^(1-lz))
  if (rest > half || (rest == half && (mant & 1u) != 0)) {
    if (++mant == (1u << 24)) {
      mant >>= 1;
      ++exponent;
    }
  }
  r.bits = (negative ? 0x80000000u : 0u) | (static_cast<uint32_t>(exponent) << 23) |
           (mant & 0x7FFFFFu);
  return r;
}

struct Direction {
  Rounded cosine, sine;
};

// The correctly rounded cosine and sine of theta(a), for 0 <= a <= 65535.
inline Direction direction(int a) {
  const float t = theta(a);
  if (t == 0.0f) return {{0x3F800000u, true}, {0u, true}};
  const uint32_t tb = std::bit_cast<uint32_t>(t);
  const int e = static_cast<int>((tb >> 23) & 0xFFu) - 150;  // t = m * 2^e
  const u128 m = (tb & 0x7FFFFFu) | 0x800000u;
  // theta - k pi/2 in Q120, worked out modulo 2^128: the result is below 1 in magnitude, so the
  // wrapped high bits of theta * 2^120 and k * pi/2 * 2^120 cancel.
  const long k = static_cast<long>(static_cast<double>(t) / 1.5707963267948966 + 0.5);
  const u128 r = (m << (120 + e)) - static_cast<u128>(k) * kHalfPiQ120;
  const bool r_negative = (r >> 127) != 0;
  const u128 x = (r_negative ? -r : r) << 8;  // |r| in Q128
  const u128 x2 = mul_hi(x, x);
  const u128 sin_r = mul_hi(x, series(x2, 1));  // Q127
  const u128 cos_r = series(x2, 0);             // Q127
  // theta = r + k pi/2.
  switch (k & 3) {
    case 0: return {round_q127(cos_r, false), round_q127(sin_r, r_negative)};
    case 1: return {round_q127(sin_r, !r_negative), round_q127(cos_r, false)};
    case 2: return {round_q127(cos_r, true), round_q127(sin_r, !r_negative)};
    default: return {round_q127(sin_r, r_negative), round_q127(cos_r, true)};
  }
}

}  // namespace gfx_arc_reference
