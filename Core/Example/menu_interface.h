/*
 * The player: its state record, its six buttons and the simulated playback of one track.
 *
 * There is no audio. A position, kept as a fraction of the track (0.0 start, 1.0 end), moves on
 * with the millisecond tick while the player plays or while a winding button is held. The main
 * loop calls, on every pass and in this order, Menu_Control_ReadGPIO (buttons into state),
 * Menu_Control_Music (position) and then the screen update, which only reads the record.
 *
 * Buttons (active low, 70 ms filter, see keylamp.h for the stamp-based filter):
 *   theme    PA6   press edge flips menu_white_theme
 *   loop     PA7   press edge flips `loop`
 *   backward PB0   held: `pressed_backward`, the position winds back at the base rate
 *   play     PB1   press edge flips `play`; held: `pressed_start`
 *   forward  PB10  held: `pressed_forward`, the position winds forward at twice the base rate
 *   speed    PB11  press edge adds 0.5 to `speed`; above MENU_SPEED_MAX it wraps to 0.5
 *
 * A press edge is a pass on which the button is reported pressed while the raw state of the
 * pass before was released. The first press of a button after start-up therefore never gives
 * an edge: the switch filter reports it only once 70 ms have passed, when the previous raw
 * state is already "pressed". Every later press that starts 70 ms or more after the switch's
 * stamp gives its edge on the first pass that sees it.
 *
 * None of the operations checks its argument: the caller passes its one valid record.
 */
#ifndef MENU_INTERFACE_H
#define MENU_INTERFACE_H

#include <stdint.h>

#include "keylamp.h"

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Highest speed of the speed cycle 1.0 -> 1.5 -> 2.0 -> 0.5 -> 1.0.
 * Players for music, podcasts and video almost all stop at 2x: beyond that speech and music
 * stop being followable, and a short cycle means few presses to get back to 1x. 2.0 also
 * keeps the text "x2.0" inside the screen's five-character speed buffer (anything below 9.95
 * would) and is exact in single precision, like every speed of the cycle.
 */
#define MENU_SPEED_MAX 2.0

/* The player state. Lives in zero-filled static storage: stopped, loop off, position 0.0. */
typedef struct {
  /* One 32-bit word, packed from bit 0; the other 27 bits stay 0. */
  uint32_t play : 1;             /* bit 0: 1 while the track plays */
  uint32_t loop : 1;             /* bit 1: 1 when looping is on */
  uint32_t pressed_start : 1;    /* bit 2: the play button is reported pressed on this pass */
  uint32_t pressed_forward : 1;  /* bit 3: the forward button is reported pressed */
  uint32_t pressed_backward : 1; /* bit 4: the backward button is reported pressed */
  uint32_t : 27;
  /* Position as a fraction of the track. Brought back into 0.0..1.0 at the start of every
   * Menu_Control_Music call and then stepped once, so between calls it may lie up to one step
   * outside that range. */
  float currenttime;
  float speed; /* playback speed factor; 1.0 after Menu_Control_Init */
  GPIO_SwitchTypeDef SwTheme;
  GPIO_SwitchTypeDef SwPlay;
  GPIO_SwitchTypeDef SwForward;
  GPIO_SwitchTypeDef SwBackward;
  GPIO_SwitchTypeDef SwSpeed;
  GPIO_SwitchTypeDef SwLoop;
} PlayerTypeDef;

/* Track length in seconds; read on every playback pass, never written. */
extern float sim_music_long_sec;
/* The position step worked out by the latest Menu_Control_Music call (fraction of the track). */
extern float sim_music_step;

/* Screen theme, 0 dark and 1 white. Flipped by the theme button here; defined and applied by
 * the player screen module linked into the image. */
extern int menu_white_theme;

/* Binds the six switches to their pins with a 70 ms filter and sets the speed to 1.0.
 * Nothing else is written, so the record must start zeroed. Call once before the loop. */
void Menu_Control_Init(PlayerTypeDef* player);

/* Reads every button exactly once (theme, play, forward, backward, loop, speed) and applies
 * press edges and held states to the record and to menu_white_theme. */
void Menu_Control_ReadGPIO(PlayerTypeDef* player);

/* Keeps the position inside the track (end: back to 0.0, stopping unless looping; before the
 * start: 0.0, or 1.0 when looping), then, when more than 10 ms have passed since the latest
 * update, adds one step: base x speed while playing, 2 x base while forward alone is held,
 * -base while backward alone is held above the start. base = 1 / (track seconds x 100). */
void Menu_Control_Music(PlayerTypeDef* player);

#ifdef __cplusplus
}
#endif

#endif /* MENU_INTERFACE_H */
