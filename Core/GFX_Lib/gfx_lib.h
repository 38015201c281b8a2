/*
 * Graphics library: drawing into a caller-owned 128 x 32 one-bit-per-pixel frame buffer.
 *
 * Frame buffer format: 512 bytes in 4 pages of 8 rows. Pixel (x, y) is bit (y % 8) of byte
 * x + 128 * (y / 8); bit 0 is the top row of its page. A set bit is a lit pixel. The same
 * layout is the panel's display memory, so the buffer goes to the panel unchanged.
 *
 * Coordinates are unsigned 8-bit pixels, x to the right, y downwards from the top-left corner.
 * Angles are whole degrees, 0 to the right and 90 downwards (clockwise on the panel).
 * A pixel value (pxColor) of 0 is dark, any other value lit.
 *
 * Every operation takes the buffer first; a null buffer or record draws nothing. Pixels off
 * the panel are dropped one by one, as GFX_Draw_Pixel drops them: the result of every
 * operation is that of drawing its pixels one by one through GFX_Draw_Pixel, though the work
 * goes by page bytes and words (a glyph column, a vertical run, four columns of a row).
 * Operations that take a handle record have a twin with two leading underscores that takes
 * the same values as separate arguments. Records are only read, never changed.
 *
 * Only the main loop draws; the library keeps no state except chSpacing.
 */
#ifndef GFX_LIB_H
#define GFX_LIB_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define GFX_WIDTH 128u
#define GFX_HEIGHT 32u
#define GFX_BUFFER_SIZE 512u

/* ---- Handle records ---------------------------------------------------------------------- */

typedef struct {
  uint8_t xPos_Start; /* column of the start point */
  uint8_t yPos_Start; /* row of the start point */
  uint8_t xPos_End;   /* column of the end point */
  uint8_t yPos_End;   /* row of the end point */
  uint8_t pxColor;    /* pixel value of the line */
} GFX_LineHandleTypeDef;

typedef struct {
  uint8_t xPos1, yPos1; /* first corner */
  uint8_t xPos2, yPos2; /* second corner */
  uint8_t xPos3, yPos3; /* third corner */
  uint8_t pxColor;      /* pixel value of the outline */
  uint8_t Filled;       /* not read: both triangle operations draw the outline only */
} GFX_TriangleHandleTypeDef;

typedef struct {
  uint8_t xPos, yPos;  /* centre */
  uint8_t radius;      /* radius in pixels */
  uint16_t startAngle; /* first angle, whole degrees */
  uint16_t endAngle;   /* last angle, whole degrees, included */
  uint8_t pxColor;     /* pixel value */
  uint8_t Filled;      /* non-zero: GFX_Draw_Arc draws the sector (see there) */
} GFX_ArcHandleTypeDef;

typedef struct {
  uint8_t xPos_Start, yPos_Start; /* top-left corner */
  uint8_t rectangle_Width;        /* width in pixels */
  uint8_t rectangle_Height;       /* height in pixels */
  uint8_t pxColor;                /* pixel value */
  uint8_t Filled;                 /* non-zero: GFX_Draw_Rectangle fills the area */
} GFX_RectangleHandleTypeDef;

typedef struct {
  uint8_t xPos, yPos;    /* centre */
  uint8_t circle_Radius; /* radius in pixels */
  uint8_t pxColor;       /* pixel value */
  uint8_t Filled;        /* non-zero: GFX_Draw_Circle draws the disc */
} GFX_CircleHandleTypeDef;

/* ---- Frame buffer and pixels ------------------------------------------------------------- */

/* Zeroes Buffer_Frame_Size bytes from the start of the buffer (512 for the whole panel); the
 * size is not compared with the buffer's length. */
void GFX_Clean_Buffer_Frame(uint8_t* Buffer_Frame, uint32_t Buffer_Frame_Size);
/* Sets (pxColor non-zero) or clears one pixel; the other bits of its byte keep their values.
 * A pixel off the panel (x > 127 or y > 31) is ignored. */
