/*
 * Reset and clock control (RCC) and the flash memory interface (FLASH): register blocks and
 * bit names as RM0008 spells them, listed from the high bit down. Included by stm32f103xb.h.
 */
#ifndef STM32F1_REG_RCC_H
#define STM32F1_REG_RCC_H

#include <stdint.h>

#include "pk_reg_backend.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- RCC ---------------------------------------------------------------------------------------- */

typedef struct {
  PK_REG32 CR;       /* 0x00 clock control */
  PK_REG32 CFGR;     /* 0x04 clock configuration */
  PK_REG32 CIR;      /* 0x08 clock interrupt */
  PK_REG32 APB2RSTR; /* 0x0C APB2 peripheral reset */
  PK_REG32 APB1RSTR; /* 0x10 APB1 peripheral reset */
  PK_REG32 AHBENR;   /* 0x14 AHB peripheral clock enable */
  PK_REG32 APB2ENR;  /* 0x18 APB2 peripheral clock enable */
  PK_REG32 APB1ENR;  /* 0x1C APB1 peripheral clock enable */
  PK_REG32 BDCR;     /* 0x20 backup domain control */
  PK_REG32 CSR;      /* 0x24 control/status */
} RCC_TypeDef;

/* RCC_CR (reset 0x0000_XX83) */
#define RCC_CR_PLLRDY (1u << 25)      /* PLLRDY: PLL clock ready (read-only) */
#define RCC_CR_PLLON (1u << 24)       /* PLLON: PLL enable */
#define RCC_CR_CSSON (1u << 19)       /* CSSON: clock security system enable */
#define RCC_CR_HSEBYP (1u << 18)      /* HSEBYP: external clock bypass; change only with HSEON 0 */
#define RCC_CR_HSERDY (1u << 17)      /* HSERDY: external high-speed clock ready (read-only) */
#define RCC_CR_HSEON (1u << 16)       /* HSEON: HSE clock enable */
#define RCC_CR_HSICAL (0xFFu << 8)    /* HSICAL[15:8]: factory calibration (read-only) */
#define RCC_CR_HSITRIM (0x1Fu << 3)   /* HSITRIM[7:3]: HSI trimming, reset 16 */
#define RCC_CR_HSITRIM_Pos 3u
#define RCC_CR_HSIRDY (1u << 1)       /* HSIRDY: internal high-speed clock ready (read-only) */
#define RCC_CR_HSION (1u << 0)        /* HSION: internal high-speed clock enable */

/* RCC_CFGR (reset 0) */
#define RCC_CFGR_MCO (7u << 24)       /* MCO[26:24]: microcontroller clock output */
#define RCC_CFGR_USBPRE (1u << 22)    /* USBPRE: 0 = PLL / 1.5, 1 = PLL / 1 */
#define RCC_CFGR_PLLMUL (0xFu << 18) /* PLLMUL[21:18]: multiplier = field + 2, at most 16 */
#define RCC_CFGR_PLLMUL_Pos 18u
#define RCC_CFGR_PLLXTPRE (1u << 17)  /* PLLXTPRE: HSE divided by 2 for the PLL entry */
#define RCC_CFGR_PLLSRC (1u << 16)    /* PLLSRC: 0 = HSI / 2, 1 = HSE (after PLLXTPRE) */
#define RCC_CFGR_ADCPRE (3u << 14)    /* ADCPRE[15:14]: ADC prescaler */
#define RCC_CFGR_PPRE2 (7u << 11)     /* PPRE2[13:11]: APB2 prescaler */
#define RCC_CFGR_PPRE2_Pos 11u
#define RCC_CFGR_PPRE1 (7u << 8)      /* PPRE1[10:8]: APB1 prescaler; PCLK1 at most 36 MHz */
#define RCC_CFGR_PPRE1_Pos 8u
#define RCC_CFGR_HPRE (0xFu << 4)     /* HPRE[7:4]: AHB prescaler */
#define RCC_CFGR_HPRE_Pos 4u
#define RCC_CFGR_SWS (3u << 2)        /* SWS[3:2]: system clock switch status (read-only) */
#define RCC_CFGR_SWS_Pos 2u
#define RCC_CFGR_SW (3u << 0)         /* SW[1:0]: system clock switch */
#define RCC_CFGR_SW_HSI 0u            /* 00: HSI */
#define RCC_CFGR_SW_HSE 1u            /* 01: HSE */
#define RCC_CFGR_SW_PLL 2u            /* 10: PLL */
#define RCC_CFGR_PPRE_DIV16 7u        /* PPREx value 111: HCLK / 16 */

