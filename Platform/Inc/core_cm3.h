/*
 * Cortex-M3 core peripherals in the system control space: SysTick, NVIC and SCB, with the
 * register and bit names of the Cortex-M3 programming manual (PM0056).
 *
 * Every register is a 32-bit word of the register type PK_REG32 and is accessed as a whole
 * word, so the same declarations serve the chip (volatile words at their addresses) and the PC
 * (objects whose loads and stores go to the virtual board). The intrinsics __disable_irq,
 * __enable_irq and __NOP come with the register backend.
 */
#ifndef CORE_CM3_H
#define CORE_CM3_H

#include <stdint.h>

#include "pk_reg_backend.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Priority bits implemented by the STM32F1: bits [7:4] of each priority byte. */
#define __NVIC_PRIO_BITS 4u

/* ---- Memory map of the system control space ------------------------------------------------ */

#define SCS_BASE 0xE000E000u
#define SysTick_BASE (SCS_BASE + 0x010u)
#define NVIC_BASE (SCS_BASE + 0x100u)
#define SCB_BASE (SCS_BASE + 0xD00u)

/* ---- SysTick: system timer -------------------------------------------------------------------- */

typedef struct {
  PK_REG32 CTRL;  /* 0x00 STK_CTRL: control and status */
  PK_REG32 LOAD;  /* 0x04 STK_LOAD: reload value */
  PK_REG32 VAL;   /* 0x08 STK_VAL: current value */
  PK_REG32 CALIB; /* 0x0C STK_CALIB: calibration value */
} SysTick_Type;

#define STK_CTRL_COUNTFLAG (1u << 16) /* COUNTFLAG: counted to 0 since last read */
#define STK_CTRL_CLKSOURCE (1u << 2)  /* CLKSOURCE: 1 = processor clock (HCLK), 0 = HCLK/8 */
#define STK_CTRL_TICKINT (1u << 1)    /* TICKINT: pend the SysTick exception at 0 */
#define STK_CTRL_ENABLE (1u << 0)     /* ENABLE: counter enable */

#define STK_LOAD_RELOAD 0x00FFFFFFu /* RELOAD[23:0]: period - 1 */
#define STK_VAL_CURRENT 0x00FFFFFFu /* CURRENT[23:0]: any write clears it and COUNTFLAG */

#define STK_CALIB_NOREF (1u << 31)  /* NOREF: no reference clock */
#define STK_CALIB_SKEW (1u << 30)   /* SKEW: TENMS is not exact */
#define STK_CALIB_TENMS 0x00FFFFFFu /* TENMS[23:0]: count for 10 ms */

/* ---- NVIC: nested vectored interrupt controller ------------------------------------------------ */

typedef struct {
  PK_REG32 ISER[8];       /* 0x000 NVIC_ISERx: set-enable, one bit per IRQ */
  uint32_t RESERVED0[24];
  PK_REG32 ICER[8];       /* 0x080 NVIC_ICERx: clear-enable */
  uint32_t RESERVED1[24];
  PK_REG32 ISPR[8];       /* 0x100 NVIC_ISPRx: set-pending */
  uint32_t RESERVED2[24];
  PK_REG32 ICPR[8];       /* 0x180 NVIC_ICPRx: clear-pending */
  uint32_t RESERVED3[24];
  PK_REG32 IABR[8];       /* 0x200 NVIC_IABRx: active bit */
  uint32_t RESERVED4[56];
  PK_REG32 IPR[60];       /* 0x300 NVIC_IPRx: one priority byte per IRQ, four per word */
} NVIC_Type;

/* ---- SCB: system control block ----------------------------------------------------------------- */

typedef struct {
  PK_REG32 CPUID; /* 0x00 CPUID base register */
  PK_REG32 ICSR;  /* 0x04 interrupt control and state */
  PK_REG32 VTOR;  /* 0x08 vector table offset */
  PK_REG32 AIRCR; /* 0x0C application interrupt and reset control */
  PK_REG32 SCR;   /* 0x10 system control */
  PK_REG32 CCR;   /* 0x14 configuration and control */
  PK_REG32 SHPR1; /* 0x18 system handler priority 1: MemManage, BusFault, UsageFault */
  PK_REG32 SHPR2; /* 0x1C system handler priority 2: SVCall */
  PK_REG32 SHPR3; /* 0x20 system handler priority 3: PendSV, SysTick */
  PK_REG32 SHCSR; /* 0x24 system handler control and state */
  PK_REG32 CFSR;  /* 0x28 configurable fault status */
  PK_REG32 HFSR;  /* 0x2C hard fault status */
  uint32_t RESERVED0;
  PK_REG32 MMFAR; /* 0x34 memory management fault address */
  PK_REG32 BFAR;  /* 0x38 bus fault address */
} SCB_Type;

/* AIRCR: writes take effect only with VECTKEY 0x05FA; reads return 0xFA05 there. */
#define SCB_AIRCR_VECTKEY (0xFFFFu << 16)      /* VECTKEY[31:16]: register key */
#define SCB_AIRCR_VECTKEY_WRITE (0x05FAu << 16) /* the key that unlocks a write */
#define SCB_AIRCR_ENDIANESS (1u << 15)         /* ENDIANESS: 0 = little endian, read-only */
#define SCB_AIRCR_PRIGROUP (7u << 8)           /* PRIGROUP[10:8]: priority grouping */
#define SCB_AIRCR_PRIGROUP_Pos 8u
#define SCB_AIRCR_SYSRESETREQ (1u << 2)        /* SYSRESETREQ: system reset request */
#define SCB_AIRCR_VECTCLRACTIVE (1u << 1)      /* VECTCLRACTIVE: reserved for debug */
#define SCB_AIRCR_VECTRESET (1u << 0)          /* VECTRESET: reserved for debug */

/* SHPR3: one priority byte per handler; only bits [7:4] of each byte are implemented. */
#define SCB_SHPR3_PRI_15 (0xFFu << 24) /* PRI_15[31:24]: SysTick exception priority */
#define SCB_SHPR3_PRI_15_Pos 24u
#define SCB_SHPR3_PRI_14 (0xFFu << 16) /* PRI_14[23:16]: PendSV priority */
#define SCB_SHPR3_PRI_14_Pos 16u

/* CCR */
#define SCB_CCR_STKALIGN (1u << 9) /* STKALIGN: 8-byte stack alignment on exception entry */

/* ---- Instances --------------------------------------------------------------------------------- */

#define SysTick PK_PERIPH(SysTick_Type, SysTick_BASE)
#define NVIC PK_PERIPH(NVIC_Type, NVIC_BASE)
#define SCB PK_PERIPH(SCB_Type, SCB_BASE)

#ifdef __cplusplus
}
#endif

#endif /* CORE_CM3_H */
