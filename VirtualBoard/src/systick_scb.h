// The core's system control space: SysTick, the NVIC registers (stored; device interrupts are
// not modelled) and the SCB (CPUID, ICSR, VTOR, AIRCR with its key, SHPR priorities, ...).
#pragma once

#include <cstdint>
#include <optional>

#include "model.h"

namespace vb {

struct ScsVars {
  bool pending_ = false;
  uint32_t prescale_ = 0;  // HCLK cycles toward the next HCLK/8 count
  uint32_t irq_enabled_[2] = {0, 0};
  uint32_t irq_pending_[2] = {0, 0};
};

class Scs : public RegisterBlock, private ScsVars {
 public:
  // Registers in the order of the map (offsets from 0xE000E000).
  enum Index : size_t {
    ICTR, ACTLR, STK_CTRL, STK_LOAD, STK_VAL, STK_CALIB,
    ISER0, ISER1, ICER0, ICER1, ISPR0, ISPR1, ICPR0, ICPR1, IABR0, IABR1,
    IPR0, IPR10 = IPR0 + 10,
    CPUID, ICSR, VTOR, AIRCR, SCR, CCR, SHPR1, SHPR2, SHPR3, SHCSR, CFSR, HFSR, MMFAR, BFAR, STIR,
  };

  explicit Scs(BoardCore& board);

  // SysTick counts HCLK (CLKSOURCE = 1) or HCLK / 8.
  void count(uint64_t hclk_cycles);
  bool systick_pending() const { return pending_; }
  void set_systick_pending(bool on) { pending_ = on; }
  bool systick_armed() const;
  std::optional<uint64_t> cycles_to_expiry() const;
  uint8_t systick_priority() const;
  uint32_t prigroup() const;
  uint32_t vtor() const;

  using State = ModelState<ScsVars>;
  State save() const { return {values(), *this}; }
  void restore(const State& s) {
    set_values(s.regs);
    static_cast<ScsVars&>(*this) = s.vars;
  }

 protected:
  uint32_t filter_write(size_t index, uint32_t old_value, uint32_t written) override;
  void on_write(size_t index, uint32_t old_value, uint32_t written) override;
  uint32_t on_read(size_t index, uint32_t value, bool side_effects) override;
  void on_reset() override;

 private:
  void expire();

};

}  // namespace vb
