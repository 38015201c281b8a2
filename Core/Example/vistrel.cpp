// The player screen: icon geometry, loop icon, frame composition and frame pacing.
#include "vistrel.h"

#include "oled.h"
#include "speed_text.h"
#include "stm32f1xx_hal.h"

GFXIconsTypeDef icons;
int menu_white_theme = 0;

namespace {

// Every icon of the screen; pxColor 1 and Filled 0 throughout. Forward and backward are
// mirror images about column 62.
constexpr GFXIconsTypeDef kIconGeometry = {
    /* StopPlay */ {
        /* play_lines */ {{60, 16, 60, 24, 1}, {65, 16, 65, 24, 1}},
        /* stop */ {58, 16, 58, 24, 66, 20, 1, 0},
        /* PressedArea */ {57, 15, 12, 11, 0},
    },
    /* Forward */ {
        /* line */ {86, 16, 86, 24, 1},
        /* trig */ {77, 16, 77, 24, 85, 20, 1, 0},
        /* PressedArea */ {76, 15, 12, 11, 0},
    },
    /* Backward */ {
        /* line */ {38, 16, 38, 24, 1},
        /* trig */ {47, 16, 47, 24, 39, 20, 1, 0},
        /* PressedArea */ {37, 15, 12, 11, 0},
    },
    /* Loop */ {
        /* box */ 9, 16, 11, 8,
        /* PressedArea */ {12, 19, 6, 3, 0},
    },
};

const char kTrackTitle[] = "Velmora Dawn Theme";

void invert_area(const PresesIconTypeDef* area) {
  GFX_Invertion_Area(oled_buf, area->xPos_Start, area->yPos_Start, area->area_Width,
                     area->area_Height);
}

}  // namespace

extern "C" {

void Example_GFX_IconInit(void) { icons = kIconGeometry; }

void GFX_Draw_LoopIcon(uint8_t* Buffer_Frame, uint8_t x, uint8_t y, uint8_t width, uint8_t height,
                       uint8_t pxColor) {
  // Sums in int, handed on as their low 8 bits.
  const int r = (width < height ? width : height) / 4;
  const int xl = x + r;
  const int xr = x + width - r;
  const int yt = y + r;
  const int yb = y + height - r;
  const int right = x + width;
  const int bottom = y + height;
  auto u8 = [](int v) { return static_cast<uint8_t>(v); };

  // Corners: top-right, top-left, bottom-left, bottom-right.
  __GFX_Draw_Arc(Buffer_Frame, u8(xr), u8(yt), u8(r), 270, 360, pxColor);
  __GFX_Draw_Arc(Buffer_Frame, u8(xl), u8(yt), u8(r), 180, 270, pxColor);
  __GFX_Draw_Arc(Buffer_Frame, u8(xl), u8(yb), u8(r), 90, 180, pxColor);
  __GFX_Draw_Arc(Buffer_Frame, u8(xr), u8(yb), u8(r), 0, 90, pxColor);

  // Edges. The top one stops and the bottom one starts two columns short of its corner,
  // leaving the gap in which each arrow head sits.
  __GFX_Draw_Line(Buffer_Frame, u8(xl), y, u8(xr - 2), y, pxColor);
  __GFX_Draw_Line(Buffer_Frame, x, u8(yt), x, u8(yb), pxColor);
  __GFX_Draw_Line(Buffer_Frame, u8(xl + 2), u8(bottom), u8(xr), u8(bottom), pxColor);
  __GFX_Draw_Line(Buffer_Frame, u8(right), u8(yt), u8(right), u8(yb), pxColor);

  // Arrow heads: rightwards at the end of the top edge, leftwards at the start of the bottom.
  __GFX_Draw_Line(Buffer_Frame, u8(xr - 2), y, u8(xr - 4), u8(y - 2), pxColor);
  __GFX_Draw_Line(Buffer_Frame, u8(xr - 2), y, u8(xr - 4), u8(y + 2), pxColor);
  __GFX_Draw_Line(Buffer_Frame, u8(xl + 2), u8(bottom), u8(xl + 4), u8(bottom - 2), pxColor);
  __GFX_Draw_Line(Buffer_Frame, u8(xl + 2), u8(bottom), u8(xl + 4), u8(bottom + 2), pxColor);
}

void Example_GFX_CreateFrame(PlayerTypeDef* player) {
  GFX_Clean_Buffer_Frame(oled_buf, GFX_BUFFER_SIZE);

  GFX_Output_String(oled_buf, 0, 0, const_cast<char*>(kTrackTitle), 0, 0);

  if (player->play != 0u) {
    GFX_Draw_Line(oled_buf, &icons.StopPlay.play_lines[0]);
    GFX_Draw_Line(oled_buf, &icons.StopPlay.play_lines[1]);
  } else {
    GFX_Draw_Triangle(oled_buf, &icons.StopPlay.stop);
  }
  if (player->pressed_start != 0u) {
    invert_area(&icons.StopPlay.PressedArea);
  }

  // Truncation toward zero: a position a little below 0.0 shows the first pixel only.
  const uint8_t bar_end = static_cast<uint8_t>(static_cast<int>(player->currenttime * 128.0f));
  __GFX_Draw_Line(oled_buf, 0, 30, bar_end, 30, 1);

  GFX_Draw_Triangle(oled_buf, &icons.Forward.trig);
  GFX_Draw_Line(oled_buf, &icons.Forward.line);
  if (player->pressed_forward != 0u) {
    invert_area(&icons.Forward.PressedArea);
  }

  GFX_Draw_Triangle(oled_buf, &icons.Backward.trig);
  GFX_Draw_Line(oled_buf, &icons.Backward.line);
  if (player->pressed_backward != 0u) {
    invert_area(&icons.Backward.PressedArea);
  }

  // "x" + digit + point + decimal + terminator, as "x%.1f" prints it. A speed that needs more
  // characters (the model never makes one) is cut short, never written past the buffer.
  char buff_speed[EXAMPLE_SPEED_TEXT_SIZE];
  Example_Format_Speed(buff_speed, player->speed);
  GFX_Output_String(oled_buf, 101, 15, buff_speed, 0, Example_Speed_Marked(player->speed));

  GFX_Draw_LoopIcon(oled_buf, icons.Loop.xPos_Start, icons.Loop.yPos_Start, icons.Loop.icon_Width,
                    icons.Loop.icon_Height, 1);
  if (player->loop != 0u) {
    invert_area(&icons.Loop.PressedArea);
  }

  if (menu_white_theme != 0) {
    GFX_Invertion_Display(oled_buf);
  }
}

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
