/*
 * The player screen: icon geometry, the frame of the player screen and the frame pacing.
 *
 * Layout of the 128 x 32 frame (rows are pixel rows, columns pixel columns):
 *   title "Velmora Dawn Theme"   text origin (0, 0), glyph rows 1-10
 *   loop icon                    columns 9-20, rows 14-26; on-mark 12-17 x 19-21 inverted
 *   backward icon                bar at column 38, triangle 39-47, rows 16-24
 *   play sign / pause bars       triangle 58-66 / bars at 60 and 65, rows 16-24
 *   forward icon                 triangle 77-85, bar at column 86, rows 16-24
 *   pressed highlights           12 x 11 blocks from (37|57|76, 15), inverted
 *   speed "x1.0"                 text origin (101, 15); inverse video unless 0.95 < speed < 1.05
 *   position bar                 row 30, columns 0 to currenttime x 128
 * The white theme inverts the whole frame last.
 *
 * Only the main loop draws. Example_GFX_IconInit must run before the first frame.
 */
#ifndef VISTREL_H
#define VISTREL_H

#include <stdint.h>

#include "gfx_lib.h"
#include "menu_interface.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Rectangle inverted to highlight an icon: columns xPos_Start .. xPos_Start + area_Width - 1,
 * rows yPos_Start .. yPos_Start + area_Height - 1. */
typedef struct {
  uint8_t xPos_Start;
  uint8_t yPos_Start;
  uint8_t area_Width;
  uint8_t area_Height;
  uint8_t selected_Width; /* width of a selection mark; nothing draws one, kept 0 */
} PresesIconTypeDef;

/* Play/stop: the pause bars while playing, the play triangle while stopped. */
typedef struct {
  GFX_LineHandleTypeDef play_lines[2];
  GFX_TriangleHandleTypeDef stop;
  PresesIconTypeDef PressedArea; /* inverted while the play button is reported pressed */
} StopPlayIconTypeDef;

/* Forward or backward: a triangle and a bar beside its tip. */
typedef struct {
  GFX_LineHandleTypeDef line;
  GFX_TriangleHandleTypeDef trig;
  PresesIconTypeDef PressedArea; /* inverted while its button is reported pressed */
} ForwardBackwardIconTypeDef;

/* Loop: a box with rounded corners whose right edge is at xPos_Start + icon_Width and whose
 * bottom edge is at yPos_Start + icon_Height, drawn by GFX_Draw_LoopIcon. */
typedef struct {
  uint8_t xPos_Start;
  uint8_t yPos_Start;
  uint8_t icon_Width;
  uint8_t icon_Height;
  PresesIconTypeDef PressedArea; /* inverted while looping is on: a bar inside the loop */
} LoopIconTypeDef;

typedef struct {
  StopPlayIconTypeDef StopPlay;
  ForwardBackwardIconTypeDef Forward;
  ForwardBackwardIconTypeDef Backward;
  LoopIconTypeDef Loop;
} GFXIconsTypeDef;

/* The icon geometry: all zero until Example_GFX_IconInit, constant afterwards. */
extern GFXIconsTypeDef icons;

/* Fills `icons` with the screen's geometry. Calling it again writes the same values. */
void Example_GFX_IconInit(void);

/* Draws the loop icon for the box with top-left corner (x, y), right edge x + width and
 * bottom edge y + height: four quarter arcs of radius min(width, height) / 4, four edges and
 * two arrow heads showing a clockwise circulation. The arrow heads reach two rows above y and
 * two below y + height, so keep y >= 2 and y + height <= 29 for the icon to fit the frame.
 * Coordinates wrap modulo 256; pixels off the frame are dropped. */
void GFX_Draw_LoopIcon(uint8_t* Buffer_Frame, uint8_t x, uint8_t y, uint8_t width, uint8_t height,
                       uint8_t pxColor);

/* Draws the whole frame for *player into oled_buf (nothing is sent). Reads the record, icons
 * and menu_white_theme; writes only the frame buffer. */
void Example_GFX_CreateFrame(PlayerTypeDef* player);

/* Frame pacing, called on every pass of the main loop: once more than 50 ms have passed since
 * the last frame began, draws a new frame and sends it to the panel (about 12.5 ms of bus
 * time). The time stamp is taken before drawing, so drawing and sending count inside the
 * period. */
void Example_OLED_GFX_Update(PlayerTypeDef* player);

#ifdef __cplusplus
}
#endif

#endif /* VISTREL_H */
