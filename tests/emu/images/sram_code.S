/* Code that runs from SRAM, for the emulator's tests. The same functions are assembled twice:
 * once in flash (flash_*) and once in .ramfunc (ram_*), which is linked in SRAM and copied there
 * by copy_ramfunc. Each copy starts on a 64-byte boundary and is shorter than that, so the two
 * copies are cut into the same translated blocks. Each t_* routine is started by setting the
 * program counter to it after reset and ends in a bkpt at the label <routine>_end. */
  .syntax unified
  .cpu cortex-m3
  .thumb

  .section .isr_vector, "a"
  .word 0x20005000          /* 0: initial stack pointer, top of SRAM */
  .word reset               /* 1 */
  .rept 12
  .word spin                /* 2 to 13 */
  .endr
  .word flash_tick          /* 14: PendSV, the handler in flash */
  .word ram_tick            /* 15: SysTick, the same handler in SRAM */

/* The functions, under the names <prefix>_sum, _tick, _idle and _value. */
.macro FUNCTIONS prefix
  .global \prefix\()_sum, \prefix\()_tick, \prefix\()_idle, \prefix\()_value
/* r0 = r1 + (r1 - 1) + ... + 1, each partial sum stored to `result`; r1 ends at 0. */
  .balign 64
  .thumb_func
\prefix\()_sum:
  push {r4, lr}
  movs r0, #0
  ldr r4, =result
1:
  adds r0, r1
  str r0, [r4]
  subs r1, #1
  bne 1b
  pop {r4, pc}
  .ltorg

/* An exception handler: counts in `ticks`. */
  .balign 64
  .thumb_func
\prefix\()_tick:
  ldr r0, =ticks
  ldr r1, [r0]
  adds r1, #1
  str r1, [r0]
  bx lr
  .ltorg

/* Waits for ever. */
  .balign 64
  .thumb_func
\prefix\()_idle:
  b \prefix\()_idle

/* r0 = 1; the routine t_patch rewrites the immediate. */
  .balign 64
  .thumb_func
\prefix\()_value:
  movs r0, #1
  bx lr
.endm

  .text
  .global reset, spin
  .global t_flash_sum, t_flash_sum_call, t_flash_sum_end, t_ram_sum, t_ram_sum_call, t_ram_sum_end
  .global t_flash_idle, t_ram_idle, t_patch, t_patch_end
  .global t_access, t_access_late, t_access_end, t_past_end, t_store_past_end
  .global ticks, result, buffer

  .thumb_func
reset:
  b spin

  .thumb_func
spin:
  b spin

/* Copies .ramfunc from its place in flash to SRAM, a word at a time. */
  .thumb_func
copy_ramfunc:
  ldr r0, =__ramfunc_load
  ldr r1, =__ramfunc_start
  ldr r2, =__ramfunc_end
1:
  cmp r1, r2
  bhs 2f
  ldr r3, [r0], #4
  str r3, [r1], #4
  b 1b
2:
  bx lr

/* Copies the SRAM functions, then calls <prefix>_sum for 1 + ... + 1000; r2 = `result`. */
.macro SUM_ROUTINE prefix
  .thumb_func
t_\prefix\()_sum:
  bl copy_ramfunc
  ldr r1, =1000
  ldr r3, =\prefix\()_sum
t_\prefix\()_sum_call:
  blx r3
  ldr r2, =result
  ldr r2, [r2]
t_\prefix\()_sum_end:
  bkpt #0
.endm

  SUM_ROUTINE flash
  SUM_ROUTINE ram

/* Copies the SRAM functions, then waits for ever in <prefix>_idle. */
  .thumb_func
t_flash_idle:
  bl copy_ramfunc
  ldr r3, =flash_idle
  bx r3

  .thumb_func
t_ram_idle:
  bl copy_ramfunc
  ldr r3, =ram_idle
  bx r3

/* Calls ram_value (r4 = 1), rewrites its first instruction to movs r0, #2 and calls it again
 * (r5 = 2). */
  .thumb_func
t_patch:
  bl copy_ramfunc
  ldr r3, =ram_value
  blx r3
  mov r4, r0
  subs r2, r3, #1           /* the function's address, without the Thumb bit */
  ldr r1, =0x2002           /* movs r0, #2 */
  strh r1, [r2]
  dsb
  isb
  blx r3
  mov r5, r0
t_patch_end:
  bkpt #0

/* Loads and stores of each kind on SRAM, on `buffer` and across the 4 KiB boundary at
 * 0x20001000; the test fills both with known bytes first. t_access_late runs code from SRAM
 * first. */
  .thumb_func
t_access_late:
  bl copy_ramfunc
  ldr r3, =ram_value
  blx r3

  .thumb_func
t_access:
  ldr r0, =buffer
  ldr r7, =0x20000ffe
  ldr r1, [r0, #1]          /* unaligned word */
  ldrh r2, [r0, #3]         /* unaligned halfword */
  ldrsh r3, [r0, #5]
  ldrsb r4, [r0, #7]
  ldrd r5, r6, [r0, #8]
  ldr r8, [r7]              /* a word across the boundary */
  ldrh r9, [r7, #1]         /* a halfword across it */
  ldr r10, =0x11223344
  str r10, [r0, #17]
  strh r10, [r0, #22]
  strh r10, [r0, #25]
  strb r10, [r0, #27]
  strd r5, r6, [r0, #32]
  str r10, [r7, #-1]        /* across the boundary */
  add r11, r0, #40
  stmia r11!, {r1, r2, r3}  /* 40 to 51 */
  ldmdb r11, {r12, lr}      /* 44 to 51 */
  ldrex r11, [r0, #52]
  add r0, #52
  strex r1, r10, [r0]       /* r1 = 0: stored */
  push {r1-r4}
  pop {r1-r4}
t_access_end:
  bkpt #0

/* A word load that runs past the end of SRAM. */
  .thumb_func
t_past_end:
  ldr r0, =0x20004ffe
  ldr r1, [r0]
  bkpt #0

/* A word store that runs past the end of SRAM. */
  .thumb_func
t_store_past_end:
  ldr r0, =0x20004ffe
  ldr r1, =0x11223344
  str r1, [r0]
  bkpt #0

  .ltorg

  FUNCTIONS flash

  .section .ramfunc, "ax"
  FUNCTIONS ram

  .bss
  .align 2
ticks: .word 0
result: .word 0
  .align 3
buffer: .space 64
