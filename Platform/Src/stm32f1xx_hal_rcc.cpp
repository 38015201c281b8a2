// Clock tree: oscillators and PLL, the system clock switch, bus dividers and flash latency.
#include "stm32f1xx_hal.h"

extern "C" {
uint32_t SystemCoreClock = HSI_VALUE;  // the core runs from the internal RC oscillator at reset
}

namespace {

constexpr uint32_t kPllFields = RCC_CFGR_PLLSRC | RCC_CFGR_PLLXTPRE | RCC_CFGR_PLLMUL;

// Waits until the bits `mask` of `reg` read `want`, for at most `timeout_ms` ticks from now.
// Every pass reads the register, so on the PC the board's time moves on while it waits.
bool wait_bits(PK_REG32& reg, uint32_t mask, uint32_t want, uint32_t timeout_ms) {
  const uint32_t start = HAL_GetTick();
  while ((static_cast<uint32_t>(reg) & mask) != want) {
    if (HAL_GetTick() - start > timeout_ms) {
      return (static_cast<uint32_t>(reg) & mask) == want;  // it may have come meanwhile
    }
  }
  return true;
}

uint32_t sysclk_source() {
  return (static_cast<uint32_t>(RCC->CFGR) & RCC_CFGR_SWS) >> RCC_CFGR_SWS_Pos;
}

// Right shifts of the AHB (HPRE) and APB (PPREx) prescaler codes.
uint32_t ahb_shift(uint32_t hpre) {
  constexpr uint8_t kShift[16] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 6, 7, 8, 9};
  return kShift[hpre & 0xFu];
}
uint32_t apb_shift(uint32_t ppre) {
  constexpr uint8_t kShift[8] = {0, 0, 0, 0, 1, 2, 3, 4};
  return kShift[ppre & 7u];
}

void set_field(PK_REG32& reg, uint32_t mask, uint32_t value) {
  reg = (static_cast<uint32_t>(reg) & ~mask) | (value & mask);
}

bool osc_record_valid(const RCC_OscInitTypeDef* osc) {
  const uint32_t type = osc->OscillatorType;
  if ((type & ~(RCC_OSCILLATORTYPE_HSE | RCC_OSCILLATORTYPE_HSI)) != 0u) return false;
  if ((type & RCC_OSCILLATORTYPE_HSE) != 0u && osc->HSEState != RCC_HSE_OFF &&
      osc->HSEState != RCC_HSE_ON && osc->HSEState != RCC_HSE_BYPASS) {
    return false;
  }
  if ((type & RCC_OSCILLATORTYPE_HSI) != 0u &&
      ((osc->HSIState != RCC_HSI_OFF && osc->HSIState != RCC_HSI_ON) ||
       osc->HSICalibrationValue > (RCC_CR_HSITRIM >> RCC_CR_HSITRIM_Pos))) {
    return false;
  }
  const RCC_PLLInitTypeDef& pll = osc->PLL;
  if (pll.PLLState > RCC_PLL_ON) return false;
  if (pll.PLLState == RCC_PLL_ON) {
    if (pll.PLLSource != RCC_PLLSOURCE_HSI_DIV2 && pll.PLLSource != RCC_PLLSOURCE_HSE) {
      return false;
    }
    if ((pll.PLLMUL & ~RCC_CFGR_PLLMUL) != 0u || pll.PLLMUL > RCC_PLL_MUL16) return false;
    if (pll.PLLSource == RCC_PLLSOURCE_HSE && osc->HSEPredivValue != RCC_HSE_PREDIV_DIV1 &&
        osc->HSEPredivValue != RCC_HSE_PREDIV_DIV2) {
      return false;
    }
  }
  return true;
}

// CFGR bits that the PLL part of a valid record asks for.
uint32_t pll_config(const RCC_OscInitTypeDef* osc) {
  uint32_t cfg = osc->PLL.PLLSource | osc->PLL.PLLMUL;
  if (osc->PLL.PLLSource == RCC_PLLSOURCE_HSE) cfg |= osc->HSEPredivValue;
  return cfg;
}

