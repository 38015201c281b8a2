// A virtual board with the platform layer and the board modules linked into the test, run by
// the native runner in virtual time.
#pragma once

#include <cstdint>
#include <functional>

#include <gtest/gtest.h>

#include "gpio.h"
#include "native/engine.h"
#include "i2c.h"
#include "stm32f1xx_hal.h"
#include "stm32f1xx_it.h"
#include "vb/board.h"

namespace pelkin::test {

class PlatformBoard {
 public:
  explicit PlatformBoard(vb::BoardConfig config = {});

  vb::Board& board() { return board_; }
  native::Engine& engine() { return engine_; }

  // Runs `fn` on the firmware's stack with the tick interrupt live; a test failure when it
  // does not return within `budget` of virtual time.
  void run(const std::function<void()>& fn, vb::Ticks budget = vb::seconds(1));

  // The tick at 1 ms (HAL_Init); the 72 MHz clock tree (same records as the firmware's).
  void tick_and_clock();
  // tick_and_clock, then the button pins (MX_GPIO_Init) and the bus (MX_I2C1_Init).
  void start_up();

  // A register as a read would see it, without side effects.
  uint32_t reg(uint32_t addr) const { return board_.peek(addr); }
  // The 4-bit CNF/MODE field of a pin, as CRL/CRH hold it.
  uint32_t pin_config(uint32_t port_base, uint32_t pin) const;

  double now_ms() const { return vb::to_ms(board_.now()); }

 private:
  vb::Board board_;
  native::Engine engine_;
};

// The 72 MHz clock tree as the firmware sets it up; HAL_OK when both calls succeed.
HAL_StatusTypeDef clock_72mhz();

// Chip addresses of registers the tests look at.
namespace addr {
constexpr uint32_t kGpioA = 0x40010800u, kGpioB = 0x40010C00u, kGpioC = 0x40011000u;
constexpr uint32_t CRL = 0x00, CRH = 0x04, IDR = 0x08, ODR = 0x0C;
constexpr uint32_t kRccCR = 0x40021000u, kRccCFGR = 0x40021004u, kRccAPB2ENR = 0x40021018u,
                   kRccAPB1ENR = 0x4002101Cu;
constexpr uint32_t kFlashACR = 0x40022000u;
constexpr uint32_t kI2c1 = 0x40005400u;
constexpr uint32_t I2C_CR1 = 0x00, I2C_CR2 = 0x04, I2C_OAR1 = 0x08, I2C_CCR = 0x1C,
                   I2C_TRISE = 0x20;
constexpr uint32_t kStkCTRL = 0xE000E010u, kStkLOAD = 0xE000E014u;
constexpr uint32_t kScbAIRCR = 0xE000ED0Cu, kScbSHPR3 = 0xE000ED20u;
}  // namespace addr

}  // namespace pelkin::test
