// Exception handlers. A fault has no way back and nothing to report to, so its handler stays
// where a debugger finds it; the NOP in each loop keeps it a loop with a body.
#include "stm32f1xx_it.h"

#include "main.h"

extern "C" {

void NMI_Handler(void) {
  for (;;) {
    __NOP();
  }
}

void HardFault_Handler(void) {
  for (;;) {
    __NOP();
  }
}

void MemManage_Handler(void) {
  for (;;) {
    __NOP();
  }
}

void BusFault_Handler(void) {
  for (;;) {
    __NOP();
  }
}

void UsageFault_Handler(void) {
  for (;;) {
    __NOP();
  }
}

// Nothing in the system raises these three.
void SVC_Handler(void) {}

void DebugMon_Handler(void) {}

void PendSV_Handler(void) {}

void SysTick_Handler(void) { HAL_IncTick(); }

}  // extern "C"
