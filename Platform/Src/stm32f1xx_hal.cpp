// Platform start-up and the millisecond tick.
#include "stm32f1xx_hal.h"

extern "C" {

volatile uint32_t uwTick;
uint32_t uwTickPrio = 1u << __NVIC_PRIO_BITS;  // not set yet: outside the 16 levels
HAL_TickFreqTypeDef uwTickFreq = HAL_TICK_FREQ_DEFAULT;

HAL_StatusTypeDef HAL_Init(void) {
  // The prefetch buffer can only be switched while SYSCLK is below 24 MHz, as it is here, on
  // the reset clock; two wait states at 72 MHz need it.
  FLASH->ACR |= FLASH_ACR_PRFTBE;

  HAL_NVIC_SetPriorityGrouping(NVIC_PRIORITYGROUP_4);

  if (HAL_InitTick(TICK_INT_PRIORITY) != HAL_OK) return HAL_ERROR;

  HAL_MspInit();
  return HAL_OK;
}

HAL_StatusTypeDef HAL_InitTick(uint32_t TickPriority) {
  if (TickPriority >= (1u << __NVIC_PRIO_BITS)) return HAL_ERROR;
  const uint32_t ms_per_tick = static_cast<uint32_t>(uwTickFreq);
  if (ms_per_tick == 0u || ms_per_tick > 1000u) return HAL_ERROR;
  const uint32_t clocks_per_tick = SystemCoreClock / (1000u / ms_per_tick);
  if (clocks_per_tick == 0u || clocks_per_tick - 1u > STK_LOAD_RELOAD) return HAL_ERROR;
  HAL_NVIC_SetPriority(SysTick_IRQn, TickPriority, 0u);
  (void)HAL_SYSTICK_Config(clocks_per_tick);
  uwTickPrio = TickPriority;
  return HAL_OK;
}

void HAL_IncTick(void) {
  // Only the tick interrupt writes uwTick; a plain load and store is enough.
  uwTick = uwTick + static_cast<uint32_t>(uwTickFreq);
}

uint32_t HAL_GetTick(void) { return uwTick; }

}  // extern "C"
