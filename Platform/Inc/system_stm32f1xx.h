/*
 * Core clock variable and the earliest start-up hook.
 *
 * SystemCoreClock holds the core clock (HCLK) in Hz: 8000000 from reset (the internal RC
 * oscillator), updated by HAL_RCC_ClockConfig whenever it switches the clock tree. The tick
 * and the I2C timing are derived from it.
 *
 * SystemInit is the board's: the start-up code calls it before the C library initialises
 * static data, so it must not rely on any static variable.
 */
#ifndef SYSTEM_STM32F1XX_H
#define SYSTEM_STM32F1XX_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

extern uint32_t SystemCoreClock;

void SystemInit(void);

#ifdef __cplusplus
}
#endif

#endif /* SYSTEM_STM32F1XX_H */
