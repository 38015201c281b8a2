/* The graphics library's headers as a C program sees them: the records are plain C structs and
 * every operation links under its own, unmangled name. */
#include "gfx_arc.h"
#include "gfx_lib.h"

#include <stddef.h>

/* Draws a short line, a triangle and an arc through both forms and returns the byte that holds
 * column 2 of rows 0 to 7, so that the C++ test can check that the calls landed. */
uint8_t gfx_header_check_draw(uint8_t* frame);

uint8_t gfx_header_check_draw(uint8_t* frame) {
  GFX_LineHandleTypeDef line = {2, 0, 2, 3, 1};
  GFX_TriangleHandleTypeDef triangle = {10, 0, 10, 4, 14, 2, 1, 0};
  GFX_ArcHandleTypeDef arc = {30, 3, 2, 0, 359, 1, 0};
  GFX_RectangleHandleTypeDef rectangle = {40, 0, 3, 3, 1, 1};
  GFX_CircleHandleTypeDef circle = {50, 3, 2, 1, 0};
  float cosine, sine;

  GFX_Clean_Buffer_Frame(frame, GFX_BUFFER_SIZE);
  GFX_Draw_Line(frame, &line);
  GFX_Draw_Triangle(frame, &triangle);
  GFX_Draw_Arc(frame, &arc);
  GFX_Draw_Rectangle(frame, &rectangle);
  GFX_Draw_Circle(frame, &circle);
  GFX_Draw_Pixel(frame, 2, 7, 1);
  GFX_Arc_Direction(0, &cosine, &sine);
  GFX_Draw_Pixel(frame, (uint8_t)GFX_Arc_Coordinate(cosine, 2, 60), (uint8_t)sine, 1);
  GFX_Draw_Line(NULL, &line);
  return frame[2];
}
