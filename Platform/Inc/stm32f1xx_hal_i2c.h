/*
 * I2C master on the I2C1 peripheral: set-up and blocking, polled memory writes.
 *
 * A handle record owns one peripheral. Its caller fills Instance and Init; the rest belongs to
 * this layer. A zero-filled handle is in HAL_I2C_STATE_RESET, so the first HAL_I2C_Init of a
 * static handle runs the board's HAL_I2C_MspInit (pins and clocks) first.
 */
#ifndef STM32F1XX_HAL_I2C_H
#define STM32F1XX_HAL_I2C_H

#include "stm32f1xx_hal_def.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Bus settings. */
typedef struct {
  uint32_t ClockSpeed;      /* SCL frequency in Hz: up to 100000 standard mode, up to 400000 fast */
  uint32_t DutyCycle;       /* fast mode Tlow:Thigh, I2C_DUTYCYCLE_2 or I2C_DUTYCYCLE_16_9 */
  uint32_t OwnAddress1;     /* own address (7-bit addresses shifted left by one) */
  uint32_t AddressingMode;  /* I2C_ADDRESSINGMODE_7BIT or _10BIT (own address) */
  uint32_t DualAddressMode; /* I2C_DUALADDRESS_DISABLE or _ENABLE */
  uint32_t OwnAddress2;     /* second own address in dual mode (shifted left by one) */
  uint32_t GeneralCallMode; /* I2C_GENERALCALL_DISABLE or _ENABLE */
  uint32_t NoStretchMode;   /* I2C_NOSTRETCH_DISABLE or _ENABLE */
} I2C_InitTypeDef;

/* Handle states. */
typedef enum {
  HAL_I2C_STATE_RESET = 0,   /* not initialised: the next HAL_I2C_Init runs HAL_I2C_MspInit */
  HAL_I2C_STATE_READY = 1,   /* initialised and free */
  HAL_I2C_STATE_BUSY = 2,    /* being initialised or de-initialised */
  HAL_I2C_STATE_BUSY_TX = 3  /* a transmission is running */
} HAL_I2C_StateTypeDef;

/* What the running operation is. */
typedef enum {
  HAL_I2C_MODE_NONE = 0,
  HAL_I2C_MODE_MASTER = 1,
  HAL_I2C_MODE_MEM = 2
} HAL_I2C_ModeTypeDef;

/* ErrorCode bits: why the last operation failed. */
#define HAL_I2C_ERROR_NONE 0x00u
#define HAL_I2C_ERROR_BERR 0x01u    /* bus error: misplaced START or STOP */
#define HAL_I2C_ERROR_ARLO 0x02u    /* arbitration lost */
#define HAL_I2C_ERROR_AF 0x04u      /* no acknowledge */
#define HAL_I2C_ERROR_OVR 0x08u     /* overrun/underrun */
#define HAL_I2C_ERROR_TIMEOUT 0x20u /* a step or the free bus did not come in time */
#define HAL_I2C_ERROR_PARAM 0x40u   /* refused argument */

typedef struct {
  I2C_TypeDef* Instance;         /* register block: I2C1 */
  I2C_InitTypeDef Init;          /* bus settings */
  uint8_t* pBuffPtr;             /* next byte of the running transfer */
  uint16_t XferSize;             /* bytes of the running transfer */
  uint16_t XferCount;            /* bytes still to send */
  HAL_LockTypeDef Lock;          /* held for the duration of an operation */
  HAL_I2C_StateTypeDef State;    /* HAL_I2C_STATE_* */
  HAL_I2C_ModeTypeDef Mode;      /* HAL_I2C_MODE_* */
  uint32_t ErrorCode;            /* HAL_I2C_ERROR_* bits of the last operation */
} I2C_HandleTypeDef;

#define I2C_DUTYCYCLE_2 0x0u                /* Tlow:Thigh = 2:1 */
#define I2C_DUTYCYCLE_16_9 I2C_CCR_DUTY     /* Tlow:Thigh = 16:9 */

