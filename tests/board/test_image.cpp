// A firmware image in miniature for the engine tests: statics that start at zero, a tick
// handler, and an entry that waits for ticks by polling a register, as firmware does.
#include <stdint.h>

#include "pk_host.h"

extern "C" {

volatile uint32_t uwTick;
uint32_t image_calls;

void SysTick_Handler(void) { uwTick = uwTick + 1; }

uint32_t image_bump(void) { return ++image_calls; }

// SysTick at 1 ms from the 8 MHz reset clock, then wait for `ms` ticks.
void image_wait_ticks(uint32_t ms) {
  pk_host_write(0xE000E014u, 7999u, 4);  // STK_LOAD
  pk_host_write(0xE000E018u, 0u, 4);     // STK_VAL
  pk_host_write(0xE000E010u, 7u, 4);     // STK_CTRL: HCLK, TICKINT, ENABLE
  while (uwTick < ms) {
    (void)pk_host_read(0xE000E010u, 4);
  }
}

}  // extern "C"
