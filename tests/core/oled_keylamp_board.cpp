// The one piece of the firmware's main module that the board modules need: where a failed
// set-up ends. As on the chip it masks interrupts and spins, which the engine reports as a halt.
#include "main.h"

extern "C" void Error_Handler(void) {
  __disable_irq();
  for (;;) __NOP();
}