/* Addressing modes are OAR1 values; both carry bit 14, which must always be written as 1. */
#define I2C_ADDRESSINGMODE_7BIT I2C_OAR1_BIT14
#define I2C_ADDRESSINGMODE_10BIT (I2C_OAR1_ADDMODE | I2C_OAR1_BIT14)

#define I2C_DUALADDRESS_DISABLE 0x0u
#define I2C_DUALADDRESS_ENABLE I2C_OAR2_ENDUAL

#define I2C_GENERALCALL_DISABLE 0x0u
#define I2C_GENERALCALL_ENABLE I2C_CR1_ENGC

#define I2C_NOSTRETCH_DISABLE 0x0u
#define I2C_NOSTRETCH_ENABLE I2C_CR1_NOSTRETCH

/* Size of the memory address that follows the device address. */
#define I2C_MEMADD_SIZE_8BIT 0x1u
#define I2C_MEMADD_SIZE_16BIT 0x2u

/* Longest wait for a busy bus to become free at the start of a transfer, in ms. */
#define I2C_TIMEOUT_BUSY_FLAG 25u

/* Board hooks, called by HAL_I2C_Init (in the reset state) and HAL_I2C_DeInit: pins and clocks
 * of the handle's peripheral. The board defines them. */
void HAL_I2C_MspInit(I2C_HandleTypeDef* hi2c);
void HAL_I2C_MspDeInit(I2C_HandleTypeDef* hi2c);

/* Sets the peripheral up as a master from hi2c->Init and PCLK1. In the reset state it first
 * runs HAL_I2C_MspInit. A bus found busy (a device holding SDA low, or input filters stuck
 * after a glitch) is recovered on the way: the pins are taken over as open-drain outputs,
 * SCL is clocked until SDA is released (at most nine pulses), a STOP is made, and the pins are
 * handed back. Then the peripheral is reset by software and programmed afresh.
 * HAL_OK:    the handle is ready; a bus that could not be freed shows in the next transfer.
 * HAL_ERROR: null handle or Instance, ClockSpeed 0 or above 400000, or PCLK1 outside what the
 *            peripheral can divide (2 to 36 MHz, at least 4 MHz for fast mode). */
HAL_StatusTypeDef HAL_I2C_Init(I2C_HandleTypeDef* hi2c);

/* Switches the peripheral off, runs HAL_I2C_MspDeInit and puts the handle in its reset state.
 * HAL_OK: done. HAL_ERROR: null handle or Instance. */
HAL_StatusTypeDef HAL_I2C_DeInit(I2C_HandleTypeDef* hi2c);

/* Writes Size bytes from pData to memory address MemAddress of the device at DevAddress (7-bit
 * address shifted left by one; bit 0 is ignored) as one transaction: START, device address
 * with write bit, the memory address (MemAddSize bytes, high byte first), the data, STOP.
 * Timeout (ms) bounds the whole transaction from the call on.
 * HAL_OK:    every byte acknowledged and STOP generated.
 * HAL_ERROR: no acknowledge for a byte (the transaction is closed with STOP), a step not done
 *            within Timeout (STOP too if the bus was taken), a bus error or lost arbitration,
 *            or a refused argument (null data, Size 0, unknown MemAddSize, 10-bit
 *            AddressingMode, which this layer does not drive as a master).
 * HAL_BUSY:  the bus still busy 25 ms after the call, or the handle not ready.
 * After any failure of a started transfer the handle is unlocked and ready again. */
HAL_StatusTypeDef HAL_I2C_Mem_Write(I2C_HandleTypeDef* hi2c, uint16_t DevAddress,
                                    uint16_t MemAddress, uint16_t MemAddSize, uint8_t* pData,
                                    uint16_t Size, uint32_t Timeout);

HAL_I2C_StateTypeDef HAL_I2C_GetState(I2C_HandleTypeDef* hi2c);
uint32_t HAL_I2C_GetError(I2C_HandleTypeDef* hi2c);

#ifdef __cplusplus
}
#endif

#endif /* STM32F1XX_HAL_I2C_H */
