/*
 * Inter-integrated circuit interface (I2C1): register block and bit names as RM0008 spells
 * them, listed from the high bit down. Included by stm32f103xb.h.
 */
#ifndef STM32F1_REG_I2C_H
#define STM32F1_REG_I2C_H

#include <stdint.h>

#include "pk_reg_backend.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
  PK_REG32 CR1;   /* 0x00 control 1 */
  PK_REG32 CR2;   /* 0x04 control 2 */
  PK_REG32 OAR1;  /* 0x08 own address 1 */
  PK_REG32 OAR2;  /* 0x0C own address 2 */
  PK_REG32 DR;    /* 0x10 data */
  PK_REG32 SR1;   /* 0x14 status 1 */
  PK_REG32 SR2;   /* 0x18 status 2 (read-only) */
  PK_REG32 CCR;   /* 0x1C clock control */
  PK_REG32 TRISE; /* 0x20 maximum rise time in master mode (reset 0x0002) */
} I2C_TypeDef;

/* I2C_CR1 (reset 0). While START, STOP or PEC is pending, CR1 must not be written again.
 * PE = 0 clears START, STOP and ACK. */
#define I2C_CR1_SWRST (1u << 15)     /* SWRST: software reset; clears every register */
#define I2C_CR1_ALERT (1u << 13)     /* ALERT: SMBus alert */
#define I2C_CR1_PEC (1u << 12)       /* PEC: packet error checking */
#define I2C_CR1_POS (1u << 11)       /* POS: acknowledge/PEC position (for data reception) */
#define I2C_CR1_ACK (1u << 10)       /* ACK: acknowledge enable */
#define I2C_CR1_STOP (1u << 9)       /* STOP: stop generation; cleared by hardware */
#define I2C_CR1_START (1u << 8)      /* START: start generation; cleared by hardware */
#define I2C_CR1_NOSTRETCH (1u << 7)  /* NOSTRETCH: clock stretching disable (slave mode) */
#define I2C_CR1_ENGC (1u << 6)       /* ENGC: general call enable */
#define I2C_CR1_ENPEC (1u << 5)      /* ENPEC: PEC enable */
#define I2C_CR1_ENARP (1u << 4)      /* ENARP: ARP enable */
#define I2C_CR1_SMBTYPE (1u << 3)    /* SMBTYPE: SMBus type */
#define I2C_CR1_SMBUS (1u << 1)      /* SMBUS: SMBus mode */
#define I2C_CR1_PE (1u << 0)         /* PE: peripheral enable */

/* I2C_CR2 (reset 0) */
#define I2C_CR2_LAST (1u << 12)      /* LAST: DMA last transfer */
#define I2C_CR2_DMAEN (1u << 11)     /* DMAEN: DMA requests enable */
#define I2C_CR2_ITBUFEN (1u << 10)   /* ITBUFEN: buffer interrupt enable */
#define I2C_CR2_ITEVTEN (1u << 9)    /* ITEVTEN: event interrupt enable */
#define I2C_CR2_ITERREN (1u << 8)    /* ITERREN: error interrupt enable */
#define I2C_CR2_FREQ (0x3Fu << 0)    /* FREQ[5:0]: PCLK1 in MHz, 2 to 36 */

/* I2C_OAR1 (reset 0) */
#define I2C_OAR1_ADDMODE (1u << 15)  /* ADDMODE: 0 = 7-bit slave address, 1 = 10-bit */
#define I2C_OAR1_BIT14 (1u << 14)    /* bit 14: must always be kept at 1 by software */
#define I2C_OAR1_ADD9_8 (3u << 8)    /* ADD[9:8]: 10-bit address bits */
#define I2C_OAR1_ADD7_1 (0x7Fu << 1) /* ADD[7:1]: address bits */
#define I2C_OAR1_ADD0 (1u << 0)      /* ADD0: bit 0 of a 10-bit address */

/* I2C_OAR2 (reset 0) */
#define I2C_OAR2_ADD2 (0x7Fu << 1)   /* ADD2[7:1]: second address in dual mode */
#define I2C_OAR2_ENDUAL (1u << 0)    /* ENDUAL: dual addressing mode enable */

