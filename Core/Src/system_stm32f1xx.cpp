// The earliest hook of the start-up code, before static data is initialised.
#include "system_stm32f1xx.h"

extern "C" {

// Nothing to do: the core starts on the internal 8 MHz oscillator, the clock tree is set up
// by SystemClock_Config, and the vector table stays at the start of flash.
void SystemInit(void) {}

}  // extern "C"
