/*
 * Register backend for the chip: a peripheral register is a volatile 32-bit word at its
 * address in the memory map, and a register block is a record laid over its base address.
 */
#ifndef PK_REG_BACKEND_H
#define PK_REG_BACKEND_H

#include <stdint.h>

typedef volatile uint32_t PK_REG32;

/* Pointer to the register block of type `type` whose registers start at chip address `addr`. */
#define PK_PERIPH(type, addr) ((type*)(uintptr_t)(addr))

/* Core intrinsics. */
static inline void __disable_irq(void) { __asm volatile("cpsid i" ::: "memory"); }
static inline void __enable_irq(void) { __asm volatile("cpsie i" ::: "memory"); }
static inline void __NOP(void) { __asm volatile("nop"); }

#endif /* PK_REG_BACKEND_H */
