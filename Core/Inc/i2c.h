/*
 * The I2C bus to the panel: I2C1 on PB6 (SCL) and PB7 (SDA), a 400 kHz master.
 */
#ifndef I2C_H
#define I2C_H

#include "main.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The one I2C handle of the system; every transfer to the panel goes through it. */
extern I2C_HandleTypeDef hi2c1;

/* Fills hi2c1 (I2C1, 400 kHz fast mode with Tlow:Thigh 2:1, own address 0, 7-bit addressing,
 * no dual address, no general call, clock stretching allowed) and initialises the bus; ends in
 * Error_Handler when that fails. */
void MX_I2C1_Init(void);

/* Platform hooks for hi2c1 (any other peripheral: nothing). Init: port B clock, PB6/PB7
 * alternate-function open-drain at high speed without pull, then the I2C1 clock. DeInit: the
 * I2C1 clock off, then PB6 and PB7 back to their reset state; the port B clock stays on. */
void HAL_I2C_MspInit(I2C_HandleTypeDef* i2cHandle);
void HAL_I2C_MspDeInit(I2C_HandleTypeDef* i2cHandle);

#ifdef __cplusplus
}
#endif

#endif /* I2C_H */
