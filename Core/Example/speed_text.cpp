// The speed text, "x%.1f" cut to four characters, in integer arithmetic.
#include "speed_text.h"

#include <stdint.h>
#include <string.h>

namespace {

// The marks of inverse video, as the screen states them in double precision.
constexpr double kSpeedMarkHigh = 1.05;
constexpr double kSpeedMarkLow = 0.95;

// The compiler's bit cast (what std::bit_cast is made of), which every C++ library this code is
// built with offers, at compile time too.
constexpr float next_up(float f) {
  return __builtin_bit_cast(float, __builtin_bit_cast(uint32_t, f) + 1u);
}
constexpr float next_down(float f) {
  return __builtin_bit_cast(float, __builtin_bit_cast(uint32_t, f) - 1u);
}

// For positive d inside the float range: a float f has (double)f >= d exactly when
// f >= at_or_above(d), and (double)f <= d exactly when f <= at_or_below(d).
constexpr float at_or_above(double d) {
  const float f = static_cast<float>(d);
  return static_cast<double>(f) < d ? next_up(f) : f;
}
constexpr float at_or_below(double d) {
  const float f = static_cast<float>(d);
  return static_cast<double>(f) > d ? next_down(f) : f;
}

constexpr float kMarkHigh = at_or_above(kSpeedMarkHigh);
constexpr float kMarkLow = at_or_below(kSpeedMarkLow);
static_assert(static_cast<double>(kMarkHigh) >= kSpeedMarkHigh &&
                  static_cast<double>(next_down(kMarkHigh)) < kSpeedMarkHigh,
              "the high mark is the first float at or above 1.05");
static_assert(static_cast<double>(kMarkLow) <= kSpeedMarkLow &&
                  static_cast<double>(next_up(kMarkLow)) > kSpeedMarkLow,
              "the low mark is the last float at or below 0.95");

// A whole number of up to 144 bits in 16-bit limbs, least significant first.
constexpr uint32_t kLimbs = 9;

// Divides the number by 10 in place and returns the remainder: 16 bits at a time, so that no
// 64-bit division is needed.
uint32_t divide_by_ten(uint16_t* limb, uint32_t* used) {
  uint32_t rest = 0;
  for (uint32_t i = *used; i-- > 0;) {
    const uint32_t part = (rest << 16) | limb[i];
    limb[i] = static_cast<uint16_t>(part / 10u);
    rest = part % 10u;
  }
  while (*used > 0 && limb[*used - 1] == 0) --*used;
  return rest;
}

// What the text shows of |value| * 10 rounded to a whole number (ties to even): its last digit
// (the tenths), how many digits come before it (at least one, the units) and the first three of
// those, most significant first.
struct Tenths {
  char tenths;
  uint32_t whole_digits;
  char lead[3];
};

Tenths round_to_tenths(uint32_t mantissa, int32_t exponent) {
  uint16_t limb[kLimbs] = {};
  uint32_t used;
  const uint32_t scaled = mantissa * 10u;  // below 2^28
  if (exponent >= 0) {
    // A whole number already: scaled * 2^exponent, below 2^132.
    const uint32_t at = static_cast<uint32_t>(exponent) / 16u;
    const uint64_t wide = static_cast<uint64_t>(scaled) << (static_cast<uint32_t>(exponent) % 16u);
    limb[at] = static_cast<uint16_t>(wide);
    limb[at + 1] = static_cast<uint16_t>(wide >> 16);
    limb[at + 2] = static_cast<uint16_t>(wide >> 32);
    used = at + 3;
  } else {
    uint32_t whole = 0;
    const uint32_t shift = static_cast<uint32_t>(-exponent);
    if (shift < 29u) {  // from 2^-29 on, scaled lies below half a unit
      whole = scaled >> shift;
      const uint32_t rest = scaled & ((1u << shift) - 1u);
      const uint32_t half = 1u << (shift - 1u);
      if (rest > half || (rest == half && (whole & 1u) != 0)) ++whole;
    }
    limb[0] = static_cast<uint16_t>(whole);
    limb[1] = static_cast<uint16_t>(whole >> 16);
    used = 2;
  }
  while (used > 0 && limb[used - 1] == 0) --used;
  Tenths t = {'0', 0, {'0', '0', '0'}};
  t.tenths = static_cast<char>('0' + divide_by_ten(limb, &used));
  t.whole_digits = 0;
  // Digits come least significant first; the last three seen lead the number.
  do {
    t.lead[2] = t.lead[1];
    t.lead[1] = t.lead[0];
    t.lead[0] = static_cast<char>('0' + divide_by_ten(limb, &used));
    ++t.whole_digits;
  } while (used > 0);
  return t;
}

}  // namespace

extern "C" {

void Example_Format_Speed(char* buff_speed, float speed) {
  uint32_t bits;
  memcpy(&bits, &speed, sizeof bits);
  const uint32_t kept = EXAMPLE_SPEED_TEXT_SIZE - 1;
  uint32_t n = 0;
  auto put = [&](char c) {
    if (n < kept) buff_speed[n++] = c;
  };
  put('x');
  if ((bits >> 31) != 0) put('-');
  const uint32_t biased = (bits >> 23) & 0xFFu;
  const uint32_t fraction = bits & 0x7FFFFFu;
  if (biased == 0xFFu) {
    for (const char* word = fraction != 0 ? "nan" : "inf"; *word != '\0'; ++word) put(*word);
  } else {
    // |speed| = mantissa * 2^exponent exactly.
    const uint32_t mantissa = biased != 0 ? fraction | 0x800000u : fraction;
    const int32_t exponent = (biased != 0 ? static_cast<int32_t>(biased) : 1) - 150;
    const Tenths t = round_to_tenths(mantissa, exponent);
    for (uint32_t i = 0; i < t.whole_digits && i < 3u; ++i) put(t.lead[i]);
    put('.');
    put(t.tenths);
  }
  buff_speed[n] = '\0';
}

uint8_t Example_Speed_Marked(float speed) {
  return (speed >= kMarkHigh || speed <= kMarkLow) ? 1u : 0u;
}

}  // extern "C"
