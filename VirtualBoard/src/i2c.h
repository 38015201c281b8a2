// I2C1 as a master transmitter: START and SB, the address byte and ADDR (or AF on a NACK), data
// bytes with TxE and BTF, STOP, BUSY from the lines, with every step timed in SCL periods from
// CCR at the PCLK1 that RCC provides. Also the analog-filter BUSY lock-up of the errata.
#pragma once

#include <cstdint>

#include "model.h"
#include "rcc.h"

namespace vb {

struct I2c1Vars {
  enum class Step : uint8_t { None, Start, Address, Data, Stop };

  Step step_ = Step::None;
  Ticks step_begin_ = 0;
  Ticks step_end_ = 0;
  Ticks period_ = 180;
  uint8_t shift_ = 0;
  bool msl_ = false;            // SR2.MSL
  bool tra_ = false;            // SR2.TRA
  bool connected_ = false;      // the transaction reaches the bus wires
  bool dr_full_ = false;        // DR holds a byte the shift register has not taken yet
  bool start_req_ = false;      // repeated START asked for during a byte
  bool stop_req_ = false;       // STOP asked for during a byte or a START
  bool waiting_start_ = false;  // START asked for while the bus was busy
  bool disable_after_stop_ = false;  // PE cleared while a STOP was under way
  uint32_t sr1_seen_ = 0;       // SB/ADDR/BTF as the last read of SR1 saw them
  uint64_t timing_key_ = 0;     // CCR, CR2 and PCLK1 last checked against the rules
  // Errata lock-up of the analog filter and what the filter has seen since.
  bool lockup_ = false;
  uint8_t filter_seen_ = 0;
};

class I2c1 : public RegisterBlock, private I2c1Vars {
 public:
  enum Index : size_t { CR1, CR2, OAR1, OAR2, DR, SR1, SR2, CCR, TRISE };

  explicit I2c1(BoardCore& board);

  Ticks next_event() const { return step_ == Step::None ? kNever : step_end_; }
  void on_event(Ticks t);
  // The lines or the pin configuration changed: a START waiting for a free bus may go out, and
  // the analog filter may see the levels that undo its lock-up.
  void lines_changed();

  void lock_busy();
  bool busy_locked() const { return lockup_; }
  void clear_lockup() { lockup_ = false; }
  bool master() const { return msl_; }

  using State = ModelState<I2c1Vars>;
  State save() const { return {values(), *this}; }
  void restore(const State& s) {
    set_values(s.regs);
    static_cast<I2c1Vars&>(*this) = s.vars;
  }

 protected:
  bool clocked() const override;
  uint32_t filter_write(size_t index, uint32_t old_value, uint32_t written) override;
  void on_write(size_t index, uint32_t old_value, uint32_t written) override;
  uint32_t on_read(size_t index, uint32_t value, bool side_effects) override;
  void on_reset() override;

 private:
  // Side effects, by event.
  void on_cr1(uint32_t old_value);
  void on_dr_write(uint8_t byte);
  void on_addr_cleared();
  void disable();
  void request_start();
  void request_stop();
  void begin_start(Ticks t, bool repeated);
  void begin_byte(Step kind, uint8_t byte, Ticks t);
  void begin_stop(Ticks t);
  void finish_start(Ticks t);
  void finish_address(Ticks t);
  void finish_data(Ticks t);
  void finish_stop(Ticks t);
  void after_byte(Ticks t);
  void abort_transfer(Ticks t);
  void try_waiting_start(Ticks t);

  bool lines_high() const;
  bool busy() const;
  bool pins_reach_bus();
  Ticks scl_period();
  void set_sr1(uint32_t bits, bool on);
  bool sr1(uint32_t bits) const { return (reg(SR1) & bits) != 0; }

};

}  // namespace vb
