// The player model: buttons into state, and the simulated playback position.
#include "menu_interface.h"

#include <stddef.h>

#include "stm32f1xx_hal.h"

// The record's layout is shared with the screens and read by tools from a running image, so
// it is pinned here: one word of flags, then the two floats, then the six switch records.
static_assert(sizeof(float) == 4, "position and speed are single precision");
static_assert(offsetof(PlayerTypeDef, currenttime) == 4, "the flags fill exactly one 32-bit word");
static_assert(offsetof(PlayerTypeDef, speed) == 8, "speed follows the position");
static_assert(offsetof(PlayerTypeDef, SwTheme) ==
                  (12 + alignof(GPIO_SwitchTypeDef) - 1) / alignof(GPIO_SwitchTypeDef) *
                      alignof(GPIO_SwitchTypeDef),
              "the switch records follow the speed");
static_assert(offsetof(PlayerTypeDef, SwLoop) ==
                  offsetof(PlayerTypeDef, SwTheme) + 5 * sizeof(GPIO_SwitchTypeDef),
              "six switch records in a row: theme, play, forward, backward, speed, loop");
static_assert(sizeof(PlayerTypeDef) ==
                  offsetof(PlayerTypeDef, SwLoop) + sizeof(GPIO_SwitchTypeDef),
              "nothing after the loop switch");

float sim_music_long_sec = 10.0f;
float sim_music_step = 0.0f;

namespace {

// The switches' filter time. A build may name another (the fuzzer's tests hold such a firmware
// against the chip image to see the difference found); the firmware as shipped filters 70 ms.
#ifndef PELKIN_FILTER_DELAY_MS
#define PELKIN_FILTER_DELAY_MS 70
#endif
constexpr uint32_t kFilterDelayMs = PELKIN_FILTER_DELAY_MS;
// The position moves on only when strictly more than this many ticks have passed.
constexpr uint32_t kStepPeriodMs = 10;

// A press edge: reported pressed on this pass while the raw state of the pass before was
// released. `reported` is the result of the one GPIO_Read_Swich call of this pass.
bool press_edge(const GPIO_SwitchTypeDef* sw, uint8_t reported) {
  return reported != 0 && sw->Sw_GrandPrevState == 0;
}

constexpr float kSpeedMax = static_cast<float>(MENU_SPEED_MAX);
static_assert(static_cast<double>(kSpeedMax) == MENU_SPEED_MAX, "the speed limit is a float");

// Base step per update: one hundredth of a second of the track, in single precision with
// the multiplication first.
float base_step() { return 1.0f / (sim_music_long_sec * 100.0f); }

}  // namespace

extern "C" {

void Menu_Control_Init(PlayerTypeDef* player) {
  // Status ignored: the ports are fixed and never null.
  (void)GPIO_Switch_Init(&player->SwTheme, GPIOA, GPIO_PIN_6, 0);
  (void)GPIO_Switch_Init(&player->SwPlay, GPIOB, GPIO_PIN_1, 0);
  (void)GPIO_Switch_Init(&player->SwForward, GPIOB, GPIO_PIN_10, 0);
  (void)GPIO_Switch_Init(&player->SwBackward, GPIOB, GPIO_PIN_0, 0);
  (void)GPIO_Switch_Init(&player->SwSpeed, GPIOB, GPIO_PIN_11, 0);
  (void)GPIO_Switch_Init(&player->SwLoop, GPIOA, GPIO_PIN_7, 0);

  player->SwTheme.Sw_FilterDelay = kFilterDelayMs;
  player->SwPlay.Sw_FilterDelay = kFilterDelayMs;
  player->SwForward.Sw_FilterDelay = kFilterDelayMs;
  player->SwBackward.Sw_FilterDelay = kFilterDelayMs;
  player->SwSpeed.Sw_FilterDelay = kFilterDelayMs;
  player->SwLoop.Sw_FilterDelay = kFilterDelayMs;

  player->speed = 1.0f;
}

void Menu_Control_ReadGPIO(PlayerTypeDef* player) {
  uint8_t reported = GPIO_Read_Swich(&player->SwTheme);
  if (press_edge(&player->SwTheme, reported)) {
    menu_white_theme ^= 1;
  }

  reported = GPIO_Read_Swich(&player->SwPlay);
  if (reported != 0) {
    if (press_edge(&player->SwPlay, reported)) {
      player->play ^= 1u;
    }
    player->pressed_start = 1u;
  } else {
    player->pressed_start = 0u;
  }

  player->pressed_forward = GPIO_Read_Swich(&player->SwForward) != 0 ? 1u : 0u;
  player->pressed_backward = GPIO_Read_Swich(&player->SwBackward) != 0 ? 1u : 0u;

  // Loop before speed: the order of the calls, not of the records, is what a trace shows.
  reported = GPIO_Read_Swich(&player->SwLoop);
  if (press_edge(&player->SwLoop, reported)) {
    player->loop ^= 1u;
  }

  reported = GPIO_Read_Swich(&player->SwSpeed);
  if (reported != 0) {
    // The step is stated in double precision: the speed widened, 0.5 added, the sum narrowed.
    // A double carries more than twice a float's 24 bits plus two, so rounding the sum first
    // to double and then to float gives the float sum every time; and the limit is exact in
    // single precision, so the comparison is too. No double arithmetic is needed.
    if (press_edge(&player->SwSpeed, reported)) {
      player->speed = player->speed + 0.5f;
    }
    if (player->speed > kSpeedMax) {
      player->speed = 0.5f;
    }
  }
}

void Menu_Control_Music(PlayerTypeDef* player) {
  static uint32_t prevtick = 0;

  // Range check. "Not at most 1.0" rather than "above 1.0" so that a position that is not a
  // number at all also goes back to the start.
  if (!(player->currenttime <= 1.0f)) {
    player->currenttime = 0.0f;
    if (player->loop == 0u) {
      player->play = 0u;
    }
  } else if (player->currenttime < 0.0f) {
    player->currenttime = player->loop != 0u ? 1.0f : 0.0f;
  }

  const bool forward = player->pressed_forward != 0u;
  const bool backward = player->pressed_backward != 0u;

  sim_music_step = base_step();
  if (player->play != 0u) {
    if (!backward && !forward) {
      sim_music_step *= player->speed;
    }
  } else {
    sim_music_step = 0.0f;
  }
  if (backward && !forward && player->currenttime > 0.0f) {
    sim_music_step = -1.0f / (sim_music_long_sec * 100.0f);
  }
  if (forward && !backward) {
    const float base = base_step();
    sim_music_step = base + base;
  }

  const uint32_t now = HAL_GetTick();
  if (now - prevtick > kStepPeriodMs) {
    prevtick = now;
    player->currenttime += sim_music_step;
  }
}

}  // extern "C"
