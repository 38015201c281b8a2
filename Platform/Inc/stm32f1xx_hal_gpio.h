/*
 * General-purpose pins: configuration, reading, writing; and the debug-port remap of AFIO.
 *
 * A pin is named by its port's register block and a mask with bit n for pin n; the operations
 * that take a mask act on every pin set in it.
 */
#ifndef STM32F1XX_HAL_GPIO_H
#define STM32F1XX_HAL_GPIO_H

#include "stm32f1xx_hal_def.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Pin configuration record. */
typedef struct {
  uint32_t Pin;   /* mask of the pins to configure (GPIO_PIN_*) */
  uint32_t Mode;  /* GPIO_MODE_* */
  uint32_t Pull;  /* GPIO_NOPULL, GPIO_PULLUP or GPIO_PULLDOWN; inputs only */
  uint32_t Speed; /* GPIO_SPEED_FREQ_*; outputs only (an input ignores it) */
} GPIO_InitTypeDef;

/* Level of a pin. */
typedef enum {
  GPIO_PIN_RESET = 0,
  GPIO_PIN_SET = 1
} GPIO_PinState;

#define GPIO_PIN_0 ((uint16_t)0x0001)
#define GPIO_PIN_1 ((uint16_t)0x0002)
#define GPIO_PIN_2 ((uint16_t)0x0004)
#define GPIO_PIN_3 ((uint16_t)0x0008)
#define GPIO_PIN_4 ((uint16_t)0x0010)
#define GPIO_PIN_5 ((uint16_t)0x0020)
#define GPIO_PIN_6 ((uint16_t)0x0040)
#define GPIO_PIN_7 ((uint16_t)0x0080)
#define GPIO_PIN_8 ((uint16_t)0x0100)
#define GPIO_PIN_9 ((uint16_t)0x0200)
#define GPIO_PIN_10 ((uint16_t)0x0400)
#define GPIO_PIN_11 ((uint16_t)0x0800)
#define GPIO_PIN_12 ((uint16_t)0x1000)
#define GPIO_PIN_13 ((uint16_t)0x2000)
#define GPIO_PIN_14 ((uint16_t)0x4000)
#define GPIO_PIN_15 ((uint16_t)0x8000)
#define GPIO_PIN_All ((uint16_t)0xFFFF)

/* Modes (this layer's encoding): low nibble 0 input, 1 general-purpose output, 2 alternate-
 * function output, 3 analog; 0x10 marks an open-drain output. */
#define GPIO_MODE_INPUT 0x00u     /* input: floating, or pulled as Pull says */
#define GPIO_MODE_OUTPUT_PP 0x01u /* general-purpose output, push-pull */
#define GPIO_MODE_OUTPUT_OD 0x11u /* general-purpose output, open-drain */
#define GPIO_MODE_AF_PP 0x02u     /* alternate-function output, push-pull */
#define GPIO_MODE_AF_OD 0x12u     /* alternate-function output, open-drain */
#define GPIO_MODE_AF_INPUT GPIO_MODE_INPUT /* a peripheral's input: an input pin */
#define GPIO_MODE_ANALOG 0x03u    /* analog */

/* Pulls of an input pin. */
#define GPIO_NOPULL 0x0u
#define GPIO_PULLUP 0x1u
#define GPIO_PULLDOWN 0x2u

/* Output speeds: the MODE field of an output (maximum output frequency). */
#define GPIO_SPEED_FREQ_LOW 0x2u    /* 2 MHz */
#define GPIO_SPEED_FREQ_MEDIUM 0x1u /* 10 MHz */
#define GPIO_SPEED_FREQ_HIGH 0x3u   /* 50 MHz */

/* Debug port: JTAG off, serial-wire debug on. Frees PA15, PB3 and PB4 and keeps PA13/PA14.
 * SWJ_CFG reads back undefined, so the read value's SWJ_CFG bits are replaced, not kept. */
#define __HAL_AFIO_REMAP_SWJ_NOJTAG()                                                  \
  do {                                                                                 \
    uint32_t pk_mapr_ = (uint32_t)AFIO->MAPR;                                          \
    AFIO->MAPR = (pk_mapr_ & ~AFIO_MAPR_SWJ_CFG) | AFIO_MAPR_SWJ_CFG_JTAGDISABLE;      \
  } while (0)

/* Configures every pin in Init->Pin of GPIOx. A pulled input gets its pull direction (ODR
 * bit) before its mode, so it never floats the other way. Does nothing for a null argument,
 * an unknown Mode or Pull, or an output Mode with a Speed that is not one of the three. */
void HAL_GPIO_Init(GPIO_TypeDef* GPIOx, GPIO_InitTypeDef* GPIO_Init);

/* Returns every pin in GPIO_Pin of GPIOx to its reset state: floating input, ODR bit 0. */
void HAL_GPIO_DeInit(GPIO_TypeDef* GPIOx, uint32_t GPIO_Pin);

/* GPIO_PIN_SET when any pin in GPIO_Pin reads high (IDR), else GPIO_PIN_RESET. */
GPIO_PinState HAL_GPIO_ReadPin(GPIO_TypeDef* GPIOx, uint16_t GPIO_Pin);

/* Drives the pins in GPIO_Pin high for a non-zero PinState, low for GPIO_PIN_RESET, in one
 * write of BSRR (other pins untouched). */
void HAL_GPIO_WritePin(GPIO_TypeDef* GPIOx, uint16_t GPIO_Pin, GPIO_PinState PinState);

/* Inverts the output level (ODR) of the pins in GPIO_Pin, in one write of BSRR. */
void HAL_GPIO_TogglePin(GPIO_TypeDef* GPIOx, uint16_t GPIO_Pin);

#ifdef __cplusplus
}
#endif

#endif /* STM32F1XX_HAL_GPIO_H */
