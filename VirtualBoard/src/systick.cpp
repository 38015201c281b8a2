// SysTick counting: VAL counts down at HCLK or HCLK / 8, expires on reaching 0 and reloads from
// LOAD on the next count, so one period is LOAD + 1 counts.
#include "board_core.h"
#include "systick_scb.h"

namespace vb {

namespace {

constexpr uint32_t ENABLE = 1u << 0, TICKINT = 1u << 1, CLKSOURCE = 1u << 2, COUNTFLAG = 1u << 16;

}  // namespace

bool Scs::systick_armed() const {
  const uint32_t ctrl = reg(STK_CTRL);
  return (ctrl & ENABLE) && (ctrl & TICKINT) && (reg(STK_LOAD) != 0);
}

void Scs::expire() {
  reg(STK_CTRL) |= COUNTFLAG;
  if (reg(STK_CTRL) & TICKINT) pending_ = true;
}

void Scs::count(uint64_t hclk_cycles) {
  const uint32_t ctrl = reg(STK_CTRL);
  if (!(ctrl & ENABLE)) return;
  uint64_t n = hclk_cycles;
  if (!(ctrl & CLKSOURCE)) {
    const uint64_t total = prescale_ + hclk_cycles;
    n = total / 8;
    prescale_ = static_cast<uint32_t>(total % 8);
  }
  uint32_t val = reg(STK_VAL);
  if (n < val) {  // the common case: no expiry in this step
    reg(STK_VAL) = val - static_cast<uint32_t>(n);
    return;
  }
  const uint32_t load = reg(STK_LOAD);
  // VAL counts down; reaching 0 expires, and the next count reloads from LOAD.
  while (n > 0) {
    if (val == 0) {
      if (load == 0) break;  // LOAD = 0: the counter stays at 0, no ticks
      val = load;
      --n;
      // Whole periods at once, then the remainder.
      const uint64_t periods = n / (uint64_t{load} + 1);
      if (periods > 0) {
        expire();  // the expiry that ends the first of them; pending is one bit anyway
        n -= periods * (uint64_t{load} + 1);
        val = load;
        continue;
      }
    }
    if (n >= val) {
      n -= val;
      val = 0;
      expire();
    } else {
      val -= static_cast<uint32_t>(n);
      n = 0;
    }
  }
  reg(STK_VAL) = val;
}

std::optional<uint64_t> Scs::cycles_to_expiry() const {
  const uint32_t ctrl = reg(STK_CTRL);
  if (!(ctrl & ENABLE)) return std::nullopt;
  const uint32_t val = reg(STK_VAL), load = reg(STK_LOAD);
  uint64_t counts = val;
  if (val == 0) {
    if (load == 0) return std::nullopt;
    counts = uint64_t{load} + 1;
  }
  if (ctrl & CLKSOURCE) return counts;
  return counts * 8 - prescale_;
}

}  // namespace vb
