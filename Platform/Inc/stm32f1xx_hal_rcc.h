/*
 * Clock tree of the platform: oscillators, PLL, bus dividers, flash wait states, and the
 * peripheral clock switches.
 *
 * The constants carry the register encodings of RM0008, so a record can be checked against
 * the manual: RCC_HSE_ON is CR.HSEON, RCC_PLL_MUL9 is CFGR.PLLMUL = 0111, RCC_HCLK_DIV2 is the
 * APB prescaler 100 at the PPRE1 position (moved to PPRE2 for the APB2 divider), and so on.
 */
#ifndef STM32F1XX_HAL_RCC_H
#define STM32F1XX_HAL_RCC_H

#include "stm32f1xx_hal_def.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Oscillator frequencies of the board, in Hz. */
#ifndef HSE_VALUE
#define HSE_VALUE 8000000u /* the 8 MHz crystal on the external oscillator pins */
#endif
#ifndef HSI_VALUE
#define HSI_VALUE 8000000u /* internal RC oscillator */
#endif

/* Step timeouts of the clock set-up, in ms of the tick. */
#define HSE_STARTUP_TIMEOUT 100u      /* crystal start-up */
#define HSI_TIMEOUT_VALUE 2u          /* internal RC oscillator start and stop */
#define PLL_TIMEOUT_VALUE 2u          /* PLL lock and stop */
#define CLOCKSWITCH_TIMEOUT_VALUE 5000u /* system clock switch */

/* ---- Oscillator record -------------------------------------------------------------------- */

typedef struct {
  uint32_t PLLState;  /* RCC_PLL_NONE (leave it), RCC_PLL_OFF or RCC_PLL_ON */
  uint32_t PLLSource; /* RCC_PLLSOURCE_HSI_DIV2 or RCC_PLLSOURCE_HSE */
  uint32_t PLLMUL;    /* RCC_PLL_MUL2 to RCC_PLL_MUL16 */
} RCC_PLLInitTypeDef;

typedef struct {
  uint32_t OscillatorType;      /* RCC_OSCILLATORTYPE_* bits: the oscillators acted upon */
  uint32_t HSEState;            /* RCC_HSE_OFF, RCC_HSE_ON or RCC_HSE_BYPASS */
  uint32_t HSEPredivValue;      /* RCC_HSE_PREDIV_DIV1 or _DIV2: HSE divider before the PLL */
  uint32_t LSEState;            /* RCC_LSE_*; the low-speed oscillators are not supported */
  uint32_t HSIState;            /* RCC_HSI_OFF or RCC_HSI_ON */
  uint32_t HSICalibrationValue; /* HSITRIM value, 0 to 31 (16 is the factory centre) */
  uint32_t LSIState;            /* RCC_LSI_*; not supported */
  RCC_PLLInitTypeDef PLL;       /* PLL settings */
} RCC_OscInitTypeDef;

#define RCC_OSCILLATORTYPE_NONE 0x0u
#define RCC_OSCILLATORTYPE_HSE 0x1u
#define RCC_OSCILLATORTYPE_HSI 0x2u
#define RCC_OSCILLATORTYPE_LSE 0x4u
#define RCC_OSCILLATORTYPE_LSI 0x8u

#define RCC_HSE_OFF 0x0u
#define RCC_HSE_ON RCC_CR_HSEON
#define RCC_HSE_BYPASS (RCC_CR_HSEBYP | RCC_CR_HSEON)

#define RCC_HSE_PREDIV_DIV1 0x0u
#define RCC_HSE_PREDIV_DIV2 RCC_CFGR_PLLXTPRE

#define RCC_HSI_OFF 0x0u
#define RCC_HSI_ON RCC_CR_HSION
#define RCC_HSICALIBRATION_DEFAULT 16u

#define RCC_LSE_OFF 0x0u
#define RCC_LSI_OFF 0x0u

#define RCC_PLL_NONE 0x0u
#define RCC_PLL_OFF 0x1u
#define RCC_PLL_ON 0x2u

#define RCC_PLLSOURCE_HSI_DIV2 0x0u
#define RCC_PLLSOURCE_HSE RCC_CFGR_PLLSRC

/* PLL multiplier n (2 to 16) is PLLMUL field value n - 2. */
#define RCC_PLL_MUL(n) ((uint32_t)((n) - 2u) << RCC_CFGR_PLLMUL_Pos)
#define RCC_PLL_MUL2 RCC_PLL_MUL(2u)
#define RCC_PLL_MUL3 RCC_PLL_MUL(3u)
#define RCC_PLL_MUL4 RCC_PLL_MUL(4u)
#define RCC_PLL_MUL5 RCC_PLL_MUL(5u)
#define RCC_PLL_MUL6 RCC_PLL_MUL(6u)
#define RCC_PLL_MUL7 RCC_PLL_MUL(7u)
#define RCC_PLL_MUL8 RCC_PLL_MUL(8u)
#define RCC_PLL_MUL9 RCC_PLL_MUL(9u)
#define RCC_PLL_MUL10 RCC_PLL_MUL(10u)
#define RCC_PLL_MUL11 RCC_PLL_MUL(11u)
#define RCC_PLL_MUL12 RCC_PLL_MUL(12u)
#define RCC_PLL_MUL13 RCC_PLL_MUL(13u)
#define RCC_PLL_MUL14 RCC_PLL_MUL(14u)
#define RCC_PLL_MUL15 RCC_PLL_MUL(15u)
#define RCC_PLL_MUL16 RCC_PLL_MUL(16u)

