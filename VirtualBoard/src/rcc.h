// RCC: oscillators with modelled start-up times, the PLL, the system-clock switch, the bus
// prescalers, and the peripheral clock-enable and reset bits that gate the other models.
#pragma once

#include <cstdint>

#include "model.h"
#include "vb/time.h"

namespace vb {

inline constexpr Ticks kNever = ~Ticks{0};

struct RccVars {
  Ticks hse_ready_at_ = kNever;
  Ticks pll_ready_at_ = kNever;
  uint32_t sysclk_ = 8'000'000;
  uint32_t hclk_ = 8'000'000;
  uint32_t pclk1_ = 8'000'000;
  uint32_t pclk2_ = 8'000'000;
};

class Rcc : public RegisterBlock, private RccVars {
 public:
  enum Index : size_t { CR, CFGR, CIR, APB2RSTR, APB1RSTR, AHBENR, APB2ENR, APB1ENR, BDCR, CSR };

  // Bits the rest of the board asks about.
  static constexpr uint32_t APB2_AFIOEN = 1u << 0;
  static constexpr uint32_t APB2_IOPAEN = 1u << 2;  // IOPBEN..IOPEEN follow
  static constexpr uint32_t APB1_I2C1EN = 1u << 21;
  static constexpr uint32_t APB1_PWREN = 1u << 28;

  explicit Rcc(BoardCore& board);

  uint32_t sysclk() const { return sysclk_; }
  uint32_t hclk() const { return hclk_; }
  uint32_t pclk1() const { return pclk1_; }
  uint32_t pclk2() const { return pclk2_; }
  bool apb2_enabled(uint32_t bit) const { return (reg(APB2ENR) & bit) != 0; }
  bool apb1_enabled(uint32_t bit) const { return (reg(APB1ENR) & bit) != 0; }

  Ticks next_event() const { return hse_ready_at_ < pll_ready_at_ ? hse_ready_at_ : pll_ready_at_; }
  void on_event(Ticks t);

  using State = ModelState<RccVars>;
  State save() const { return {values(), *this}; }
  void restore(const State& s) {
    set_values(s.regs);
    static_cast<RccVars&>(*this) = s.vars;
  }

 protected:
  uint32_t filter_write(size_t index, uint32_t old_value, uint32_t written) override;
  void on_write(size_t index, uint32_t old_value, uint32_t written) override;
  void on_reset() override;

 private:
  enum class Source : uint32_t { HSI = 0, HSE = 1, PLL = 2 };

  bool ready(Source s) const;
  bool feeds_sysclk(Source s) const;  // directly, or through the PLL when the PLL is SYSCLK
  void schedule_pll(Ticks from);
  void try_switch();
  void update_clocks();
  void reset_lines(size_t index, uint32_t old_value);

};

}  // namespace vb
