// The alternative player screen: the same frame as vistrel, element for element, with every
// coordinate written into its drawing call and no icon record. It defines the same drawing
// functions and theme flag as vistrel, so an image links exactly one of the two; an image
// built with this module takes its frame pacing and icon set-up from the tarnoby_pacing module.
#include "gfx_lib.h"
#include "menu_interface.h"
#include "oled.h"
#include "speed_text.h"
#include "vistrel.h"

int menu_white_theme = 0;

namespace {

const char kTrackTitle[] = "Velmora Dawn Theme";

}  // namespace

extern "C" {

void GFX_Draw_LoopIcon(uint8_t* Buffer_Frame, uint8_t x, uint8_t y, uint8_t width, uint8_t height,
                       uint8_t pxColor) {
  const uint8_t r = static_cast<uint8_t>((width < height ? width : height) / 4);
  const uint8_t xl = static_cast<uint8_t>(x + r);
  const uint8_t xr = static_cast<uint8_t>(x + width - r);
  const uint8_t yt = static_cast<uint8_t>(y + r);
  const uint8_t yb = static_cast<uint8_t>(y + height - r);
  const uint8_t x_end = static_cast<uint8_t>(x + width);
  const uint8_t y_end = static_cast<uint8_t>(y + height);

  __GFX_Draw_Arc(Buffer_Frame, xr, yt, r, 270, 360, pxColor);
  __GFX_Draw_Arc(Buffer_Frame, xl, yt, r, 180, 270, pxColor);
  __GFX_Draw_Arc(Buffer_Frame, xl, yb, r, 90, 180, pxColor);
  __GFX_Draw_Arc(Buffer_Frame, xr, yb, r, 0, 90, pxColor);

  __GFX_Draw_Line(Buffer_Frame, xl, y, static_cast<uint8_t>(xr - 2), y, pxColor);
  __GFX_Draw_Line(Buffer_Frame, x, yt, x, yb, pxColor);
  __GFX_Draw_Line(Buffer_Frame, static_cast<uint8_t>(xl + 2), y_end, xr, y_end, pxColor);
  __GFX_Draw_Line(Buffer_Frame, x_end, yt, x_end, yb, pxColor);

  const uint8_t top_tip = static_cast<uint8_t>(xr - 2);
  const uint8_t top_tail = static_cast<uint8_t>(xr - 4);
  __GFX_Draw_Line(Buffer_Frame, top_tip, y, top_tail, static_cast<uint8_t>(y - 2), pxColor);
  __GFX_Draw_Line(Buffer_Frame, top_tip, y, top_tail, static_cast<uint8_t>(y + 2), pxColor);
  const uint8_t bottom_tip = static_cast<uint8_t>(xl + 2);
  const uint8_t bottom_tail = static_cast<uint8_t>(xl + 4);
  __GFX_Draw_Line(Buffer_Frame, bottom_tip, y_end, bottom_tail, static_cast<uint8_t>(y_end - 2),
                  pxColor);
  __GFX_Draw_Line(Buffer_Frame, bottom_tip, y_end, bottom_tail, static_cast<uint8_t>(y_end + 2),
                  pxColor);
}

void Example_GFX_CreateFrame(PlayerTypeDef* player) {
  GFX_Clean_Buffer_Frame(oled_buf, 512);

  GFX_Output_String(oled_buf, 0, 0, const_cast<char*>(kTrackTitle), 0, 0);

  if (player->play != 0u) {
    __GFX_Draw_Line(oled_buf, 60, 16, 60, 24, 1);
    __GFX_Draw_Line(oled_buf, 65, 16, 65, 24, 1);
  } else {
    __GFX_Draw_Triangle(oled_buf, 58, 16, 58, 24, 66, 20, 1);
  }
  if (player->pressed_start != 0u) {
    GFX_Invertion_Area(oled_buf, 57, 15, 12, 11);
  }

  const uint8_t bar_end = static_cast<uint8_t>(static_cast<int>(player->currenttime * 128.0f));
  __GFX_Draw_Line(oled_buf, 0, 30, bar_end, 30, 1);

  __GFX_Draw_Triangle(oled_buf, 77, 16, 77, 24, 85, 20, 1);
  __GFX_Draw_Line(oled_buf, 86, 16, 86, 24, 1);
  if (player->pressed_forward != 0u) {
    GFX_Invertion_Area(oled_buf, 76, 15, 12, 11);
  }

  __GFX_Draw_Triangle(oled_buf, 47, 16, 47, 24, 39, 20, 1);
  __GFX_Draw_Line(oled_buf, 38, 16, 38, 24, 1);
  if (player->pressed_backward != 0u) {
    GFX_Invertion_Area(oled_buf, 37, 15, 12, 11);
  }

  // A speed that needs more than four characters is cut at the buffer.
  char buff_speed[EXAMPLE_SPEED_TEXT_SIZE];
  Example_Format_Speed(buff_speed, player->speed);
  GFX_Output_String(oled_buf, 101, 15, buff_speed, 0, Example_Speed_Marked(player->speed));

  GFX_Draw_LoopIcon(oled_buf, 9, 16, 11, 8, 1);
  if (player->loop != 0u) {
    GFX_Invertion_Area(oled_buf, 12, 19, 6, 3);
  }

  if (menu_white_theme != 0) {
    GFX_Invertion_Display(oled_buf);
  }
}

}  // extern "C"
