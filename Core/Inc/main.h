/*
 * Program entry module: the board's clock set-up and the common end of a failed set-up.
 */
#ifndef MAIN_H
#define MAIN_H

#include "stm32f1xx_hal.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Switches the core to 72 MHz: the 8 MHz crystal through the PLL (x 9), AHB /1 (72 MHz),
 * APB1 /2 (36 MHz), APB2 /1 (72 MHz), two flash wait states; the tick stays at 1 ms. Ends in
 * Error_Handler when the crystal, the PLL or the switch does not come. */
void SystemClock_Config(void);

/* The end of a failed set-up: masks every interrupt (the tick stops with them) and stays
 * here for ever; only a reset leaves it. */
void Error_Handler(void);

#ifdef __cplusplus
}
#endif

#endif /* MAIN_H */
