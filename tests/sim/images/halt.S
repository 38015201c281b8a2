/* Images that stop where firmware must not, for pelkin-sim's exit status. One case is chosen
 * when assembling:
 *   READ_UNMAPPED   a load from an address where the chip has no memory (a fault report)
 *   SPIN_IN_HANDLER a supervisor call whose handler spins (as a fault handler does)
 *   SPIN_MASKED     interrupts masked, then a spin (as the error handler does)
 * Every image also has a Stack_Mem symbol whose size runs far past the end of SRAM. */
  .syntax unified
  .cpu cortex-m3
  .thumb

  .section .isr_vector, "a"
  .word 0x20005000          /* 0: initial stack pointer, top of SRAM */
  .word reset               /* 1 */
  .rept 9
  .word spin                /* 2 to 10 */
  .endr
  .word spin                /* 11: SVCall */
  .word spin, spin, spin, spin  /* 12 to 15 */

  .text
  .global reset
  .thumb_func
reset:
#if defined(READ_UNMAPPED)
  ldr r0, =0x30000000
  ldr r1, [r0]
#elif defined(SPIN_IN_HANDLER)
  svc #0
#elif defined(SPIN_MASKED)
  cpsid i
#else
#error "choose a case"
#endif
  .thumb_func
spin:
  b spin

  .bss
  .global Stack_Mem
  .type Stack_Mem, %object
Stack_Mem:
  .space 16
  .size Stack_Mem, 0xF0000000
