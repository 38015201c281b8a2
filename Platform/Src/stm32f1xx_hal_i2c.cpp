// I2C master on I2C1: set-up from PCLK1 and the handle's settings, and polled memory writes
// following the master transmitter sequence of RM0008 (EV5 SB, EV6 ADDR, EV8 TxE, EV8_2 BTF).
#include "pk_internal.h"

namespace {

constexpr uint32_t kStandardModeMaxHz = 100000u;
constexpr uint32_t kFastModeMaxHz = 400000u;
constexpr uint32_t kMinFreqMHz = 2u;      // CR2.FREQ range
constexpr uint32_t kMaxFreqMHz = 36u;
constexpr uint32_t kMinFastFreqMHz = 4u;  // fast mode needs PCLK1 of at least 4 MHz
constexpr uint32_t kStopTimeoutMs = 2u;     // a STOP takes one SCL period; 2 ms is ample

struct Timing {
  uint32_t freq;   // CR2.FREQ
  uint32_t ccr;    // whole CCR register
  uint32_t trise;  // TRISE register
};

uint32_t div_round_up(uint32_t a, uint32_t b) { return (a + b - 1u) / b; }

// Bus timing for `init` at PCLK1 = pclk1 Hz. The clock divider is rounded up, so the bus
// never runs faster than asked.
bool compute_timing(const I2C_InitTypeDef& init, uint32_t pclk1, Timing* t) {
  const uint32_t speed = init.ClockSpeed;
  if (speed == 0u || speed > kFastModeMaxHz) return false;
  const uint32_t mhz = pclk1 / 1000000u;
  const bool fast = speed > kStandardModeMaxHz;
  if (mhz < (fast ? kMinFastFreqMHz : kMinFreqMHz) || mhz > kMaxFreqMHz) return false;
  t->freq = mhz;
  if (!fast) {
    // Thigh = Tlow = CCR x TPCLK1; the rise time may be 1000 ns.
    uint32_t ccr = div_round_up(pclk1, 2u * speed);
    if (ccr < 4u) ccr = 4u;
    if (ccr > I2C_CCR_CCR) return false;
    t->ccr = ccr;
    t->trise = mhz + 1u;
    return true;
  }
  // Fast mode: Thigh = CCR x TPCLK1 and Tlow = 2 x Thigh (DUTY 0), or Thigh = 9 x CCR x TPCLK1
  // and Tlow = 16 x CCR x TPCLK1 (DUTY 1); the rise time may be 300 ns.
  const bool duty16_9 = init.DutyCycle == I2C_DUTYCYCLE_16_9;
  uint32_t ccr = div_round_up(pclk1, (duty16_9 ? 25u : 3u) * speed);
  const uint32_t min_ccr = duty16_9 ? 1u : 4u;
  if (ccr < min_ccr) ccr = min_ccr;
  if (ccr > I2C_CCR_CCR) return false;
  t->ccr = I2C_CCR_FS | (duty16_9 ? I2C_CCR_DUTY : 0u) | ccr;
  t->trise = mhz * 300u / 1000u + 1u;
  return true;
}

bool init_valid(const I2C_InitTypeDef& init) {
  return (init.DutyCycle == I2C_DUTYCYCLE_2 || init.DutyCycle == I2C_DUTYCYCLE_16_9) &&
         (init.AddressingMode == I2C_ADDRESSINGMODE_7BIT ||
          init.AddressingMode == I2C_ADDRESSINGMODE_10BIT) &&
         init.OwnAddress1 <= (I2C_OAR1_ADD9_8 | I2C_OAR1_ADD7_1 | I2C_OAR1_ADD0) &&
         (init.DualAddressMode == I2C_DUALADDRESS_DISABLE ||
          init.DualAddressMode == I2C_DUALADDRESS_ENABLE) &&
         (init.OwnAddress2 & ~I2C_OAR2_ADD2) == 0u &&
         (init.GeneralCallMode == I2C_GENERALCALL_DISABLE ||
          init.GeneralCallMode == I2C_GENERALCALL_ENABLE) &&
         (init.NoStretchMode == I2C_NOSTRETCH_DISABLE ||
          init.NoStretchMode == I2C_NOSTRETCH_ENABLE);
}

enum class Step { Done, Nack, BusError, Late };

// Waits for `flag` in SR1, for as long as the transfer that began at `start` may last. A NACK
// (AF), a bus error or lost arbitration ends the wait at once.
Step wait_sr1(I2C_TypeDef* i2c, uint32_t flag, uint32_t start, uint32_t timeout) {
  for (;;) {
    const uint32_t sr1 = i2c->SR1;
    if ((sr1 & flag) != 0u) return Step::Done;
    if ((sr1 & I2C_SR1_AF) != 0u) return Step::Nack;
    if ((sr1 & (I2C_SR1_BERR | I2C_SR1_ARLO)) != 0u) return Step::BusError;
    if (HAL_GetTick() - start > timeout) return Step::Late;
  }
}

// Ends a transfer that went wrong: the bus is given back (STOP when this master still holds
// it, a pending START withdrawn), the error flags are cleared, and the handle is ready and
// unlocked for the next transfer.
HAL_StatusTypeDef fail(I2C_HandleTypeDef* hi2c, Step why) {
  I2C_TypeDef* i2c = hi2c->Instance;
  const uint32_t sr1 = i2c->SR1;
  const uint32_t sr2 = i2c->SR2;
  const uint32_t cr1 = i2c->CR1;
  if ((cr1 & I2C_CR1_START) != 0u && (sr1 & I2C_SR1_SB) == 0u) {
    // START never went out. CR1 must not be rewritten while a START is pending, but PE = 0
    // clears the request; the peripheral is switched on again at once.
    i2c->CR1 = cr1 & ~I2C_CR1_PE;
    i2c->CR1 = (cr1 & ~I2C_CR1_START) | I2C_CR1_PE;
  } else if ((sr2 & I2C_SR2_MSL) != 0u && (cr1 & I2C_CR1_STOP) == 0u) {
    i2c->CR1 = cr1 | I2C_CR1_STOP;
    // The STOP goes out about one SCL period later. Wait for it, with a bound, so that a
    // de-initialisation right after this failure cannot cut the bus before the STOP is on it.
    const uint32_t stop_start = HAL_GetTick();
    while ((static_cast<uint32_t>(i2c->CR1) & I2C_CR1_STOP) != 0u &&
           HAL_GetTick() - stop_start <= kStopTimeoutMs) {
    }
  }
  const uint32_t errors = sr1 & (I2C_SR1_AF | I2C_SR1_BERR | I2C_SR1_ARLO);
  if (errors != 0u) i2c->SR1 = I2C_SR1_ERRORS_RC_W0 & ~errors;  // rc_w0: zeros clear

  switch (why) {
    case Step::Nack: hi2c->ErrorCode |= HAL_I2C_ERROR_AF; break;
    case Step::Late: hi2c->ErrorCode |= HAL_I2C_ERROR_TIMEOUT; break;
    default:
      if ((sr1 & I2C_SR1_BERR) != 0u) hi2c->ErrorCode |= HAL_I2C_ERROR_BERR;
      if ((sr1 & I2C_SR1_ARLO) != 0u) hi2c->ErrorCode |= HAL_I2C_ERROR_ARLO;
      break;
  }
  hi2c->State = HAL_I2C_STATE_READY;
  hi2c->Mode = HAL_I2C_MODE_NONE;
  hi2c->Lock = HAL_UNLOCKED;
  return HAL_ERROR;
}

// One byte into DR once the data register is empty.
Step send_byte(I2C_TypeDef* i2c, uint8_t byte, uint32_t start, uint32_t timeout) {
  const Step s = wait_sr1(i2c, I2C_SR1_TXE, start, timeout);
  if (s == Step::Done) i2c->DR = byte;
  return s;
}

}  // namespace