/* ---- Bus clock record --------------------------------------------------------------------- */

typedef struct {
  uint32_t ClockType;      /* RCC_CLOCKTYPE_* bits: the clocks configured */
  uint32_t SYSCLKSource;   /* RCC_SYSCLKSOURCE_HSI, _HSE or _PLLCLK */
  uint32_t AHBCLKDivider;  /* RCC_SYSCLK_DIV1 to _DIV512: HCLK from SYSCLK */
  uint32_t APB1CLKDivider; /* RCC_HCLK_DIV1 to _DIV16: PCLK1 from HCLK (at most 36 MHz) */
  uint32_t APB2CLKDivider; /* RCC_HCLK_DIV1 to _DIV16: PCLK2 from HCLK */
} RCC_ClkInitTypeDef;

#define RCC_CLOCKTYPE_SYSCLK 0x1u
#define RCC_CLOCKTYPE_HCLK 0x2u
#define RCC_CLOCKTYPE_PCLK1 0x4u
#define RCC_CLOCKTYPE_PCLK2 0x8u

#define RCC_SYSCLKSOURCE_HSI RCC_CFGR_SW_HSI
#define RCC_SYSCLKSOURCE_HSE RCC_CFGR_SW_HSE
#define RCC_SYSCLKSOURCE_PLLCLK RCC_CFGR_SW_PLL

/* AHB dividers: HPRE field values at their position. */
#define RCC_SYSCLK_DIV1 (0x0u << RCC_CFGR_HPRE_Pos)
#define RCC_SYSCLK_DIV2 (0x8u << RCC_CFGR_HPRE_Pos)
#define RCC_SYSCLK_DIV4 (0x9u << RCC_CFGR_HPRE_Pos)
#define RCC_SYSCLK_DIV8 (0xAu << RCC_CFGR_HPRE_Pos)
#define RCC_SYSCLK_DIV16 (0xBu << RCC_CFGR_HPRE_Pos)
#define RCC_SYSCLK_DIV64 (0xCu << RCC_CFGR_HPRE_Pos)
#define RCC_SYSCLK_DIV128 (0xDu << RCC_CFGR_HPRE_Pos)
#define RCC_SYSCLK_DIV256 (0xEu << RCC_CFGR_HPRE_Pos)
#define RCC_SYSCLK_DIV512 (0xFu << RCC_CFGR_HPRE_Pos)

/* APB dividers: PPRE1 field values at the PPRE1 position (for both APB buses). */
#define RCC_HCLK_DIV1 (0x0u << RCC_CFGR_PPRE1_Pos)
#define RCC_HCLK_DIV2 (0x4u << RCC_CFGR_PPRE1_Pos)
#define RCC_HCLK_DIV4 (0x5u << RCC_CFGR_PPRE1_Pos)
#define RCC_HCLK_DIV8 (0x6u << RCC_CFGR_PPRE1_Pos)
#define RCC_HCLK_DIV16 (0x7u << RCC_CFGR_PPRE1_Pos)

/* Flash wait states (FLASH_ACR.LATENCY). */
#define FLASH_LATENCY_0 0x0u /* SYSCLK up to 24 MHz */
#define FLASH_LATENCY_1 0x1u /* up to 48 MHz */
#define FLASH_LATENCY_2 0x2u /* up to 72 MHz */

/* ---- Peripheral clock switches ------------------------------------------------------------- */

/* Sets an enable bit and reads it back, so that the clock runs before the peripheral's first
 * access; the read goes into a local so that it happens on every register backend. */
#define PK_RCC_CLK_ENABLE(REG, BIT)             \
  do {                                          \
    (REG) |= (BIT);                             \
    uint32_t pk_readback_ = (uint32_t)(REG) & (BIT); \
    (void)pk_readback_;                         \
  } while (0)
#define PK_RCC_CLK_DISABLE(REG, BIT) ((REG) &= ~(BIT))