HAL_StatusTypeDef config_hse(uint32_t want, bool in_use) {
  const uint32_t now = static_cast<uint32_t>(RCC->CR) & (RCC_CR_HSEON | RCC_CR_HSEBYP);
  if (in_use) return now == want ? HAL_OK : HAL_ERROR;  // the core or the PLL runs on it
  if (now != want) {
    if ((now & RCC_CR_HSEON) != 0u) {
      RCC->CR &= ~RCC_CR_HSEON;
      if (!wait_bits(RCC->CR, RCC_CR_HSERDY, 0u, HSE_STARTUP_TIMEOUT)) return HAL_TIMEOUT;
    }
    // HSEBYP may only change while HSEON is 0.
    set_field(RCC->CR, RCC_CR_HSEBYP, want);
    if ((want & RCC_CR_HSEON) != 0u) RCC->CR |= RCC_CR_HSEON;
  }
  if ((want & RCC_CR_HSEON) != 0u &&
      !wait_bits(RCC->CR, RCC_CR_HSERDY, RCC_CR_HSERDY, HSE_STARTUP_TIMEOUT)) {
    return HAL_TIMEOUT;
  }
  return HAL_OK;
}

HAL_StatusTypeDef config_hsi(uint32_t state, uint32_t trim, bool in_use) {
  if (state == RCC_HSI_OFF) {
    if (in_use) return HAL_ERROR;
    RCC->CR &= ~RCC_CR_HSION;
    return wait_bits(RCC->CR, RCC_CR_HSIRDY, 0u, HSI_TIMEOUT_VALUE) ? HAL_OK : HAL_TIMEOUT;
  }
  set_field(RCC->CR, RCC_CR_HSITRIM, trim << RCC_CR_HSITRIM_Pos);
  RCC->CR |= RCC_CR_HSION;
  return wait_bits(RCC->CR, RCC_CR_HSIRDY, RCC_CR_HSIRDY, HSI_TIMEOUT_VALUE) ? HAL_OK
                                                                               : HAL_TIMEOUT;
}

HAL_StatusTypeDef config_pll(const RCC_OscInitTypeDef* osc) {
  const uint32_t state = osc->PLL.PLLState;
  if (state == RCC_PLL_NONE) return HAL_OK;
  if (sysclk_source() == RCC_CFGR_SW_PLL) {
    // The core runs on the PLL: it can be neither stopped nor changed, only confirmed.
    if (state == RCC_PLL_OFF) return HAL_ERROR;
    uint32_t now = static_cast<uint32_t>(RCC->CFGR) & kPllFields;
    if ((now & RCC_CFGR_PLLSRC) == 0u) now &= ~RCC_CFGR_PLLXTPRE;  // unused without HSE
    return now == pll_config(osc) ? HAL_OK : HAL_ERROR;
  }
  // Source and multiplier may only change while the PLL is off.
  RCC->CR &= ~RCC_CR_PLLON;
  if (!wait_bits(RCC->CR, RCC_CR_PLLRDY, 0u, PLL_TIMEOUT_VALUE)) return HAL_TIMEOUT;
  if (state == RCC_PLL_OFF) return HAL_OK;
  set_field(RCC->CFGR, kPllFields, pll_config(osc));
  RCC->CR |= RCC_CR_PLLON;
  return wait_bits(RCC->CR, RCC_CR_PLLRDY, RCC_CR_PLLRDY, PLL_TIMEOUT_VALUE) ? HAL_OK
                                                                             : HAL_TIMEOUT;
}

