// What the emulated core sees of the rest of the chip: the memory-mapped peripherals (every
// address outside flash and SRAM) and the exception requests they raise. The core owns the
// clock; the bus catches up with it.
//
// The emulator holds no peripheral logic: an implementation forwards to the board models
// (see board_bus.h). Tests may implement it with a small fake.
#pragma once

#include <cstdint>
#include <optional>

namespace pelkin::emu {

// An exception waiting to be taken.
struct PendingException {
  unsigned number = 0;     // exception number: 15 SysTick, 14 PendSV, 16 + n for IRQ n
  unsigned priority = 0;   // its group (pre-emption) priority, 0 most urgent; the part of the
                           // priority byte above the sub-priority bits
};

class SystemBus {
 public:
  virtual ~SystemBus() = default;

  // The core's clock has reached `cycle` (never decreases): peripherals catch up, and timers
  // that expire on the way set their pending flags.
  virtual void advance_to(uint64_t cycle) = 0;

  // A load or store of `size` bytes (1, 2 or 4) at peripheral address `addr`, made by the
  // running program at the cycle last given to advance_to.
  virtual uint32_t read(uint32_t addr, unsigned size) = 0;
  virtual void write(uint32_t addr, uint32_t value, unsigned size) = 0;

  // A read for a debugger or a test: no side effect (no flag cleared, no FIFO popped). Nothing
  // for an address that no model answers.
  virtual std::optional<uint32_t> peek(uint32_t addr) = 0;

  // The earliest cycle at which a new exception may become pending without the program
  // touching a register (the next SysTick expiry), or UINT64_MAX when no timer runs.
  virtual uint64_t next_event() = 0;

  // The most urgent exception that is pending now, masking aside; nothing when none is.
  virtual std::optional<PendingException> pending() = 0;

  // The group priority of exception `number` as configured now (same scale as above); the
  // core asks when an instruction raises an exception itself (SVC).
  virtual unsigned group_priority(unsigned number) = 0;

  // The core has taken exception `number` (its pending flag clears, it becomes active) and
  // later returned from it.
  virtual void exception_entered(unsigned number) = 0;
  virtual void exception_returned(unsigned number) = 0;

  // Where the vector table lies (the value of VTOR).
  virtual uint32_t vector_table() = 0;

  // For idle fast-forward. Whether a load of `size` bytes at `addr` changes nothing and gives a
  // value that only a write or an event can change (a GPIO input data register); a count that
  // moves with every change of the peripherals' state other than the passing of time; and the
  // earliest cycle at which anything may happen without the program acting (a timer, a bus bit,
  // a pin edge). The defaults let the core never skip.
  virtual bool pure_read(uint32_t, unsigned) { return false; }

  // A clock that counts the program's register accesses and exceptions instead of its
  // instructions (see CortexM3): the cycles that pass before the program's access at `addr`
  // (the bus has caught up with them already), and those of exception `number` taken whole.
  // The defaults count instructions.
  virtual bool counts_accesses() const { return false; }
  virtual uint64_t charge_access(uint32_t, bool /*write*/) { return 0; }
  virtual uint64_t charge_exception(unsigned) { return 0; }
  // The program starts again from reset.
  virtual void restart() {}
  virtual uint64_t changes() { return 0; }
  virtual uint64_t next_any_event() { return 0; }
};

}  // namespace pelkin::emu
