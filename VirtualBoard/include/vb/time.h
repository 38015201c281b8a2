// Virtual time of the board.
//
// Time is counted in ticks of 1/72 µs, one cycle of the 72 MHz core clock. Every clock the board
// runs at in its usual configurations is an integer number of ticks: a cycle at 8 MHz is 9 ticks,
// a PCLK1 cycle at 36 MHz is 2 ticks and a 400 kHz SCL period is 180 ticks, so intervals stay
// exact and runs are reproducible.
#pragma once

#include <cstdint>

namespace vb {

using Ticks = uint64_t;

inline constexpr Ticks kTicksPerSecond = 72'000'000;
inline constexpr Ticks kTicksPerMs = kTicksPerSecond / 1000;
inline constexpr Ticks kTicksPerUs = kTicksPerMs / 1000;

constexpr Ticks seconds(uint64_t n) { return n * kTicksPerSecond; }
constexpr Ticks ms(uint64_t n) { return n * kTicksPerMs; }
constexpr Ticks us(uint64_t n) { return n * kTicksPerUs; }

// Nanoseconds, rounded to the nearest: a tick is 1000 / 72 = 125 / 9 ns. Exact for any time
// below about 4,000 years of virtual time.
constexpr uint64_t to_ns(Ticks t) { return (t * 125 + 4) / 9; }

constexpr double to_seconds(Ticks t) { return static_cast<double>(t) / kTicksPerSecond; }
constexpr double to_ms(Ticks t) { return static_cast<double>(t) / kTicksPerMs; }
constexpr double to_us(Ticks t) { return static_cast<double>(t) / kTicksPerUs; }

}  // namespace vb