void GFX_Draw_Pixel(uint8_t* Buffer_Frame, uint8_t xPos, uint8_t yPos, uint8_t pxColor);
/* Toggles every pixel of the width x height rectangle at (xPos_Start, yPos_Start). A rectangle
 * that does not lie wholly on the panel is refused as a whole, never clipped. */
void GFX_Invertion_Area(uint8_t* Buffer_Frame, uint16_t xPos_Start, uint16_t yPos_Start,
                        uint16_t width, uint16_t height);
/* Toggles all 128 x 32 pixels. */
void GFX_Invertion_Display(uint8_t* Buffer_Frame);

/* ---- Text -------------------------------------------------------------------------------- */

/* Text uses the built-in 8-point proportional font (font_tahoma_8_prop.h): codes 0x20 to 0x7E
 * are ASCII, 0x7F a hollow box, 0x80 to 0xFF Windows-1251 (Cyrillic). Codes are taken as
 * unsigned bytes whatever the signedness of char. A glyph has an advance w of 2 to 8 pixels and
 * ten rows; drawn at (x, y) they land on rows y + 1 to y + 10 (row y is not written). Text is
 * opaque: every pixel of the cell, w + 1 columns, is written, ink and background alike. Bit 0
 * of Inversion alone chooses the colours: clear for lit ink on dark, set for dark ink on lit.
 * Coordinates are 8-bit sums (they wrap at 256); pixels off the panel are dropped. */

/* Cell width (advance + 1) of the character drawn last; read by GFX_Output_String to move the
 * pen. 0 until a character has been drawn. */
extern uint8_t chSpacing;

/* Draws one character with its cell at column xPos. A glyph of width 6 or less also clears
 * its rows from the end of its cell up to column xPos + 8 to dark, inverted or not. Sets
 * chSpacing to w + 1. A code below 0x20 or a null buffer draws nothing and leaves chSpacing. */
void GFX_Draw_Char_1_Byte(uint8_t* Buffer_Frame, uint8_t xPos, uint8_t yPos, char Symbol,
                          uint8_t Inversion);
/* The same character at double size: every font pixel is a 2 x 2 block, so glyph row r lands
 * on rows y + 2r and y + 2r + 1 (rows y + 2 to y + 21; rows y and y + 1 are not written) and
 * the cell is 2 (w + 1) columns wide. A glyph of width 6 or less clears its rows up to column
 * xPos + 17. Sets chSpacing to 2w + 1, so that stepping the pen by chSpacing + extra - 1 (as
 * GFX_Output_String does) advances by the doubled width. Codes below 0x20 and a null buffer
 * draw nothing and leave chSpacing. */
void GFX_Draw_Char_2_Byte(uint8_t* Buffer_Frame, uint8_t xPos, uint8_t yPos, uint8_t Symbol,
                          uint8_t Inversion);
/* Draws a zero-terminated string on one line from (xPos, yPos). After each byte the pen moves
 * to xPos + chSpacing + setChSpacing - 1, modulo 256: by the advance plus setChSpacing for a
 * drawn character, and by the last cell for a code below 0x20, which is not drawn. No wrapping
 * and no clipping of its own. A null buffer or string draws nothing. */
void GFX_Output_String(uint8_t* Buffer_Frame, uint8_t xPos, uint8_t yPos, char* String,
                       uint8_t setChSpacing, uint8_t Inversion);

/* ---- Lines, triangles, arcs, rectangles, circles ----------------------------------------- */

/* Integer error-term line, both end points drawn; where the error term ties, the pixels
 * depend on the direction, so A to B may differ by single pixels from B to A. */
void GFX_Draw_Line(uint8_t* Buffer_Frame, GFX_LineHandleTypeDef* hLine);
void __GFX_Draw_Line(uint8_t* Buffer_Frame, uint8_t xPos_Start, uint8_t yPos_Start,
                     uint8_t xPos_End, uint8_t yPos_End, uint8_t pxColor);

