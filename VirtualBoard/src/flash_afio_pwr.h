// The small blocks: the FLASH interface (wait states and prefetch), AFIO (remaps and the debug
// port configuration) and PWR (stored only).
#pragma once

#include <cstdint>

#include "model.h"

namespace vb {

class FlashInterface : public RegisterBlock {
 public:
  enum Index : size_t { ACR, KEYR, OPTKEYR, SR, CR, AR, OBR, WRPR };
  explicit FlashInterface(BoardCore& board);
  uint32_t latency() const { return reg(ACR) & 7u; }
  // Reports a SYSCLK that the configured wait states cannot serve.
  void check_latency(uint32_t sysclk_hz);

 protected:
  uint32_t filter_write(size_t index, uint32_t old_value, uint32_t written) override;
  void on_write(size_t index, uint32_t old_value, uint32_t written) override;
};

class Afio : public RegisterBlock {
 public:
  enum Index : size_t { EVCR, MAPR, EXTICR1, EXTICR2, EXTICR3, EXTICR4 };
  explicit Afio(BoardCore& board);
  bool i2c1_remapped() const { return reg(MAPR) & (1u << 1); }
  // SWJ_CFG as last written (the register reads 0 there).
  uint32_t swj_cfg() const { return (reg(MAPR) >> 24) & 7u; }

 protected:
  bool clocked() const override;
  void on_write(size_t index, uint32_t old_value, uint32_t written) override;
};

class Pwr : public RegisterBlock {
 public:
  explicit Pwr(BoardCore& board);

 protected:
  bool clocked() const override;
};

}  // namespace vb
