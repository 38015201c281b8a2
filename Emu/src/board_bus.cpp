/*
 * Connects the emulated core to the board models. The core's cycle count reaches the board as the
 * difference from the last cycle given. Timer events become absolute core cycles. SysTick is the
 * only pending exception reported, and its group priority comes from the board's priority bytes
 * and PRIGROUP. With charging on, the meter's costs for register accesses and exceptions move the
 * clock through Clock.
 */
#include "emu/board_bus.h"

#include <algorithm>

namespace pelkin::emu {
namespace {

constexpr unsigned kSysTick = 15;
constexpr uint32_t kShpr1 = vb::map::kScbShpr1;
constexpr uint32_t kNvicIpr = vb::map::kNvicIpr;

}  // namespace

void BoardBus::advance_to(uint64_t cycle) {
  // A cycle at or below the last one given moves nothing, so the board only advances by a positive
  // difference.
  if (cycle > given_) {
    board_.advance(cycle - given_);
    given_ = cycle;
  }
}

uint64_t BoardBus::next_event() {
  const auto cycles = board_.cycles_to_next_systick();
  return cycles ? given_ + *cycles : UINT64_MAX;
}

uint64_t BoardBus::next_any_event() {
  uint64_t next = next_event();
  const vb::Ticks t = board_.next_event();
  // cycles_until counts from the present, so adding given_ makes the result absolute like
  // next_event's.
  if (t != vb::Board::kNoEvent) next = std::min(next, given_ + board_.cycles_until(t));
  return next;
}

uint64_t BoardBus::charge_access(uint32_t addr, bool write) {
  if (!charges_) return 0;
  const uint64_t before = given_;
  Clock clock(*this);
  if (write) {
    meter_.before_write(addr, clock);
  } else {
    meter_.before_read(addr, clock);
  }
  // The cost is how far the meter moved given_ through the Clock.
  return given_ - before;
}

uint64_t BoardBus::charge_exception(unsigned number) {
  if (!charges_) return 0;
  const uint64_t cycles = meter_.exception(number == kSysTick);
  Clock(*this).advance(cycles);
  return cycles;
}

unsigned BoardBus::group_of(uint8_t priority_byte) const {
  // AIRCR.PRIGROUP = p splits the priority byte after bit p: bits [7:p+1] are the group
  // (pre-emption) priority, the rest the sub-priority, which never decides pre-emption.
  return priority_byte >> (board_.prigroup() + 1);
}

std::optional<PendingException> BoardBus::pending() {
  if (!board_.systick_pending()) return std::nullopt;
  return PendingException{kSysTick, group_of(board_.systick_priority())};
}

unsigned BoardBus::group_priority(unsigned number) {
  uint32_t byte_addr;
  if (number >= 16) {
    byte_addr = kNvicIpr + (number - 16);
  } else if (number >= 4) {
    byte_addr = kShpr1 + (number - 4);
  } else {
    return 0;  // reset, NMI and HardFault have fixed priorities above every configurable one
  }
  // For SysTick (15), the byte is at kShpr1 + 11: the word at kShpr1 + 8 is read and shifted right
  // by 24.
  const uint32_t word = board_.peek(byte_addr & ~3u);
  return group_of(static_cast<uint8_t>(word >> (8 * (byte_addr & 3))));
}

void BoardBus::exception_entered(unsigned number) {
  if (number == kSysTick) board_.acknowledge_systick();
}

}  // namespace pelkin::emu
