/*
 * The button pins of the board.
 */
#ifndef GPIO_H
#define GPIO_H

#include "main.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Starts the clocks of ports C, D, A and B (in that order) and makes the six button pins
 * inputs with pull-ups: PA6 (theme), PA7 (loop), PB0 (backward), PB1 (play), PB10 (forward)
 * and PB11 (speed). A released button reads 1, a pressed one 0. */
void MX_GPIO_Init(void);

#ifdef __cplusplus
}
#endif

#endif /* GPIO_H */