#define __HAL_RCC_AFIO_CLK_ENABLE() PK_RCC_CLK_ENABLE(RCC->APB2ENR, RCC_APB2ENR_AFIOEN)
#define __HAL_RCC_GPIOA_CLK_ENABLE() PK_RCC_CLK_ENABLE(RCC->APB2ENR, RCC_APB2ENR_IOPAEN)
#define __HAL_RCC_GPIOB_CLK_ENABLE() PK_RCC_CLK_ENABLE(RCC->APB2ENR, RCC_APB2ENR_IOPBEN)
#define __HAL_RCC_GPIOC_CLK_ENABLE() PK_RCC_CLK_ENABLE(RCC->APB2ENR, RCC_APB2ENR_IOPCEN)
#define __HAL_RCC_GPIOD_CLK_ENABLE() PK_RCC_CLK_ENABLE(RCC->APB2ENR, RCC_APB2ENR_IOPDEN)
#define __HAL_RCC_GPIOE_CLK_ENABLE() PK_RCC_CLK_ENABLE(RCC->APB2ENR, RCC_APB2ENR_IOPEEN)
#define __HAL_RCC_I2C1_CLK_ENABLE() PK_RCC_CLK_ENABLE(RCC->APB1ENR, RCC_APB1ENR_I2C1EN)
#define __HAL_RCC_PWR_CLK_ENABLE() PK_RCC_CLK_ENABLE(RCC->APB1ENR, RCC_APB1ENR_PWREN)

#define __HAL_RCC_AFIO_CLK_DISABLE() PK_RCC_CLK_DISABLE(RCC->APB2ENR, RCC_APB2ENR_AFIOEN)
#define __HAL_RCC_GPIOA_CLK_DISABLE() PK_RCC_CLK_DISABLE(RCC->APB2ENR, RCC_APB2ENR_IOPAEN)
#define __HAL_RCC_GPIOB_CLK_DISABLE() PK_RCC_CLK_DISABLE(RCC->APB2ENR, RCC_APB2ENR_IOPBEN)
#define __HAL_RCC_GPIOC_CLK_DISABLE() PK_RCC_CLK_DISABLE(RCC->APB2ENR, RCC_APB2ENR_IOPCEN)
#define __HAL_RCC_GPIOD_CLK_DISABLE() PK_RCC_CLK_DISABLE(RCC->APB2ENR, RCC_APB2ENR_IOPDEN)
#define __HAL_RCC_GPIOE_CLK_DISABLE() PK_RCC_CLK_DISABLE(RCC->APB2ENR, RCC_APB2ENR_IOPEEN)
#define __HAL_RCC_I2C1_CLK_DISABLE() PK_RCC_CLK_DISABLE(RCC->APB1ENR, RCC_APB1ENR_I2C1EN)
#define __HAL_RCC_PWR_CLK_DISABLE() PK_RCC_CLK_DISABLE(RCC->APB1ENR, RCC_APB1ENR_PWREN)

/* Holds I2C1 in reset, and lets it go: the peripheral's registers return to reset values. */
#define __HAL_RCC_I2C1_FORCE_RESET() (RCC->APB1RSTR |= RCC_APB1RSTR_I2C1RST)
#define __HAL_RCC_I2C1_RELEASE_RESET() (RCC->APB1RSTR &= ~RCC_APB1RSTR_I2C1RST)

/* ---- Operations ---------------------------------------------------------------------------- */

/* Starts, stops or reconfigures the oscillators and the PLL named in OscillatorType / PLL,
 * waiting (bounded) for each to become ready or stopped. An oscillator or PLL that feeds the
 * system clock is left as it is when the request matches it.
 * HAL_OK:      done.
 * HAL_ERROR:   null record, a value out of range, LSE or LSI requested (not supported), or a
 *              change asked of the clock that currently drives the system.
 * HAL_TIMEOUT: the crystal not ready within 100 ms, the HSI within 2 ms, the PLL not locked
 *              (or not stopped) within 2 ms. */
HAL_StatusTypeDef HAL_RCC_OscConfig(RCC_OscInitTypeDef* RCC_OscInitStruct);

/* Switches the system clock and the bus dividers named in ClockType, with FLatency flash wait
 * states: the latency is raised before the clock and lowered after it, and the APB dividers
 * are parked at /16 while the system clock changes so that no bus exceeds its limit. Then
 * SystemCoreClock is updated and the tick is restarted at 1 ms on the new clock, with its
 * priority uwTickPrio.
 * HAL_OK:      done.
 * HAL_ERROR:   null record, a value out of range, the latency not taken, or the chosen
 *              source not ready.
 * HAL_TIMEOUT: the switch not reported by SWS within 5000 ms. */
HAL_StatusTypeDef HAL_RCC_ClockConfig(RCC_ClkInitTypeDef* RCC_ClkInitStruct, uint32_t FLatency);

/* Clock frequencies in Hz, computed from the registers (HCLK is SystemCoreClock). */
uint32_t HAL_RCC_GetSysClockFreq(void);
uint32_t HAL_RCC_GetHCLKFreq(void);
uint32_t HAL_RCC_GetPCLK1Freq(void);
uint32_t HAL_RCC_GetPCLK2Freq(void);

#ifdef __cplusplus
}
#endif

#endif /* STM32F1XX_HAL_RCC_H */
