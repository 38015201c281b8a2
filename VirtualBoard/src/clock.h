// The board's time base: core cycles at the current HCLK turned into ticks of 1/72 µs. The
// remainder of each conversion is carried, so a clock that is not a divisor of 72 MHz still
// keeps exact time on average.
#pragma once

#include <cstdint>

#include "vb/time.h"

namespace vb {

class Clock {
 public:
  Ticks now() const { return now_; }
  uint64_t cycles() const { return cycles_; }
  uint32_t hz() const { return hz_; }

  // A new HCLK from now on.
  void set_hz(uint32_t hz) {
    hz_ = hz == 0 ? 1 : hz;
    remainder_ = 0;
    ticks_per_cycle_ = (kTicksPerSecond % hz_ == 0) ? kTicksPerSecond / hz_ : 0;
  }

  void advance(uint64_t cycles) {
    if (ticks_per_cycle_ != 0) {  // the usual clocks: a whole number of ticks per cycle
      now_ += cycles * ticks_per_cycle_;
      cycles_ += cycles;
      return;
    }
    // Split very long runs so that cycles * kTicksPerSecond cannot overflow.
    constexpr uint64_t kChunk = uint64_t{1} << 32;
    while (cycles > 0) {
      const uint64_t c = cycles < kChunk ? cycles : kChunk;
      const uint64_t scaled = c * kTicksPerSecond + remainder_;
      now_ += scaled / hz_;
      remainder_ = scaled % hz_;
      cycles_ += c;
      cycles -= c;
    }
  }

  // Whole cycles to run from now until now() >= t.
  uint64_t cycles_until(Ticks t) const {
    if (t <= now_) return 0;
    const unsigned __int128 need = static_cast<unsigned __int128>(t - now_) * hz_;
    const unsigned __int128 have = remainder_;
    if (need <= have) return 0;
    return static_cast<uint64_t>((need - have + kTicksPerSecond - 1) / kTicksPerSecond);
  }

  // The time at which `cycles` more cycles will have run.
  Ticks time_after(uint64_t cycles) const {
    const unsigned __int128 scaled =
        static_cast<unsigned __int128>(cycles) * kTicksPerSecond + remainder_;
    return now_ + static_cast<Ticks>(scaled / hz_);
  }

 private:
  Ticks now_ = 0;
  uint64_t cycles_ = 0;
  uint32_t hz_ = 8'000'000;
  uint64_t remainder_ = 0;  // ticks * hz_ not yet turned into a whole tick
  uint64_t ticks_per_cycle_ = kTicksPerSecond / 8'000'000;  // 0 when not a whole number
};

}  // namespace vb
