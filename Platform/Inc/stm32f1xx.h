/*
 * Device header of the STM32F1 family as this layer supports it: the STM32F103 medium-density
 * line (stm32f103xb.h with its register blocks and the Cortex-M3 core peripherals), the core
 * clock variable, and the small register helpers that firmware code may use.
 */
#ifndef STM32F1XX_H
#define STM32F1XX_H

#include "stm32f103xb.h"
#include "system_stm32f1xx.h"

/* Register helpers; each reads or writes the whole 32-bit register. */
#define SET_BIT(REG, BIT) ((REG) |= (BIT))
#define CLEAR_BIT(REG, BIT) ((REG) &= ~(BIT))
#define READ_BIT(REG, BIT) ((uint32_t)(REG) & (BIT))
#define WRITE_REG(REG, VAL) ((REG) = (VAL))
#define READ_REG(REG) ((uint32_t)(REG))
#define MODIFY_REG(REG, CLEARMASK, SETMASK) \
  WRITE_REG((REG), ((READ_REG(REG) & (~(CLEARMASK))) | (SETMASK)))

#endif /* STM32F1XX_H */
