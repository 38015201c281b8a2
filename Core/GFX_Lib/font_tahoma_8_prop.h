/* Placeholder until the font generator writes this table. */
#ifndef FONT_TAHOMA_8_PROP_H
#define FONT_TAHOMA_8_PROP_H
static const unsigned char font_tahoma_8[2464] = {0};
#endif