/* Outline only, as three lines: corner 1 to 2, 2 to 3, 3 to 1. The twin draws exactly the
 * same pixels; Filled is not read. */
void GFX_Draw_Triangle(uint8_t* Buffer_Frame, GFX_TriangleHandleTypeDef* hTriangle);
void __GFX_Draw_Triangle(uint8_t* Buffer_Frame, uint8_t xPos1, uint8_t yPos1, uint8_t xPos2,
                         uint8_t yPos2, uint8_t xPos3, uint8_t yPos3, uint8_t pxColor);

/* One point per whole degree from startAngle to endAngle inclusive (nothing if start > end),
 * each rounded to the nearest pixel and handed on as its low 8 bits, so points a little left
 * of or above the panel are dropped. Points of neighbouring degrees touch up to radius 59.
 * The cosine and sine of an angle are the correctly rounded single-precision values, from a
 * table for 0 to 360 and worked out in integer arithmetic beyond (gfx_arc.h); the points are
 * rounded in fixed point, by the float formula itself near a half-pixel. A point equal to the
 * one drawn before is not drawn again, and within a quarter turn the degrees between two
 * equal points are skipped: the pixels are those of every degree drawn.
 * GFX_Draw_Arc with Filled 0 draws the same points; with Filled set it also fills the sector:
 * the disc pixels (x^2 + y^2 <= r^2 + r) between the two angles and the straight edges from the
 * centre to both end points, cut at the panel's edges instead of wrapped. Which side of an
 * angle a pixel lies on is decided with the same cosines and sines as the arc's points, in
 * single-precision products that every IEEE 754 machine rounds alike, so a sector has the same
 * pixels on the chip and on the PC. */
void GFX_Draw_Arc(uint8_t* Buffer_Frame, GFX_ArcHandleTypeDef* hArc);
void __GFX_Draw_Arc(uint8_t* Buffer_Frame, uint8_t xPos, uint8_t yPos, uint8_t radius,
                    uint16_t startAngle, uint16_t endAngle, uint8_t pxColor);

/* The rectangle covers columns xPos_Start to xPos_Start + width - 1 and rows yPos_Start to
 * yPos_Start + height - 1; a width or height of 0 draws nothing. The outline is its border one
 * pixel wide, the filled form every pixel; parts past the right or bottom edge are cut.
 * GFX_Draw_Rectangle fills when Filled is non-zero. */
void GFX_Draw_Rectangle(uint8_t* Buffer_Frame, GFX_RectangleHandleTypeDef* hRectangle);
void __GFX_Draw_Rectangle(uint8_t* Buffer_Frame, uint8_t xPos_Start, uint8_t yPos_Start,
                          uint8_t rectangle_Width, uint8_t rectangle_Height, uint8_t pxColor);
void __GFX_Draw_Rectangle_Filled(uint8_t* Buffer_Frame, uint8_t xPos_Start, uint8_t yPos_Start,
                                 uint8_t rectangle_Width, uint8_t rectangle_Height,
                                 uint8_t pxColor);

/* Integer midpoint circle around the centre; radius 0 is the centre pixel. The filled form
 * lights each row from the outline's leftmost to its rightmost pixel in that row, so it holds
 * the outline and reaches no further. Parts past any edge are cut, never wrapped round.
 * GFX_Draw_Circle fills when Filled is non-zero. __GFX_Draw_Circle_Filled takes a signed
 * centre, which may lie left of or above the panel; a negative radius draws nothing. */
void GFX_Draw_Circle(uint8_t* Buffer_Frame, GFX_CircleHandleTypeDef* hCircle);
void __GFX_Draw_Circle(uint8_t* Buffer_Frame, uint8_t xPos, uint8_t yPos, uint8_t circle_Radius,
                       uint8_t pxColor);
void __GFX_Draw_Circle_Filled(uint8_t* Buffer_Frame, int8_t xPos, int8_t yPos,
                              int8_t circle_Radius, uint8_t pxColor);

#ifdef __cplusplus
}
#endif

#endif /* GFX_LIB_H */
