// A virtual board with the firmware's drivers linked in, for the panel, switch and LED tests.
//
// Two ways to run:
//   - start_up(): the board as the firmware's start-up leaves it (tick at 1 ms, 72 MHz clock
//     tree, button inputs with pull-ups, I2C1 at 400 kHz). The tick interrupt runs, so platform
//     timeouts really wait in virtual time.
//   - pins_only(): button inputs and the port clocks only, with the tick interrupt never armed:
//     the test owns uwTick and sets it to the exact value each pass should see.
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

class DriverBoard {
 public:
  explicit DriverBoard(vb::BoardConfig config = {})
      : board_(quiet(config)), engine_(board_, {&pk_host_attach, &SysTick_Handler}) {}

  vb::Board& board() { return board_; }
  native::Engine& engine() { return engine_; }

  // Runs `fn` on the firmware's stack until it returns; a test failure if it does not within
  // `budget` of virtual time.
  void run(const std::function<void()>& fn, vb::Ticks budget = vb::seconds(5)) {
    const native::RunState state = engine_.call(fn, budget);
    EXPECT_EQ(state, native::RunState::Returned) << "the firmware did not return in time ("
                                               << native::to_string(state) << ")";
  }

  // Start-up in the order of the firmware's main, without the player.
  void start_up() {
    run([] {
      HAL_Init();
      clock_72mhz();
      MX_GPIO_Init();
      MX_I2C1_Init();
    });
  }

  void pins_only() {
    run([] { MX_GPIO_Init(); });
  }

  // Lets `duration` of virtual time pass with the firmware idle, e.g. for the STOP condition
  // that the last transfer asked for to reach the bus after the transfer returned.
  void idle(vb::Ticks duration) {
    engine_.start([] {
      for (;;) __NOP();
    });
    engine_.run_for(duration);
  }

 private:
  static vb::BoardConfig quiet(vb::BoardConfig config) {
    config.log_diagnostics = false;
    return config;
  }

  // The board's clock tree: 8 MHz crystal, PLL x9 to 72 MHz, APB1 at 36 MHz, two wait states.
  static void clock_72mhz() {
    RCC_OscInitTypeDef osc = {};
    osc.OscillatorType = RCC_OSCILLATORTYPE_HSE;
    osc.HSEState = RCC_HSE_ON;
    osc.HSEPredivValue = RCC_HSE_PREDIV_DIV1;
    osc.HSIState = RCC_HSI_ON;
    osc.PLL.PLLState = RCC_PLL_ON;
    osc.PLL.PLLSource = RCC_PLLSOURCE_HSE;
    osc.PLL.PLLMUL = RCC_PLL_MUL9;
    RCC_ClkInitTypeDef clk = {};
    clk.ClockType = RCC_CLOCKTYPE_SYSCLK | RCC_CLOCKTYPE_HCLK | RCC_CLOCKTYPE_PCLK1 |
                    RCC_CLOCKTYPE_PCLK2;
    clk.SYSCLKSource = RCC_SYSCLKSOURCE_PLLCLK;
    clk.AHBCLKDivider = RCC_SYSCLK_DIV1;
    clk.APB1CLKDivider = RCC_HCLK_DIV2;
    clk.APB2CLKDivider = RCC_HCLK_DIV1;
    if (HAL_RCC_OscConfig(&osc) != HAL_OK || HAL_RCC_ClockConfig(&clk, FLASH_LATENCY_2) != HAL_OK) {
      ADD_FAILURE() << "clock set-up failed";
    }
  }

  vb::Board board_;
  native::Engine engine_;
};

}  // namespace pelkin::test
