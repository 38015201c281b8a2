/*
 * The platform API that the firmware calls: start-up, the millisecond tick, clocks, pins and
 * the I2C master. Written from the STM32F1 reference manual (RM0008) and the Cortex-M3
 * programming manual (PM0056); register level, the same source on the chip and on the PC.
 */
#ifndef STM32F1XX_HAL_H
#define STM32F1XX_HAL_H

#include "stm32f1xx_hal_def.h"
#include "stm32f1xx_hal_cortex.h"
#include "stm32f1xx_hal_gpio.h"
#include "stm32f1xx_hal_i2c.h"
#include "stm32f1xx_hal_rcc.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Tick period, in milliseconds per tick: the amount HAL_IncTick adds to uwTick. Kept in one
 * byte, as on the chip's compiler. */
typedef enum __attribute__((__packed__)) {
  HAL_TICK_FREQ_10HZ = 100,
  HAL_TICK_FREQ_100HZ = 10,
  HAL_TICK_FREQ_1KHZ = 1,
  HAL_TICK_FREQ_DEFAULT = HAL_TICK_FREQ_1KHZ
} HAL_TickFreqTypeDef;

/* Priority of the tick interrupt that HAL_Init sets: the lowest of the 16 levels. */
#define TICK_INT_PRIORITY 15u

/* Millisecond counter: 0 at start, incremented by HAL_IncTick in the tick interrupt, wraps
 * after 2^32 ms. Read in single 32-bit loads. */
extern volatile uint32_t uwTick;
/* Priority of the tick interrupt; 16 (outside 0 to 15) until HAL_Init sets it. */
extern uint32_t uwTickPrio;
/* Tick period (HAL_TICK_FREQ_1KHZ). */
extern HAL_TickFreqTypeDef uwTickFreq;

/* Platform start-up, first call of main: enables the flash prefetch buffer, sets priority
 * grouping 4 (four bits of pre-emption priority), starts the tick at 1 ms from the present
 * core clock with priority 15, then runs the board's HAL_MspInit.
 * HAL_OK: done. HAL_ERROR: the tick could not be started (HAL_MspInit not run). */
HAL_StatusTypeDef HAL_Init(void);

/* (Re)starts SysTick with a period of one tick at SystemCoreClock and gives its interrupt
 * TickPriority; uwTickPrio takes the new priority.
 * HAL_OK: done. HAL_ERROR: TickPriority above 15 or no period that fits; nothing changed. */
HAL_StatusTypeDef HAL_InitTick(uint32_t TickPriority);

/* Tick interrupt work: adds uwTickFreq to uwTick. */
void HAL_IncTick(void);

/* The millisecond counter uwTick. */
uint32_t HAL_GetTick(void);

/* Board hook run at the end of HAL_Init: clocks and remaps the board needs first. */
void HAL_MspInit(void);

#ifdef __cplusplus
}
#endif

#endif /* STM32F1XX_HAL_H */
