// A GPIO port (A to E): configuration, output latch, set/reset, lock, and the input data register
// that reads each pin's level as its configuration, its output and the outside world make it.
#pragma once

#include <array>
#include <cstdint>

#include "model.h"
#include "vb/buttons.h"

namespace vb {

struct GpioVars {
  std::array<PinDrive, 16> external_{};
  uint16_t external_pullup_ = 0;
  // Lock: the key sequence (write 1, write 0, write 1, read 0, read 1) and the locked pins.
  int lock_step_ = 0;
  uint32_t lock_mask_ = 0;
  bool locked_ = false;
  int reads_after_lock_ = 0;
  // IDR is read far more often than anything changes it.
  mutable uint16_t levels_ = 0;
  mutable bool levels_stale_ = true;
};

class GpioPort : public RegisterBlock, private GpioVars {
 public:
  enum Index : size_t { CRL, CRH, IDR, ODR, BSRR, BRR, LCKR };

  GpioPort(BoardCore& board, int port);  // port 0 = A

  // The pin's 4-bit configuration (CNF[1:0] MODE[1:0]).
  uint32_t config(int pin) const {
    return ((pin < 8 ? reg(CRL) : reg(CRH)) >> (4 * (pin & 7))) & 0xFu;
  }
  bool odr(int pin) const { return (reg(ODR) >> pin) & 1u; }
  // The level of the pad, as IDR reads it.
  bool level(int pin) const { return (levels() >> pin) & 1u; }
  uint16_t levels() const {
    if (levels_stale_) {
      levels_ = compute_levels();
      levels_stale_ = false;
    }
    return levels_;
  }

  // The outside world: a strong drive (a button to ground, a device holding a bus line) and an
  // external pull-up (the bus resistors).
  void set_external(int pin, PinDrive drive);
  PinDrive external(int pin) const { return external_[static_cast<size_t>(pin)]; }
  void set_external_pullups(uint16_t pins);

  using State = ModelState<GpioVars>;
  State save() const { return {values(), *this}; }
  void restore(const State& s) {
    set_values(s.regs);
    static_cast<GpioVars&>(*this) = s.vars;
  }

 protected:
  bool clocked() const override;
  uint32_t filter_write(size_t index, uint32_t old_value, uint32_t written) override;
  void on_write(size_t index, uint32_t old_value, uint32_t written) override;
  uint32_t on_read(size_t index, uint32_t value, bool side_effects) override;
  void on_reset() override;

 private:
  void changed();
  bool compute_level(int pin) const;
  uint16_t compute_levels() const;
  void check_config(size_t index, uint32_t value);

  int port_;
  char name_[6];
};

}  // namespace vb