/* I2C_DR */
#define I2C_DR_DR 0xFFu              /* DR[7:0]: 8-bit data */

/* I2C_SR1 (reset 0). Bits 15-8 are rc_w0: cleared by writing 0, writing 1 leaves them. */
#define I2C_SR1_SMBALERT (1u << 15)  /* SMBALERT: SMBus alert */
#define I2C_SR1_TIMEOUT (1u << 14)   /* TIMEOUT: timeout or Tlow error */
#define I2C_SR1_PECERR (1u << 12)    /* PECERR: PEC error in reception */
#define I2C_SR1_OVR (1u << 11)       /* OVR: overrun/underrun */
#define I2C_SR1_AF (1u << 10)        /* AF: acknowledge failure */
#define I2C_SR1_ARLO (1u << 9)       /* ARLO: arbitration lost (master mode) */
#define I2C_SR1_BERR (1u << 8)       /* BERR: bus error (misplaced START or STOP) */
#define I2C_SR1_TXE (1u << 7)        /* TxE: data register empty (transmitter) */
#define I2C_SR1_RXNE (1u << 6)       /* RxNE: data register not empty (receiver) */
#define I2C_SR1_STOPF (1u << 4)      /* STOPF: stop detection (slave mode) */
#define I2C_SR1_ADD10 (1u << 3)      /* ADD10: 10-bit header sent (master mode) */
#define I2C_SR1_BTF (1u << 2)        /* BTF: byte transfer finished */
#define I2C_SR1_ADDR (1u << 1)       /* ADDR: address sent (master) / matched (slave) */
#define I2C_SR1_SB (1u << 0)         /* SB: start bit generated (master mode) */
/* Every rc_w0 error flag; writing this with one flag left out clears just that flag. */
#define I2C_SR1_ERRORS_RC_W0                                                                  \
  (I2C_SR1_SMBALERT | I2C_SR1_TIMEOUT | I2C_SR1_PECERR | I2C_SR1_OVR | I2C_SR1_AF |         \
   I2C_SR1_ARLO | I2C_SR1_BERR)

/* I2C_SR2 (reset 0, read-only). Reading SR2 right after SR1 clears ADDR. */
#define I2C_SR2_PEC (0xFFu << 8)     /* PEC[7:0]: packet error checking register */
#define I2C_SR2_DUALF (1u << 7)      /* DUALF: dual flag (slave mode) */
#define I2C_SR2_SMBHOST (1u << 6)    /* SMBHOST: SMBus host header (slave mode) */
#define I2C_SR2_SMBDEFAULT (1u << 5) /* SMBDEFAULT: SMBus device default address (slave) */
#define I2C_SR2_GENCALL (1u << 4)    /* GENCALL: general call address (slave mode) */
#define I2C_SR2_TRA (1u << 2)        /* TRA: transmitter/receiver */
#define I2C_SR2_BUSY (1u << 1)       /* BUSY: bus busy; follows the lines even with PE = 0 */
#define I2C_SR2_MSL (1u << 0)        /* MSL: master/slave */

/* I2C_CCR (reset 0); program only while PE = 0 */
#define I2C_CCR_FS (1u << 15)        /* F/S: 0 = standard mode, 1 = fast mode */
#define I2C_CCR_DUTY (1u << 14)      /* DUTY: fast mode Tlow/Thigh, 0 = 2, 1 = 16/9 */
#define I2C_CCR_CCR 0xFFFu           /* CCR[11:0]: clock control in master mode */

/* I2C_TRISE (reset 0x0002); program only while PE = 0 */
#define I2C_TRISE_TRISE 0x3Fu        /* TRISE[5:0]: maximum SCL rise time in PCLK1 periods + 1 */

#define I2C1 PK_PERIPH(I2C_TypeDef, I2C1_BASE)

#ifdef __cplusplus
}
#endif

#endif /* STM32F1_REG_I2C_H */