/* RCC_APB2RSTR and RCC_APB2ENR share one layout */
#define RCC_APB2ENR_USART1EN (1u << 14) /* USART1EN: USART1 clock enable */
#define RCC_APB2ENR_SPI1EN (1u << 12)   /* SPI1EN: SPI1 clock enable */
#define RCC_APB2ENR_TIM1EN (1u << 11)   /* TIM1EN: TIM1 clock enable */
#define RCC_APB2ENR_ADC1EN (1u << 9)    /* ADC1EN: ADC1 clock enable */
#define RCC_APB2ENR_IOPEEN (1u << 6)    /* IOPEEN: I/O port E clock enable */
#define RCC_APB2ENR_IOPDEN (1u << 5)    /* IOPDEN: I/O port D clock enable */
#define RCC_APB2ENR_IOPCEN (1u << 4)    /* IOPCEN: I/O port C clock enable */
#define RCC_APB2ENR_IOPBEN (1u << 3)    /* IOPBEN: I/O port B clock enable */
#define RCC_APB2ENR_IOPAEN (1u << 2)    /* IOPAEN: I/O port A clock enable */
#define RCC_APB2ENR_AFIOEN (1u << 0)    /* AFIOEN: alternate function I/O clock enable */

/* RCC_APB1RSTR */
#define RCC_APB1RSTR_PWRRST (1u << 28)  /* PWRRST: power interface reset */
#define RCC_APB1RSTR_I2C2RST (1u << 22) /* I2C2RST: I2C2 reset */
#define RCC_APB1RSTR_I2C1RST (1u << 21) /* I2C1RST: I2C1 reset */

/* RCC_APB1ENR */
#define RCC_APB1ENR_PWREN (1u << 28)    /* PWREN: power interface clock enable */
#define RCC_APB1ENR_BKPEN (1u << 27)    /* BKPEN: backup interface clock enable */
#define RCC_APB1ENR_CANEN (1u << 25)    /* CANEN: CAN clock enable */
#define RCC_APB1ENR_USBEN (1u << 23)    /* USBEN: USB clock enable */
#define RCC_APB1ENR_I2C2EN (1u << 22)   /* I2C2EN: I2C2 clock enable */
#define RCC_APB1ENR_I2C1EN (1u << 21)   /* I2C1EN: I2C1 clock enable */
#define RCC_APB1ENR_USART3EN (1u << 18) /* USART3EN: USART3 clock enable */
#define RCC_APB1ENR_USART2EN (1u << 17) /* USART2EN: USART2 clock enable */
#define RCC_APB1ENR_TIM4EN (1u << 2)    /* TIM4EN: TIM4 clock enable */
#define RCC_APB1ENR_TIM3EN (1u << 1)    /* TIM3EN: TIM3 clock enable */
#define RCC_APB1ENR_TIM2EN (1u << 0)    /* TIM2EN: TIM2 clock enable */

/* RCC_AHBENR (reset 0x0000_0014) */
#define RCC_AHBENR_FLITFEN (1u << 4) /* FLITFEN: flash interface clock enable during sleep */
#define RCC_AHBENR_SRAMEN (1u << 2)  /* SRAMEN: SRAM clock enable during sleep */
#define RCC_AHBENR_DMA1EN (1u << 0)  /* DMA1EN: DMA1 clock enable */

/* RCC_CSR (reset 0x0C00_0000) */
#define RCC_CSR_LPWRRSTF (1u << 31) /* LPWRRSTF: low-power reset flag */
#define RCC_CSR_WWDGRSTF (1u << 30) /* WWDGRSTF: window watchdog reset flag */
#define RCC_CSR_IWDGRSTF (1u << 29) /* IWDGRSTF: independent watchdog reset flag */
#define RCC_CSR_SFTRSTF (1u << 28)  /* SFTRSTF: software reset flag */
#define RCC_CSR_PORRSTF (1u << 27)  /* PORRSTF: power-on reset flag */
#define RCC_CSR_PINRSTF (1u << 26)  /* PINRSTF: NRST pin reset flag */
#define RCC_CSR_RMVF (1u << 24)     /* RMVF: remove reset flags */

/* ---- FLASH interface ---------------------------------------------------------------------------- */

typedef struct {
  PK_REG32 ACR;     /* 0x00 access control */
  PK_REG32 KEYR;    /* 0x04 FPEC key */
  PK_REG32 OPTKEYR; /* 0x08 option byte key */
  PK_REG32 SR;      /* 0x0C status */
  PK_REG32 CR;      /* 0x10 control */
  PK_REG32 AR;      /* 0x14 address */
} FLASH_TypeDef;

/* FLASH_ACR (reset 0x0000_0030) */
#define FLASH_ACR_PRFTBS (1u << 5)  /* PRFTBS: prefetch buffer status (read-only) */
#define FLASH_ACR_PRFTBE (1u << 4)  /* PRFTBE: prefetch buffer enable; change only below 24 MHz */
#define FLASH_ACR_HLFCYA (1u << 3)  /* HLFCYA: flash half-cycle access enable */
#define FLASH_ACR_LATENCY (7u << 0) /* LATENCY[2:0]: wait states: 0 up to 24 MHz, 1 up to 48 MHz,
                                       2 up to 72 MHz */

/* ---- Instances ---------------------------------------------------------------------------------- */

#define RCC PK_PERIPH(RCC_TypeDef, RCC_BASE)
#define FLASH PK_PERIPH(FLASH_TypeDef, FLASH_R_BASE)

#ifdef __cplusplus
}
#endif

#endif /* STM32F1_REG_RCC_H */
