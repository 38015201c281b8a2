// Frame pacing and icon set-up for an image that draws with tarnoby. main calls both; tarnoby
// keeps no icon record, so there is nothing to set up, and the pacing is the one vistrel uses:
// a frame once more than 50 ms have passed since the last one began.
#include "menu_interface.h"
#include "oled.h"
#include "stm32f1xx_hal.h"
#include "vistrel.h"

extern "C" {

void Example_GFX_IconInit(void) {}

void Example_OLED_GFX_Update(PlayerTypeDef* player) {
  static uint32_t oled_prevtick = 0;
  const uint32_t oled_period = 50;

  if (uwTick - oled_prevtick <= oled_period) {
    return;
  }
  oled_prevtick = uwTick;
  Example_GFX_CreateFrame(player);
  oled_refresh();
}

}  // extern "C"
