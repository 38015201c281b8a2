// The board's first platform hook, run at the end of HAL_Init.
#include "main.h"

extern "C" {

void HAL_MspInit(void) {
  __HAL_RCC_AFIO_CLK_ENABLE();
  __HAL_RCC_PWR_CLK_ENABLE();

  // Serial-wire debug only: JTAG off frees PA15, PB3 and PB4, SWDIO/SWCLK stay.
  __HAL_AFIO_REMAP_SWJ_NOJTAG();
}

}  // extern "C"
