/*
 * Push buttons and indicator LEDs on general-purpose pins.
 *
 * Switches: GPIO_Read_Swich, called once per main-loop pass, answers whether a button counts
 * as pressed. Contact bounce is filtered against a time stamp: the first activation that finds
 * no stamp takes one, and the button counts as pressed once Sw_FilterDelay ms have passed since
 * that stamp and a second read of the same pass still sees the active level. A release keeps
 * the stamp; only a failed second read removes it. A later press that finds a stamp at least
 * Sw_FilterDelay ms old is therefore reported on its first pass. The record also keeps the raw
 * state of the latest two calls: a result of 1 with Sw_GrandPrevState 0 is a press edge.
 *
 * LEDs: on, off, blinking and software-PWM fading, paced by the millisecond tick. Blinking and
 * fading go on only while GPIO_LED_Dynamic_Handle is called for the LED; fading wants a call
 * at least every millisecond. All fading LEDs share one brightness ramp.
 *
 * Neither half configures pins: inputs with pull-ups and outputs are the caller's set-up.
 * Times are in ms of HAL_GetTick, compared by unsigned 32-bit subtraction (wrap-safe).
 * Main loop only; nothing here waits.
 */
#ifndef KEYLAMP_H
#define KEYLAMP_H

#include <stdint.h>

#include "stm32f1xx_hal.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Filter delay put into a record that holds none when it is bound. */
#define GPIO_SWITCH_DEFAULT_DELAY 50u

/* A debounced push button; the caller owns it, normally zeroed static storage. */
typedef struct {
  GPIO_TypeDef* Sw_Port;      /* port of the button pin */
  uint32_t Sw_Pin;            /* pin bit mask; only the low 16 bits are read */
  uint8_t Sw_ActiveLvl;       /* level meaning pressed: 0 low, 1 high (others never match) */
  uint32_t Sw_PrevState;      /* raw state at the first read of the latest call: 1 active */
  uint32_t Sw_FilterDelay;    /* filter time in ms */
  uint32_t Sw_GrandPrevState; /* Sw_PrevState as it was when the latest call began */
  uint32_t tickprev;          /* tick of the stamp being timed; 0 means no stamp */
} GPIO_SwitchTypeDef;

/* Binds sw to a pin. Keeps the history fields; puts GPIO_SWITCH_DEFAULT_DELAY into a zero
 * Sw_FilterDelay and keeps any other value.
 * HAL_OK:    bound.
 * HAL_ERROR: sw or GPIOx is null; nothing is written. */
HAL_StatusTypeDef GPIO_Switch_Init(GPIO_SwitchTypeDef* sw, GPIO_TypeDef* GPIOx,
                                   uint32_t GPIO_PIN_X, uint8_t SW_ActiveLevel);

/* One pass: 1 when the button counts as pressed now, else 0. Shifts the raw history by one
 * and takes or clears the stamp. Call it once per pass; a null sw returns 0 and does nothing.
 * sw must have been bound by GPIO_Switch_Init. */
uint8_t GPIO_Read_Swich(GPIO_SwitchTypeDef* sw);

/* LED modes. One byte wide. */
typedef enum __attribute__((packed)) {
  LED_IS_OFF = 0,      /* held at the inactive level */
  LED_IS_ON = 1,       /* held at the active level */
  LED_IS_BLINKING = 2, /* toggled by GPIO_LED_Dynamic_Handle every period */
  LED_IS_FADING = 3,   /* ramped up and down by GPIO_LED_Dynamic_Handle */
} GPIO_LEDStateTypeDef;

/* An indicator LED; the caller owns it, normally zeroed static storage. */
typedef struct {
  GPIO_LEDStateTypeDef state; /* current mode */
  GPIO_TypeDef* LED_Port;     /* port of the LED pin; null: not bound */
  uint32_t LED_Pin;           /* pin bit mask; only the low 16 bits are driven */
  uint8_t LED_ActiveLvl;      /* level that lights the LED: 0 low, non-zero high */
  uint32_t LED_Period;        /* blinking: ms between toggles; fading: ms of one ramp cycle */
  uint32_t tickprev;          /* tick of the latest toggle or ramp step */
} GPIO_LEDTypeDef;

/* Enables the clock of GPIO port A, B, C, D or E (one bit of RCC APB2ENR, read back once).
 * HAL_OK:    enabled.
 * HAL_ERROR: GPIOx is none of those ports (null included); no register is written. */
HAL_StatusTypeDef GPIO_Clock_Enable(GPIO_TypeDef* GPIOx);

/* Binds led to a pin and drives it dark (LED_IS_OFF). LED_Period and tickprev are kept.
 * HAL_OK:    bound.
 * HAL_ERROR: led or GPIOx is null; nothing is written. */
HAL_StatusTypeDef GPIO_LED_Init(GPIO_LEDTypeDef* led, GPIO_TypeDef* GPIOx, uint32_t GPIO_PIN_X,
                                uint8_t LED_ActiveLevel);

/* LED_IS_ON and the pin at the active level; stops blinking or fading at once.
 * HAL_OK:    lit.
 * HAL_ERROR: led is null (nothing written), or led has no port (state set, no pin written). */
HAL_StatusTypeDef GPIO_LED_On(GPIO_LEDTypeDef* led);

/* LED_IS_OFF and the pin at the inactive level; stops blinking or fading at once.
 * HAL_OK:    dark.
 * HAL_ERROR: led is null (nothing written), or led has no port (state set, no pin written). */
HAL_StatusTypeDef GPIO_LED_Off(GPIO_LEDTypeDef* led);

/* LED_IS_BLINKING with the given period: each level lasts more than `period` ms. Starts from
 * the pin's present level and the previous tickprev.
 * HAL_OK:    blinking.
 * HAL_ERROR: led is null or has no port; nothing is written. */
HAL_StatusTypeDef GPIO_LED_Blink_Start(GPIO_LEDTypeDef* led, uint32_t period);

/* LED_IS_FADING: the shared ramp takes a step each time more than period / 30 ms have passed
 * since the LED's previous step (30 steps per cycle). The ramp is not reset.
 * HAL_OK:    fading.
 * HAL_ERROR: led is null or has no port; nothing is written. */
HAL_StatusTypeDef GPIO_LED_Fading_Start(GPIO_LEDTypeDef* led, uint32_t period);

/* One time slice of blinking or fading for led; nothing for other modes, a null led or an
 * led without port. */
void GPIO_LED_Dynamic_Handle(GPIO_LEDTypeDef* led);

#ifdef __cplusplus
}
#endif

#endif /* KEYLAMP_H */
