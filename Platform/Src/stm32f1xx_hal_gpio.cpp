// General-purpose pins: the 4-bit CNF/MODE field of each pin in CRL/CRH, and IDR/ODR/BSRR.
#include "stm32f1xx_hal.h"

#include "pk_internal.h"

namespace {

constexpr uint32_t kPinCount = 16u;
constexpr uint32_t kModeKind = 0x0Fu;   // input, general output, alternate output, analog
constexpr uint32_t kModeOpenDrain = 0x10u;

// The configuration nibble a record asks for, or -1 when the record is not valid.
int pin_nibble(const GPIO_InitTypeDef* init) {
  const uint32_t mode = init->Mode;
  switch (mode) {
    case GPIO_MODE_INPUT:
      if (init->Pull == GPIO_NOPULL) return GPIO_CR_IN_FLOATING;
      if (init->Pull == GPIO_PULLUP || init->Pull == GPIO_PULLDOWN) return GPIO_CR_IN_PULL;
      return -1;
    case GPIO_MODE_ANALOG:
      return GPIO_CR_IN_ANALOG;
    case GPIO_MODE_OUTPUT_PP:
    case GPIO_MODE_OUTPUT_OD:
    case GPIO_MODE_AF_PP:
    case GPIO_MODE_AF_OD: {
      const uint32_t speed = init->Speed;
      if (speed != GPIO_SPEED_FREQ_LOW && speed != GPIO_SPEED_FREQ_MEDIUM &&
          speed != GPIO_SPEED_FREQ_HIGH) {
        return -1;  // MODE 00 would make the pin an input
      }
      const bool alternate = (mode & kModeKind) == GPIO_MODE_AF_PP;
      const bool open_drain = (mode & kModeOpenDrain) != 0u;
      const uint32_t cnf = (alternate ? 2u : 0u) | (open_drain ? 1u : 0u);
      return static_cast<int>((cnf << GPIO_CR_CNF_Pos) | speed);
    }
    default:
      return -1;
  }
}

}  // namespace

extern "C" {

void HAL_GPIO_Init(GPIO_TypeDef* GPIOx, GPIO_InitTypeDef* GPIO_Init) {
  if (GPIOx == nullptr || GPIO_Init == nullptr) return;
  const int nibble = pin_nibble(GPIO_Init);
  if (nibble < 0) return;
  const uint32_t pins = GPIO_Init->Pin & GPIO_PIN_All;
  for (uint32_t pin = 0; pin < kPinCount; ++pin) {
    const uint32_t bit = 1u << pin;
    if ((pins & bit) == 0u) continue;
    if (static_cast<uint32_t>(nibble) == GPIO_CR_IN_PULL) {
      // In pull mode ODR chooses the direction: set it first so the pin never pulls the
      // wrong way, even briefly.
      if (GPIO_Init->Pull == GPIO_PULLUP) {
        GPIOx->BSRR = bit;
      } else {
        GPIOx->BRR = bit;
      }
    }
    pk_gpio_set_nibble(GPIOx, pin, static_cast<uint32_t>(nibble));
  }
}

void HAL_GPIO_DeInit(GPIO_TypeDef* GPIOx, uint32_t GPIO_Pin) {
  if (GPIOx == nullptr) return;
  const uint32_t pins = GPIO_Pin & GPIO_PIN_All;
  for (uint32_t pin = 0; pin < kPinCount; ++pin) {
    const uint32_t bit = 1u << pin;
    if ((pins & bit) == 0u) continue;
    pk_gpio_set_nibble(GPIOx, pin, GPIO_CR_IN_FLOATING);
    GPIOx->BRR = bit;
  }
}

GPIO_PinState HAL_GPIO_ReadPin(GPIO_TypeDef* GPIOx, uint16_t GPIO_Pin) {
  const uint32_t idr = GPIOx->IDR;
  return (idr & GPIO_Pin) != 0u ? GPIO_PIN_SET : GPIO_PIN_RESET;
}

void HAL_GPIO_WritePin(GPIO_TypeDef* GPIOx, uint16_t GPIO_Pin, GPIO_PinState PinState) {
  // BSRR sets with its low half and resets with its high half, one atomic write.
  GPIOx->BSRR = PinState != GPIO_PIN_RESET ? static_cast<uint32_t>(GPIO_Pin)
                                           : static_cast<uint32_t>(GPIO_Pin) << 16;
}

void HAL_GPIO_TogglePin(GPIO_TypeDef* GPIOx, uint16_t GPIO_Pin) {
  const uint32_t odr = GPIOx->ODR;
  const uint32_t pins = GPIO_Pin;
  // Pins now high are reset (high half), pins now low are set (low half).
  GPIOx->BSRR = ((odr & pins) << 16) | (~odr & pins);
}

}  // extern "C"
