#include "platform_board.h"

// The board modules end a failed set-up in the program's Error_Handler, which lives with main;
// here reaching it is a test failure, and it halts like the real one.
extern "C" void Error_Handler(void) {
  ADD_FAILURE() << "Error_Handler reached";
  __disable_irq();
  for (;;) {
    __NOP();
  }
}

namespace pelkin::test {

namespace {

vb::BoardConfig quiet(vb::BoardConfig config) {
  config.log_diagnostics = false;
  return config;
}

}  // namespace

PlatformBoard::PlatformBoard(vb::BoardConfig config)
    : board_(quiet(config)), engine_(board_, {&pk_host_attach, &SysTick_Handler}) {}

void PlatformBoard::run(const std::function<void()>& fn, vb::Ticks budget) {
  const native::RunState state = engine_.call(fn, budget);
  EXPECT_EQ(state, native::RunState::Returned)
      << "the firmware did not return in time (" << native::to_string(state) << ")";
}

void PlatformBoard::tick_and_clock() {
  run([] {
    ASSERT_EQ(HAL_Init(), HAL_OK);
    ASSERT_EQ(clock_72mhz(), HAL_OK);
  });
}

void PlatformBoard::start_up() {
  tick_and_clock();
  run([] {
    MX_GPIO_Init();
    MX_I2C1_Init();
  });
}

uint32_t PlatformBoard::pin_config(uint32_t port_base, uint32_t pin) const {
  const uint32_t cr = reg(port_base + (pin < 8 ? addr::CRL : addr::CRH));
  return (cr >> (4 * (pin % 8))) & 0xFu;
}

HAL_StatusTypeDef clock_72mhz() {
  RCC_OscInitTypeDef osc = {};
  osc.OscillatorType = RCC_OSCILLATORTYPE_HSE;
  osc.HSEState = RCC_HSE_ON;
  osc.HSEPredivValue = RCC_HSE_PREDIV_DIV1;
  osc.HSIState = RCC_HSI_ON;
  osc.PLL.PLLState = RCC_PLL_ON;
  osc.PLL.PLLSource = RCC_PLLSOURCE_HSE;
  osc.PLL.PLLMUL = RCC_PLL_MUL9;
  const HAL_StatusTypeDef status = HAL_RCC_OscConfig(&osc);
  if (status != HAL_OK) return status;
  RCC_ClkInitTypeDef clk = {};
  clk.ClockType =
      RCC_CLOCKTYPE_SYSCLK | RCC_CLOCKTYPE_HCLK | RCC_CLOCKTYPE_PCLK1 | RCC_CLOCKTYPE_PCLK2;
  clk.SYSCLKSource = RCC_SYSCLKSOURCE_PLLCLK;
  clk.AHBCLKDivider = RCC_SYSCLK_DIV1;
  clk.APB1CLKDivider = RCC_HCLK_DIV2;
  clk.APB2CLKDivider = RCC_HCLK_DIV1;
  return HAL_RCC_ClockConfig(&clk, FLASH_LATENCY_2);
}

}  // namespace pelkin::test
