// A firmware image for the PC that does what the error handler does: masks interrupts and
// spins. On a board with its crystal, that is a halt where firmware must not stop.
#include <stdint.h>

#include "pk_host.h"

extern "C" int main(void) {
  pk_host_write(0xE000E014u, 7999u, 4);  // STK_LOAD: 1 ms at the 8 MHz reset clock
  pk_host_write(0xE000E018u, 0u, 4);     // STK_VAL
  pk_host_write(0xE000E010u, 7u, 4);     // STK_CTRL: HCLK, TICKINT, ENABLE
  __disable_irq();
  for (;;) __NOP();
}
