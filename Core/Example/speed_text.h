/*
 * The speed text of the player screens: the characters that the standard formatted print
 * snprintf(buff_speed, 5, "x%.1f", speed) gives, without the C library's float printing (which
 * alone is a fifth of the firmware's flash and costs thousands of instructions a frame).
 *
 * The text is the letter x and the speed with one decimal: the exact binary value of the float
 * rounded to the nearest tenth, an exact tie to the even tenth (0.25 gives x0.2, 0.75 x0.8),
 * a minus sign for a negative value and for negative zero. Infinities read inf, NaNs nan (with
 * a minus sign when their sign bit is set). The text is cut after four characters and always
 * terminated, as the bounded print cuts it: 9.96 gives x10., 123.4 x123, -1.5 x-1., and the
 * largest float x340.
 */
#ifndef SPEED_TEXT_H
#define SPEED_TEXT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Size of the speed text buffer: four characters and the terminator. */
#define EXAMPLE_SPEED_TEXT_SIZE 5

/* Writes the text of `speed` into buff_speed, which holds EXAMPLE_SPEED_TEXT_SIZE characters:
 * at most four characters and a terminating 0. Any float is accepted. */
void Example_Format_Speed(char* buff_speed, float speed);

/* 1 when the speed text shows in inverse video, that is when the speed widened to double
 * precision is at least 1.05 or at most 0.95; 0 strictly between them and for a NaN. The
 * comparison is made in single precision with the floats next to the two marks, which gives
 * the same answer for every float. */
uint8_t Example_Speed_Marked(float speed);

#ifdef __cplusplus
}
#endif

#endif /* SPEED_TEXT_H */
