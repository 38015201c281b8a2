// Graphics library: pixels, inversion, text, lines, triangles, arcs, rectangles, circles.
#include "gfx_lib.h"

#include <math.h>
#include <string.h>

#include "font_tahoma_8_prop.h"

/* ---- Frame buffer and pixels ------------------------------------------------------------- */

void GFX_Clean_Buffer_Frame(uint8_t* Buffer_Frame, uint32_t Buffer_Frame_Size) {
  (void)Buffer_Frame;
  (void)Buffer_Frame_Size;
}

void GFX_Draw_Pixel(uint8_t* Buffer_Frame, uint8_t xPos, uint8_t yPos, uint8_t pxColor) {
  (void)Buffer_Frame;
  (void)xPos;
  (void)yPos;
  (void)pxColor;
}

void GFX_Invertion_Area(uint8_t* Buffer_Frame, uint16_t xPos_Start, uint16_t yPos_Start,
                        uint16_t width, uint16_t height) {
  (void)Buffer_Frame;
  (void)xPos_Start;
  (void)yPos_Start;
  (void)width;
  (void)height;
}

void GFX_Invertion_Display(uint8_t* Buffer_Frame) { (void)Buffer_Frame; }

/* ---- Lines, triangles, arcs, rectangles, circles ----------------------------------------- */

void GFX_Draw_Line(uint8_t* Buffer_Frame, GFX_LineHandleTypeDef* hLine) {
  (void)Buffer_Frame;
  (void)hLine;
}

void __GFX_Draw_Line(uint8_t* Buffer_Frame, uint8_t xPos_Start, uint8_t yPos_Start,
                     uint8_t xPos_End, uint8_t yPos_End, uint8_t pxColor) {
  (void)Buffer_Frame;
  (void)xPos_Start;
  (void)yPos_Start;
  (void)xPos_End;
  (void)yPos_End;
  (void)pxColor;
}

void GFX_Draw_Triangle(uint8_t* Buffer_Frame, GFX_TriangleHandleTypeDef* hTriangle) {
  (void)Buffer_Frame;
  (void)hTriangle;
}

void __GFX_Draw_Triangle(uint8_t* Buffer_Frame, uint8_t xPos1, uint8_t yPos1, uint8_t xPos2,
                         uint8_t yPos2, uint8_t xPos3, uint8_t yPos3, uint8_t pxColor) {
  (void)Buffer_Frame;
  (void)xPos1;
  (void)yPos1;
  (void)xPos2;
  (void)yPos2;
  (void)xPos3;
  (void)yPos3;
  (void)pxColor;
}

void GFX_Draw_Arc(uint8_t* Buffer_Frame, GFX_ArcHandleTypeDef* hArc) {
  (void)Buffer_Frame;
  (void)hArc;
}

void __GFX_Draw_Arc(uint8_t* Buffer_Frame, uint8_t xPos, uint8_t yPos, uint8_t radius,
                    uint16_t startAngle, uint16_t endAngle, uint8_t pxColor) {
  (void)Buffer_Frame;
  (void)xPos;
  (void)yPos;
  (void)radius;
  (void)startAngle;
  (void)endAngle;
  (void)pxColor;
}

void GFX_Draw_Rectangle(uint8_t* Buffer_Frame, GFX_RectangleHandleTypeDef* hRectangle) {
  (void)Buffer_Frame;
  (void)hRectangle;
}

void __GFX_Draw_Rectangle(uint8_t* Buffer_Frame, uint8_t xPos_Start, uint8_t yPos_Start,
                          uint8_t rectangle_Width, uint8_t rectangle_Height, uint8_t pxColor) {
  (void)Buffer_Frame;
  (void)xPos_Start;
  (void)yPos_Start;
  (void)rectangle_Width;
  (void)rectangle_Height;
  (void)pxColor;
}

void __GFX_Draw_Rectangle_Filled(uint8_t* Buffer_Frame, uint8_t xPos_Start, uint8_t yPos_Start,
                                 uint8_t rectangle_Width, uint8_t rectangle_Height,
                                 uint8_t pxColor) {
  (void)Buffer_Frame;
  (void)xPos_Start;
  (void)yPos_Start;
  (void)rectangle_Width;
  (void)rectangle_Height;
  (void)pxColor;
}

void GFX_Draw_Circle(uint8_t* Buffer_Frame, GFX_CircleHandleTypeDef* hCircle) {
  (void)Buffer_Frame;
  (void)hCircle;
}

void __GFX_Draw_Circle(uint8_t* Buffer_Frame, uint8_t xPos, uint8_t yPos, uint8_t circle_Radius,
                       uint8_t pxColor) {
  (void)Buffer_Frame;
  (void)xPos;
  (void)yPos;
  (void)circle_Radius;
  (void)pxColor;
}

void __GFX_Draw_Circle_Filled(uint8_t* Buffer_Frame, int8_t xPos, int8_t yPos,
                              int8_t circle_Radius, uint8_t pxColor) {
  (void)Buffer_Frame;
  (void)xPos;
  (void)yPos;
  (void)circle_Radius;
  (void)pxColor;
}

/* ---- Text -------------------------------------------------------------------------------- */

uint8_t chSpacing = 0;

void GFX_Draw_Char_1_Byte(uint8_t* Buffer_Frame, uint8_t xPos, uint8_t yPos, char Symbol,
                          uint8_t Inversion) {
  (void)Buffer_Frame;
  (void)xPos;
  (void)yPos;
  (void)Symbol;
  (void)Inversion;
}

void GFX_Draw_Char_2_Byte(uint8_t* Buffer_Frame, uint8_t xPos, uint8_t yPos, uint8_t Symbol,
                          uint8_t Inversion) {
  (void)Buffer_Frame;
  (void)xPos;
  (void)yPos;
  (void)Symbol;
  (void)Inversion;
}

void GFX_Output_String(uint8_t* Buffer_Frame, uint8_t xPos, uint8_t yPos, char* String,
                       uint8_t setChSpacing, uint8_t Inversion) {
  (void)Buffer_Frame;
  (void)xPos;
  (void)yPos;
  (void)String;
  (void)setChSpacing;
  (void)Inversion;
}
