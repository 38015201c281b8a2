// Program entry: board set-up, the player, and the main loop that polls the buttons, advances
// the playback and paces the frames.
#include "main.h"

#include "gpio.h"
#include "i2c.h"
#include "menu_interface.h"
#include "oled.h"
#include "vistrel.h"

extern "C" {

PlayerTypeDef player;

void SystemClock_Config(void) {
  // The 8 MHz crystal, undivided, into the PLL at x 9: 72 MHz. The internal RC oscillator is
  // not acted upon (only the HSE is selected) and keeps running.
  RCC_OscInitTypeDef osc = {};
  osc.OscillatorType = RCC_OSCILLATORTYPE_HSE;
  osc.HSEState = RCC_HSE_ON;
  osc.HSEPredivValue = RCC_HSE_PREDIV_DIV1;
  osc.HSIState = RCC_HSI_ON;
  osc.PLL.PLLState = RCC_PLL_ON;
  osc.PLL.PLLSource = RCC_PLLSOURCE_HSE;
  osc.PLL.PLLMUL = RCC_PLL_MUL9;
  if (HAL_RCC_OscConfig(&osc) != HAL_OK) Error_Handler();

  // The core and AHB at 72 MHz, APB1 at 36 MHz (its limit), APB2 at 72 MHz; two flash wait
  // states for a clock above 48 MHz.
  RCC_ClkInitTypeDef clk = {};
  clk.ClockType = RCC_CLOCKTYPE_HCLK | RCC_CLOCKTYPE_SYSCLK | RCC_CLOCKTYPE_PCLK1 |
                  RCC_CLOCKTYPE_PCLK2;
  clk.SYSCLKSource = RCC_SYSCLKSOURCE_PLLCLK;
  clk.AHBCLKDivider = RCC_SYSCLK_DIV1;
  clk.APB1CLKDivider = RCC_HCLK_DIV2;
  clk.APB2CLKDivider = RCC_HCLK_DIV1;
  if (HAL_RCC_ClockConfig(&clk, FLASH_LATENCY_2) != HAL_OK) Error_Handler();
}

void Error_Handler(void) {
  __disable_irq();
  for (;;) {
    __NOP();
  }
}

}  // extern "C"

int main(void) {
  HAL_Init();
  SystemClock_Config();
  MX_GPIO_Init();
  MX_I2C1_Init();
#if defined(PELKIN_OLED_INIT_AT_START) && PELKIN_OLED_INIT_AT_START
  // Build option for real modules, whose panel stays dark after power-up until its controller
  // is set up. Off by default: the firmware then relies on a panel that is already set up.
  oled_init();
#endif
  Menu_Control_Init(&player);
  Example_GFX_IconInit();

  for (;;) {
    Menu_Control_ReadGPIO(&player);
    Menu_Control_Music(&player);
    Example_OLED_GFX_Update(&player);
  }
}
