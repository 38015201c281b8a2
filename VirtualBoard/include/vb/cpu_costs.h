// What the firmware's own work costs in core cycles, charged where every CPU that runs it sees
// the same thing: its register accesses, its NOPs and its SysTick exceptions.
//
// The firmware built for the PC has nothing else to charge by. The emulator, which could count
// the chip image's instructions instead, charges the same figures by default, so that both
// engines reach every register access at the same cycle: the same button levels, tick counts
// and bus bytes at every read, whatever the script. The figures stand for the chip image's
// work between those points, measured on it (chip_costs()).
#pragma once

#include <cstdint>

#include "vb/time.h"

namespace vb {

struct CostModel {
  // A register access: the load or store and the few instructions around it.
  uint32_t register_access = 8;
  uint32_t nop = 1;
  uint32_t exception_entry = 12;   // stacking and vector fetch (Cortex-M3)
  uint32_t exception_return = 12;  // unstacking
  // Added to a read of a GPIO input data register when the last such read was of another port:
  // the work of the main loop between its button polls (a pass of the idle loop on the chip,
  // shared among the changes of port in it). Reads of one port in a row cost only their access:
  // the read that confirms a press follows the first read of its port by a few instructions on
  // the chip, and the time between the two is the window in which a release is lost.
  uint32_t input_read = 0;
  // Added to each SysTick exception: the handler's own instructions.
  uint32_t tick = 0;
  // Added before the first register access after a start: the start-up code that runs before
  // main on the chip (copying .data, clearing .bss), at the clock of the moment.
  uint32_t startup = 0;
  // Added before the first I2C1 status read (SR2) after the bus was left alone for
  // `frame_gap`: the drawing of a frame, which the chip does before it sends one.
  uint32_t frame = 0;
  Ticks frame_gap = ms(1);
};

// The chip image's figures, as the emulator counts its instructions (bench/emu_bench,
// BM_FirmwareCosts; checked against the image by a test).
CostModel chip_costs();

// Where a meter charges its cycles: the clock of the engine that runs the firmware.
class CycleClock {
 public:
  virtual Ticks now() const = 0;
  // `cycles` pass at once: a short charge, never cut.
  virtual void advance(uint64_t cycles) = 0;
  // `cycles` of the firmware's work pass; an engine may cut them at the end of its run and let
  // the rest pass in the next.
  virtual void spend(uint64_t cycles) = 0;

 protected:
  ~CycleClock() = default;
};

// Charges a CostModel as the firmware runs. Both engines call it at the same points, in the
// same order, so they charge the same cycles.
class CostMeter {
 public:
  explicit CostMeter(const CostModel& model = {}) : model_(model) {}
  const CostModel& model() const { return model_; }

  // The firmware starts (again) from its entry: the start-up work is charged at its first
  // register access, and the port last polled is forgotten.
  void restart();

  // Before the firmware's load from, or store to, the register at `addr`.
  void before_read(uint32_t addr, CycleClock& clock);
  void before_write(uint32_t addr, CycleClock& clock);

  // An exception taken: its entry, handler and return, all at once (the handler touches no
  // register, so nothing can tell when within them the cycles passed). Only SysTick's handler
  // has a figure of its own.
  uint64_t exception(bool systick) const {
    return uint64_t{model_.exception_entry} + model_.exception_return + (systick ? model_.tick : 0);
  }

 private:
  void begin(CycleClock& clock);

  CostModel model_;
  bool started_ = false;
  uint32_t last_input_port_ = 0;
  Ticks last_i2c_access_ = 0;
};

}  // namespace vb