bool clk_record_valid(const RCC_ClkInitTypeDef* clk) {
  constexpr uint32_t kTypes =
      RCC_CLOCKTYPE_SYSCLK | RCC_CLOCKTYPE_HCLK | RCC_CLOCKTYPE_PCLK1 | RCC_CLOCKTYPE_PCLK2;
  if ((clk->ClockType & ~kTypes) != 0u) return false;
  if ((clk->ClockType & RCC_CLOCKTYPE_SYSCLK) != 0u && clk->SYSCLKSource > RCC_CFGR_SW_PLL) {
    return false;
  }
  if ((clk->ClockType & RCC_CLOCKTYPE_HCLK) != 0u &&
      ((clk->AHBCLKDivider & ~RCC_CFGR_HPRE) != 0u ||
       (clk->AHBCLKDivider != RCC_SYSCLK_DIV1 && clk->AHBCLKDivider < RCC_SYSCLK_DIV2))) {
    return false;
  }
  const uint32_t apb[2] = {clk->APB1CLKDivider, clk->APB2CLKDivider};
  const uint32_t types[2] = {RCC_CLOCKTYPE_PCLK1, RCC_CLOCKTYPE_PCLK2};
  for (int i = 0; i < 2; ++i) {
    if ((clk->ClockType & types[i]) != 0u &&
        ((apb[i] & ~RCC_CFGR_PPRE1) != 0u ||
         (apb[i] != RCC_HCLK_DIV1 && apb[i] < RCC_HCLK_DIV2))) {
      return false;
    }
  }
  return true;
}

bool source_ready(uint32_t source) {
  const uint32_t cr = RCC->CR;
  switch (source) {
    case RCC_CFGR_SW_HSE: return (cr & RCC_CR_HSERDY) != 0u;
    case RCC_CFGR_SW_PLL: return (cr & RCC_CR_PLLRDY) != 0u;
    default: return (cr & RCC_CR_HSIRDY) != 0u;
  }
}

bool set_latency(uint32_t latency) {
  set_field(FLASH->ACR, FLASH_ACR_LATENCY, latency);
  return (static_cast<uint32_t>(FLASH->ACR) & FLASH_ACR_LATENCY) == latency;
}

}  // namespace

