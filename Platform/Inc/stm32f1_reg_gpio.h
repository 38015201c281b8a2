/*
 * General-purpose I/O ports (GPIOA to GPIOE) and alternate-function I/O (AFIO): register blocks
 * and bit names as RM0008 spells them. Included by stm32f103xb.h.
 *
 * Pin n of a port is configured by a 4-bit field, CNF[1:0] above MODE[1:0], at bits
 * [4n+3:4n] of CRL (pins 0 to 7) or at bits [4(n-8)+3:4(n-8)] of CRH (pins 8 to 15).
 */
#ifndef STM32F1_REG_GPIO_H
#define STM32F1_REG_GPIO_H

#include <stdint.h>

#include "pk_reg_backend.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- GPIO port ---------------------------------------------------------------------------------- */

typedef struct {
  PK_REG32 CRL;  /* 0x00 port configuration low: pins 0-7 (reset 0x4444_4444) */
  PK_REG32 CRH;  /* 0x04 port configuration high: pins 8-15 (reset 0x4444_4444) */
  PK_REG32 IDR;  /* 0x08 input data: pin levels, read-only */
  PK_REG32 ODR;  /* 0x0C output data; in pull input mode it selects up (1) or down (0) */
  PK_REG32 BSRR; /* 0x10 bit set/reset: [15:0] set, [31:16] reset; set wins; write-only */
  PK_REG32 BRR;  /* 0x14 bit reset: [15:0] reset; write-only */
  PK_REG32 LCKR; /* 0x18 configuration lock */
} GPIO_TypeDef;

/* Fields of one pin's 4-bit configuration nibble. */
#define GPIO_CR_MODE 0x3u       /* MODEy[1:0]: 00 input, 01 output 10 MHz, 10 output 2 MHz,
                                   11 output 50 MHz */
#define GPIO_CR_CNF 0xCu        /* CNFy[1:0] (bits 3:2 of the nibble) */
#define GPIO_CR_CNF_Pos 2u
#define GPIO_CR_NIBBLE 0xFu     /* one pin's whole field */

/* Input (MODE 00) configurations, as whole nibbles. */
#define GPIO_CR_IN_ANALOG 0x0u   /* CNF 00: analog */
#define GPIO_CR_IN_FLOATING 0x4u /* CNF 01: floating input, the reset state */
#define GPIO_CR_IN_PULL 0x8u     /* CNF 10: input with pull-up / pull-down (by ODR) */
/* Output (MODE 01..11) configurations, CNF values. */
#define GPIO_CR_CNF_OUT_PP 0x0u  /* CNF 00: general-purpose push-pull */
#define GPIO_CR_CNF_OUT_OD 0x1u  /* CNF 01: general-purpose open-drain */
#define GPIO_CR_CNF_AF_PP 0x2u   /* CNF 10: alternate-function push-pull */
#define GPIO_CR_CNF_AF_OD 0x3u   /* CNF 11: alternate-function open-drain */

#define GPIO_LCKR_LCKK (1u << 16) /* LCKK: lock key */

/* ---- AFIO --------------------------------------------------------------------------------------- */

typedef struct {
  PK_REG32 EVCR;       /* 0x00 event control */
  PK_REG32 MAPR;       /* 0x04 remap and debug I/O configuration */
  PK_REG32 EXTICR[4];  /* 0x08-0x14 external interrupt configuration 1-4 */
} AFIO_TypeDef;

/* AFIO_MAPR (reset 0). SWJ_CFG is write-only and reads back undefined: a read-modify-write of
 * MAPR must clear SWJ_CFG and write the intended value with the other bits. */
#define AFIO_MAPR_SWJ_CFG (7u << 24)                   /* SWJ_CFG[26:24]: serial wire JTAG */
#define AFIO_MAPR_SWJ_CFG_RESET (0u << 24)             /* 000: full JTAG and SW-DP */
#define AFIO_MAPR_SWJ_CFG_NOJNTRST (1u << 24)          /* 001: as 000 without NJTRST */
#define AFIO_MAPR_SWJ_CFG_JTAGDISABLE (2u << 24)       /* 010: JTAG off, SW-DP on */
#define AFIO_MAPR_SWJ_CFG_DISABLE (4u << 24)           /* 100: JTAG and SW-DP off */
#define AFIO_MAPR_USART1_REMAP (1u << 2)               /* USART1_REMAP */
#define AFIO_MAPR_I2C1_REMAP (1u << 1)                 /* I2C1_REMAP: 0 SCL PB6 / SDA PB7,
                                                          1 SCL PB8 / SDA PB9 */
#define AFIO_MAPR_SPI1_REMAP (1u << 0)                 /* SPI1_REMAP */

/* ---- Instances ---------------------------------------------------------------------------------- */

#define AFIO PK_PERIPH(AFIO_TypeDef, AFIO_BASE)
#define GPIOA PK_PERIPH(GPIO_TypeDef, GPIOA_BASE)
#define GPIOB PK_PERIPH(GPIO_TypeDef, GPIOB_BASE)
#define GPIOC PK_PERIPH(GPIO_TypeDef, GPIOC_BASE)
#define GPIOD PK_PERIPH(GPIO_TypeDef, GPIOD_BASE)
#define GPIOE PK_PERIPH(GPIO_TypeDef, GPIOE_BASE)

#ifdef __cplusplus
}
#endif

#endif /* STM32F1_REG_GPIO_H */