extern "C" {

HAL_StatusTypeDef HAL_I2C_Init(I2C_HandleTypeDef* hi2c) {
  if (hi2c == nullptr || hi2c->Instance == nullptr || !init_valid(hi2c->Init)) return HAL_ERROR;
  Timing t;
  if (!compute_timing(hi2c->Init, HAL_RCC_GetPCLK1Freq(), &t)) return HAL_ERROR;

  if (hi2c->State == HAL_I2C_STATE_RESET) {
    hi2c->Lock = HAL_UNLOCKED;
    HAL_I2C_MspInit(hi2c);  // pins and clocks
  }
  hi2c->State = HAL_I2C_STATE_BUSY;
  I2C_TypeDef* i2c = hi2c->Instance;
  i2c->CR1 &= ~I2C_CR1_PE;

  if (pk_i2c_bus_stuck(i2c)) (void)pk_i2c_recover_bus(i2c);

  // Software reset: every register back to its reset value, whatever state the peripheral was
  // left in by an aborted transfer.
  i2c->CR1 = I2C_CR1_SWRST;
  i2c->CR1 = 0u;

  // Timing is programmed while PE = 0.
  i2c->CR2 = t.freq;
  i2c->CCR = t.ccr;
  i2c->TRISE = t.trise;
  i2c->CR1 = hi2c->Init.GeneralCallMode | hi2c->Init.NoStretchMode;
  i2c->OAR1 = hi2c->Init.AddressingMode | hi2c->Init.OwnAddress1;  // carries bit 14
  i2c->OAR2 = hi2c->Init.DualAddressMode | hi2c->Init.OwnAddress2;
  i2c->CR1 |= I2C_CR1_PE;

  hi2c->ErrorCode = HAL_I2C_ERROR_NONE;
  hi2c->Mode = HAL_I2C_MODE_NONE;
  hi2c->State = HAL_I2C_STATE_READY;
  return HAL_OK;
}

HAL_StatusTypeDef HAL_I2C_DeInit(I2C_HandleTypeDef* hi2c) {
  if (hi2c == nullptr || hi2c->Instance == nullptr) return HAL_ERROR;
  hi2c->State = HAL_I2C_STATE_BUSY;
  hi2c->Instance->CR1 &= ~I2C_CR1_PE;
  HAL_I2C_MspDeInit(hi2c);  // clock off, pins back to their reset state
  hi2c->ErrorCode = HAL_I2C_ERROR_NONE;
  hi2c->Mode = HAL_I2C_MODE_NONE;
  hi2c->State = HAL_I2C_STATE_RESET;
  hi2c->Lock = HAL_UNLOCKED;
  return HAL_OK;
}

HAL_StatusTypeDef HAL_I2C_Mem_Write(I2C_HandleTypeDef* hi2c, uint16_t DevAddress,
                                    uint16_t MemAddress, uint16_t MemAddSize, uint8_t* pData,
                                    uint16_t Size, uint32_t Timeout) {
  if (hi2c == nullptr) return HAL_ERROR;
  if (hi2c->State != HAL_I2C_STATE_READY || hi2c->Lock == HAL_LOCKED) return HAL_BUSY;
  if (pData == nullptr || Size == 0u ||
      (MemAddSize != I2C_MEMADD_SIZE_8BIT && MemAddSize != I2C_MEMADD_SIZE_16BIT) ||
      (hi2c->Init.AddressingMode & I2C_OAR1_ADDMODE) != 0u) {
    hi2c->ErrorCode = HAL_I2C_ERROR_PARAM;
    return HAL_ERROR;
  }
  hi2c->Lock = HAL_LOCKED;
  const uint32_t start = HAL_GetTick();
  I2C_TypeDef* i2c = hi2c->Instance;

  // The bus must be free, and a STOP of the previous transfer gone out, before START.
  while ((static_cast<uint32_t>(i2c->SR2) & I2C_SR2_BUSY) != 0u ||
         (static_cast<uint32_t>(i2c->CR1) & I2C_CR1_STOP) != 0u) {
    if (HAL_GetTick() - start > I2C_TIMEOUT_BUSY_FLAG) {
      hi2c->ErrorCode = HAL_I2C_ERROR_TIMEOUT;
      hi2c->State = HAL_I2C_STATE_READY;
      hi2c->Lock = HAL_UNLOCKED;
      return HAL_BUSY;
    }
  }
  if ((static_cast<uint32_t>(i2c->CR1) & I2C_CR1_PE) == 0u) i2c->CR1 |= I2C_CR1_PE;

  hi2c->State = HAL_I2C_STATE_BUSY_TX;
  hi2c->Mode = HAL_I2C_MODE_MEM;
  hi2c->ErrorCode = HAL_I2C_ERROR_NONE;
  hi2c->pBuffPtr = pData;
  hi2c->XferSize = Size;
  hi2c->XferCount = Size;

  // EV5: START sent; SB is cleared by reading SR1 (done while waiting) and writing DR.
  i2c->CR1 |= I2C_CR1_START;
  Step s = wait_sr1(i2c, I2C_SR1_SB, start, Timeout);
  if (s != Step::Done) return fail(hi2c, s);
  i2c->DR = static_cast<uint32_t>(DevAddress) & 0xFEu;  // write direction

  // EV6: address acknowledged; ADDR is cleared by reading SR1 then SR2.
  s = wait_sr1(i2c, I2C_SR1_ADDR, start, Timeout);
  if (s != Step::Done) return fail(hi2c, s);
  const uint32_t sr2 = i2c->SR2;
  (void)sr2;

  // EV8_1 / EV8: the memory address, high byte first, then the data.
  if (MemAddSize == I2C_MEMADD_SIZE_16BIT) {
    s = send_byte(i2c, static_cast<uint8_t>(MemAddress >> 8), start, Timeout);
    if (s != Step::Done) return fail(hi2c, s);
  }
  s = send_byte(i2c, static_cast<uint8_t>(MemAddress & 0xFFu), start, Timeout);
  if (s != Step::Done) return fail(hi2c, s);
  while (hi2c->XferCount > 0u) {
    s = send_byte(i2c, *hi2c->pBuffPtr, start, Timeout);
    if (s != Step::Done) return fail(hi2c, s);
    ++hi2c->pBuffPtr;
    --hi2c->XferCount;
  }

  // EV8_2: the last byte is acknowledged and out of the shift register; then STOP.
  s = wait_sr1(i2c, I2C_SR1_BTF, start, Timeout);
  if (s != Step::Done) return fail(hi2c, s);
  i2c->CR1 |= I2C_CR1_STOP;

  hi2c->State = HAL_I2C_STATE_READY;
  hi2c->Mode = HAL_I2C_MODE_NONE;
  hi2c->Lock = HAL_UNLOCKED;
  return HAL_OK;
}

HAL_I2C_StateTypeDef HAL_I2C_GetState(I2C_HandleTypeDef* hi2c) { return hi2c->State; }

uint32_t HAL_I2C_GetError(I2C_HandleTypeDef* hi2c) { return hi2c->ErrorCode; }

}  // extern "C"
