/*
 * The numbers behind an arc point (see __GFX_Draw_Arc in gfx_lib.h), for the arc operations and
 * their tests.
 *
 * A point of whole angle a is
 *   theta = (float)(a * 3.14159 / 180.0)      (the product and quotient in double precision)
 *   x = roundf(radius * cos(theta) + xPos),  y = roundf(radius * sin(theta) + yPos)
 * with the product and sum in single precision and roundf taking halves away from zero.
 * cos(theta) and sin(theta) are the single-precision numbers nearest the exact values (correctly
 * rounded), so the points do not depend on a C library and are the same on every CPU.
 * The arithmetic is integer: nothing here links the C library's floating-point routines except
 * the single-precision multiply, add and roundf of the rare coordinate that lies within a ten
 * thousandth of a pixel of a half.
 */
#ifndef GFX_ARC_H
#define GFX_ARC_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The correctly rounded cosine and sine of theta(angle), any angle 0 to 65535. Angles 0 to 360
 * come from a table (gfx_arc_table.h); later ones are worked out in 64-bit integer arithmetic,
 * about 600 instructions on the Cortex-M3. Neither pointer may be null. */
void GFX_Arc_Direction(uint16_t angle, float* cosine, float* sine);

/* roundf(radius * unit + centre) in single precision as prescribed, for |unit| <= 1: worked out
 * in fixed point and, within a ten thousandth of a pixel of a half, by the float formula itself.
 * The result lies between -255 and 510. */
int32_t GFX_Arc_Coordinate(float unit, uint8_t radius, uint8_t centre);

#ifdef __cplusplus
}
#endif

#endif /* GFX_ARC_H */
