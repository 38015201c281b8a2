// Debounced push buttons and indicator LEDs on general-purpose pins.
#include "keylamp.h"

static_assert(sizeof(GPIO_LEDStateTypeDef) == 1, "the LED mode is one byte");

namespace {

// The fade ramp has 15 levels above dark, and the pulse pattern repeats every 15 ms.
constexpr int LED_FADE_LEVELS = 15;
constexpr uint32_t LED_PWM_PERIOD = 15;
// Ramp steps in one full fade cycle: up through 15 levels and back down.
constexpr uint32_t LED_FADE_STEPS = 30;

uint8_t switch_level(const GPIO_SwitchTypeDef* sw) {
  return static_cast<uint8_t>(HAL_GPIO_ReadPin(sw->Sw_Port, static_cast<uint16_t>(sw->Sw_Pin)));
}

void led_write(const GPIO_LEDTypeDef* led, bool lit) {
  // Any non-zero active level means "lit by a high pin".
  const bool high = lit == (led->LED_ActiveLvl != 0);
  HAL_GPIO_WritePin(led->LED_Port, static_cast<uint16_t>(led->LED_Pin),
                    high ? GPIO_PIN_SET : GPIO_PIN_RESET);
}

void led_blink_slice(GPIO_LEDTypeDef* led) {
  const uint32_t tick = HAL_GetTick();
  if (tick - led->tickprev > led->LED_Period) {
    HAL_GPIO_TogglePin(led->LED_Port, static_cast<uint16_t>(led->LED_Pin));
    led->tickprev = tick;
  }
}

}  // namespace

extern "C" {

/* ---- Switches ----------------------------------------------------------------------------- */

HAL_StatusTypeDef GPIO_Switch_Init(GPIO_SwitchTypeDef* sw, GPIO_TypeDef* GPIOx,
                                   uint32_t GPIO_PIN_X, uint8_t SW_ActiveLevel) {
  if (sw == nullptr || GPIOx == nullptr) return HAL_ERROR;
  sw->Sw_Port = GPIOx;
  sw->Sw_Pin = GPIO_PIN_X;
  sw->Sw_ActiveLvl = SW_ActiveLevel;
  if (sw->Sw_FilterDelay == 0) sw->Sw_FilterDelay = GPIO_SWITCH_DEFAULT_DELAY;
  return HAL_OK;
}

uint8_t GPIO_Read_Swich(GPIO_SwitchTypeDef* sw) {
  if (sw == nullptr) return 0;
  sw->Sw_GrandPrevState = sw->Sw_PrevState;

  if (switch_level(sw) != sw->Sw_ActiveLvl) {
    sw->Sw_PrevState = 0;  // a release keeps the stamp
    return 0;
  }
  sw->Sw_PrevState = 1;

  // Tick 0 also marks "no stamp", so a stamp taken at tick 0 is taken again next time.
  if (sw->tickprev == 0) sw->tickprev = HAL_GetTick();
  const uint32_t elapsed = HAL_GetTick() - sw->tickprev;
  if (elapsed < sw->Sw_FilterDelay) return 0;

  // Confirm with a second read; a bounce seen here starts the filter over.
  if (switch_level(sw) == sw->Sw_ActiveLvl) return 1;
  sw->tickprev = 0;
  return 0;
}

/* ---- LEDs --------------------------------------------------------------------------------- */

HAL_StatusTypeDef GPIO_Clock_Enable(GPIO_TypeDef* GPIOx) {
  uint32_t enable;
  if (GPIOx == GPIOA) {
    enable = RCC_APB2ENR_IOPAEN;
  } else if (GPIOx == GPIOB) {
    enable = RCC_APB2ENR_IOPBEN;
  } else if (GPIOx == GPIOC) {
    enable = RCC_APB2ENR_IOPCEN;
  } else if (GPIOx == GPIOD) {
    enable = RCC_APB2ENR_IOPDEN;
  } else if (GPIOx == GPIOE) {
    enable = RCC_APB2ENR_IOPEEN;
  } else {
    return HAL_ERROR;
  }
  RCC->APB2ENR |= enable;
  // Read back: the clock is running before the caller's first access to the port.
  const uint32_t readback = RCC->APB2ENR;
  (void)readback;
  return HAL_OK;
}

HAL_StatusTypeDef GPIO_LED_Init(GPIO_LEDTypeDef* led, GPIO_TypeDef* GPIOx, uint32_t GPIO_PIN_X,
                                uint8_t LED_ActiveLevel) {
  if (led == nullptr || GPIOx == nullptr) return HAL_ERROR;
  led->LED_Port = GPIOx;
  led->LED_Pin = GPIO_PIN_X;
  led->LED_ActiveLvl = LED_ActiveLevel;
  (void)GPIO_LED_Off(led);
  return HAL_OK;
}

HAL_StatusTypeDef GPIO_LED_On(GPIO_LEDTypeDef* led) {
  if (led == nullptr) return HAL_ERROR;
  led->state = LED_IS_ON;  // set before the port check: it stops blinking or fading regardless
  if (led->LED_Port == nullptr) return HAL_ERROR;
  led_write(led, true);
  return HAL_OK;
}

HAL_StatusTypeDef GPIO_LED_Off(GPIO_LEDTypeDef* led) {
  if (led == nullptr) return HAL_ERROR;
  led->state = LED_IS_OFF;
  if (led->LED_Port == nullptr) return HAL_ERROR;
  led_write(led, false);
  return HAL_OK;
}

HAL_StatusTypeDef GPIO_LED_Blink_Start(GPIO_LEDTypeDef* led, uint32_t period) {
  if (led == nullptr || led->LED_Port == nullptr) return HAL_ERROR;
  led->state = LED_IS_BLINKING;
  led->LED_Period = period;
  return HAL_OK;
}

HAL_StatusTypeDef GPIO_LED_Fading_Start(GPIO_LEDTypeDef* led, uint32_t period) {
  if (led == nullptr || led->LED_Port == nullptr) return HAL_ERROR;
  led->state = LED_IS_FADING;
  led->LED_Period = period;
  return HAL_OK;
}

void GPIO_LED_Dynamic_Handle(GPIO_LEDTypeDef* led) {
  // The one brightness ramp of the module: every fading LED shows and advances it.
  static unsigned int direction = 0;  // 0 rising, non-zero falling
  static int duty = 0;                // 0 to LED_FADE_LEVELS

  if (led == nullptr || led->LED_Port == nullptr) return;
  if (led->state == LED_IS_BLINKING) {
    led_blink_slice(led);
    return;
  }
  if (led->state != LED_IS_FADING) return;

  const uint32_t tick = HAL_GetTick();
  if (tick - led->tickprev > led->LED_Period / LED_FADE_STEPS) {
    if (direction == 0) {
      if (++duty >= LED_FADE_LEVELS) {
        direction = 1;
        duty = LED_FADE_LEVELS;
      }
    } else if (--duty <= 0) {
      direction = 0;
      duty = 0;
    }
    led->tickprev = tick;
  }

  // Perceived brightness grows roughly with the square of the drive, so the lit share of
  // each 15 ms pattern follows duty squared: 0 ms at levels 0 to 3, all 15 ms at level 15.
  const uint32_t lit_ms = static_cast<uint32_t>(duty * duty / LED_FADE_LEVELS);
  led_write(led, tick % LED_PWM_PERIOD < lit_ms);
}

}  // extern "C"
