// The button pins: six inputs pulled up, each pulled to ground by its button.
#include "gpio.h"

extern "C" {

void MX_GPIO_Init(void) {
  GPIO_InitTypeDef pins = {};

  __HAL_RCC_GPIOC_CLK_ENABLE();
  __HAL_RCC_GPIOD_CLK_ENABLE();
  __HAL_RCC_GPIOA_CLK_ENABLE();
  __HAL_RCC_GPIOB_CLK_ENABLE();

  // PA6 theme, PA7 loop.
  pins.Pin = GPIO_PIN_6 | GPIO_PIN_7;
  pins.Mode = GPIO_MODE_INPUT;
  pins.Pull = GPIO_PULLUP;
  HAL_GPIO_Init(GPIOA, &pins);

  // PB0 backward, PB1 play, PB10 forward, PB11 speed.
  pins.Pin = GPIO_PIN_0 | GPIO_PIN_1 | GPIO_PIN_10 | GPIO_PIN_11;
  pins.Mode = GPIO_MODE_INPUT;
  pins.Pull = GPIO_PULLUP;
  HAL_GPIO_Init(GPIOB, &pins);
}

}  // extern "C"