extern "C" {

HAL_StatusTypeDef HAL_RCC_OscConfig(RCC_OscInitTypeDef* RCC_OscInitStruct) {
  const RCC_OscInitTypeDef* osc = RCC_OscInitStruct;
  if (osc == nullptr || !osc_record_valid(osc)) return HAL_ERROR;

  const uint32_t source = sysclk_source();
  const bool pll_runs_core = source == RCC_CFGR_SW_PLL;
  const bool pll_from_hse = (static_cast<uint32_t>(RCC->CFGR) & RCC_CFGR_PLLSRC) != 0u;

  if ((osc->OscillatorType & RCC_OSCILLATORTYPE_HSE) != 0u) {
    const bool in_use = source == RCC_CFGR_SW_HSE || (pll_runs_core && pll_from_hse);
    const HAL_StatusTypeDef status = config_hse(osc->HSEState, in_use);
    if (status != HAL_OK) return status;
  }
  if ((osc->OscillatorType & RCC_OSCILLATORTYPE_HSI) != 0u) {
    const bool in_use = source == RCC_CFGR_SW_HSI || (pll_runs_core && !pll_from_hse);
    const HAL_StatusTypeDef status =
        config_hsi(osc->HSIState, osc->HSICalibrationValue, in_use);
    if (status != HAL_OK) return status;
  }
  return config_pll(osc);
}

HAL_StatusTypeDef HAL_RCC_ClockConfig(RCC_ClkInitTypeDef* RCC_ClkInitStruct, uint32_t FLatency) {
  const RCC_ClkInitTypeDef* clk = RCC_ClkInitStruct;
  if (clk == nullptr || FLatency > FLASH_LATENCY_2 || !clk_record_valid(clk)) return HAL_ERROR;
  const uint32_t type = clk->ClockType;
  if ((type & RCC_CLOCKTYPE_SYSCLK) != 0u && !source_ready(clk->SYSCLKSource)) return HAL_ERROR;

  // More wait states before a faster clock.
  const uint32_t latency_now = static_cast<uint32_t>(FLASH->ACR) & FLASH_ACR_LATENCY;
  if (FLatency > latency_now && !set_latency(FLatency)) return HAL_ERROR;

  if ((type & (RCC_CLOCKTYPE_SYSCLK | RCC_CLOCKTYPE_HCLK)) != 0u) {
    // While HCLK changes, the APB buses that get their final divider below wait at /16, so
    // that neither runs over its limit in between (PCLK1 at most 36 MHz).
    if ((type & RCC_CLOCKTYPE_PCLK1) != 0u) {
      set_field(RCC->CFGR, RCC_CFGR_PPRE1, RCC_CFGR_PPRE_DIV16 << RCC_CFGR_PPRE1_Pos);
    }
    if ((type & RCC_CLOCKTYPE_PCLK2) != 0u) {
      set_field(RCC->CFGR, RCC_CFGR_PPRE2, RCC_CFGR_PPRE_DIV16 << RCC_CFGR_PPRE2_Pos);
    }
  }
  if ((type & RCC_CLOCKTYPE_HCLK) != 0u) set_field(RCC->CFGR, RCC_CFGR_HPRE, clk->AHBCLKDivider);

  if ((type & RCC_CLOCKTYPE_SYSCLK) != 0u) {
    set_field(RCC->CFGR, RCC_CFGR_SW, clk->SYSCLKSource);
    if (!wait_bits(RCC->CFGR, RCC_CFGR_SWS, clk->SYSCLKSource << RCC_CFGR_SWS_Pos,
                   CLOCKSWITCH_TIMEOUT_VALUE)) {
      return HAL_TIMEOUT;
    }
  }

  // Fewer wait states only once the clock is slower.
  if (FLatency < latency_now && !set_latency(FLatency)) return HAL_ERROR;

  if ((type & RCC_CLOCKTYPE_PCLK1) != 0u) {
    set_field(RCC->CFGR, RCC_CFGR_PPRE1, clk->APB1CLKDivider);
  }
  if ((type & RCC_CLOCKTYPE_PCLK2) != 0u) {
    // The divider codes are given at the PPRE1 position; PPRE2 sits three bits higher.
    set_field(RCC->CFGR, RCC_CFGR_PPRE2,
              clk->APB2CLKDivider << (RCC_CFGR_PPRE2_Pos - RCC_CFGR_PPRE1_Pos));
  }

  const uint32_t hpre = (static_cast<uint32_t>(RCC->CFGR) & RCC_CFGR_HPRE) >> RCC_CFGR_HPRE_Pos;
  SystemCoreClock = HAL_RCC_GetSysClockFreq() >> ahb_shift(hpre);
  // Keep the tick at 1 ms on the new clock. Before HAL_Init (uwTickPrio not yet set) the
  // tick is not running and stays off.
  (void)HAL_InitTick(uwTickPrio);
  return HAL_OK;
}

uint32_t HAL_RCC_GetSysClockFreq(void) {
  switch (sysclk_source()) {
    case RCC_CFGR_SW_HSE: return HSE_VALUE;
    case RCC_CFGR_SW_PLL: {
      const uint32_t cfgr = RCC->CFGR;
      uint32_t mul = ((cfgr & RCC_CFGR_PLLMUL) >> RCC_CFGR_PLLMUL_Pos) + 2u;
      if (mul > 16u) mul = 16u;  // code 1111 also multiplies by 16
      uint32_t input = HSI_VALUE / 2u;
      if ((cfgr & RCC_CFGR_PLLSRC) != 0u) {
        input = (cfgr & RCC_CFGR_PLLXTPRE) != 0u ? HSE_VALUE / 2u : HSE_VALUE;
      }
      return input * mul;
    }
    default: return HSI_VALUE;
  }
}

uint32_t HAL_RCC_GetHCLKFreq(void) { return SystemCoreClock; }

uint32_t HAL_RCC_GetPCLK1Freq(void) {
  const uint32_t ppre1 = (static_cast<uint32_t>(RCC->CFGR) & RCC_CFGR_PPRE1) >> RCC_CFGR_PPRE1_Pos;
  return HAL_RCC_GetHCLKFreq() >> apb_shift(ppre1);
}

uint32_t HAL_RCC_GetPCLK2Freq(void) {
  const uint32_t ppre2 = (static_cast<uint32_t>(RCC->CFGR) & RCC_CFGR_PPRE2) >> RCC_CFGR_PPRE2_Pos;
  return HAL_RCC_GetHCLKFreq() >> apb_shift(ppre2);
}

}  // extern "C"
