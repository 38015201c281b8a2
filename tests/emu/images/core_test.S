/* Routines for the emulator's core tests. Each t_* routine is started by setting the program
 * counter to it after reset and ends in a bkpt at a label the test knows. */
  .syntax unified
  .cpu cortex-m3
  .thumb

  .section .isr_vector, "a"
  .word 0x20005000          /* 0: initial stack pointer, top of SRAM */
#ifdef RESET_WITHOUT_THUMB_BIT
  .word reset_entry         /* 1: a plain label, so the word lacks the Thumb bit */
#else
  .word reset               /* 1 */
#endif
  .rept 9
  .word spin                /* 2 to 10 */
  .endr
  .word svc_handler         /* 11 */
  .word spin, spin          /* 12, 13 */
  .word pendsv_handler      /* 14 */
  .word systick_handler     /* 15 */
  .word spin                /* 16: IRQ 0 */
  .word 0x08000200          /* 17: IRQ 1, a vector without the Thumb bit */

  .text
  .global reset, spin, t_count, t_count_end, t_wait, t_wait_ok, t_wait_bad
  .global t_masked, t_after_cpsie, t_masked_end, t_svc, t_after_svc, t_svc_end
  .global t_read_unmapped, t_write_unmapped, t_write_flash, t_undefined, t_bad_return
  .global t_jump_nowhere, t_idle, t_nop_idle, t_mmio, t_mmio_end
  .global t_calls, t_calls_ok, t_calls_bad, calls
  .global systick_handler, pendsv_handler, svc_handler, ticks, pendsvs, spin_in_systick
  .global t_ldrd_unaligned, t_strd_unaligned, t_ldm_unaligned, t_stm_unaligned
  .global t_ldm16_unaligned, t_unaligned_ok, t_unaligned_ok_end, t_div, t_sdiv, t_udiv, t_div_end
  .global t_bx_even, t_blx_even, t_pop_even, t_ldr_pc_even, even_target
  .global buffer

  .thumb_func
reset:
reset_entry:
  b t_idle

  .thumb_func
spin:
  b spin

/* 1 + 100 * 3 instructions, then the bkpt. */
  .thumb_func
t_count:
  movs r0, #0
1:
  adds r0, #1
  cmp r0, #100
  bne 1b
t_count_end:
  bkpt #0

/* Waits for three ticks with marker values in the registers an exception frame saves; ends
 * at t_wait_ok when every marker survived the handlers, t_wait_bad otherwise. */
  .thumb_func
t_wait:
  ldr r4, =ticks
  movs r0, #0x10
  movs r1, #0x11
  movs r2, #0x12
  movs r3, #0x13
  mov r12, r3
  movs r5, #0x14
  add r12, r5
  ldr r5, =0x0800dead
  mov lr, r5
  movs r6, #0
  msr apsr_nzcvq, r6        /* flags clear; the handler sets Z on its way */
1:
  ldr r5, [r4]
  cmp r5, #3
  bne 1b
  cmp r0, #0x10
  bne t_wait_bad
  cmp r1, #0x11
  bne t_wait_bad
  cmp r2, #0x12
  bne t_wait_bad
  cmp r3, #0x13
  bne t_wait_bad
  cmp r12, #0x27
  bne t_wait_bad
  ldr r5, =0x0800dead
  cmp lr, r5
  bne t_wait_bad
t_wait_ok:
  bkpt #0
t_wait_bad:
  bkpt #1

/* Interrupts masked for a while, then unmasked. */
  .thumb_func
t_masked:
  cpsid i
  movs r0, #0
1:
  adds r0, #1
  cmp r0, #200
  bne 1b
  cpsie i
t_after_cpsie:
  nop
  nop
t_masked_end:
  bkpt #0

  .thumb_func
t_svc:
  movs r0, #0
  svc #5
t_after_svc:
  nop
t_svc_end:
  bkpt #0

  .thumb_func
t_read_unmapped:
  ldr r0, =0x30000000
  ldr r1, [r0]
  bkpt #0

  .thumb_func
t_write_unmapped:
  ldr r0, =0x60000004
  str r0, [r0]
  bkpt #0

  .thumb_func
t_write_flash:
  ldr r0, =t_count
  str r0, [r0]
  bkpt #0

  .thumb_func
t_undefined:
  nop
  udf #7
  bkpt #0

/* A return from Thread mode to an EXC_RETURN value. */
  .thumb_func
t_bad_return:
  ldr r0, =0xfffffff9
  bx r0

  .thumb_func
t_jump_nowhere:
  ldr r0, =0x30000001
  bx r0

/* Calls a function 1000 times; ends at t_calls_ok when the count, r4 and the stack are
 * right, at t_calls_bad otherwise. */
  .thumb_func
t_calls:
  ldr r6, =1000
  movs r4, #0x42
  ldr r5, =calls
1:
  bl bump
  subs r6, #1
  bne 1b
  cmp r4, #0x42
  bne t_calls_bad
  ldr r0, [r5]
  ldr r1, =1000
  cmp r0, r1
  bne t_calls_bad
  ldr r0, =0x20005000
  cmp sp, r0
  bne t_calls_bad
t_calls_ok:
  bkpt #0
t_calls_bad:
  bkpt #1

  .thumb_func
bump:
  push {r4, lr}
  ldr r4, [r5]
  adds r4, #1
  str r4, [r5]
  cmp r4, #50
  bls 2f
  nop
2:
  pop {r4, pc}

/* Wait for an exception for ever: a branch to itself, and a loop with NOPs in its body
 * (wide branch). */
  .thumb_func
t_idle:
  b t_idle

  .thumb_func
t_nop_idle:
  nop
  nop
  b.w t_nop_idle

/* Peripheral accesses of each size. */
  .thumb_func
t_mmio:
  ldr r0, =0x40010c00
  ldr r1, [r0, #8]
  ldrh r2, [r0, #8]
  ldrb r3, [r0, #9]
  movs r4, #0x5a
  strb r4, [r0, #12]
  ldr r4, =0x12345678
  str r4, [r0, #16]
  strh r4, [r0, #20]
t_mmio_end:
  bkpt #0

/* Accesses that need a word-aligned address, each at one that is not: the core takes a
 * UsageFault (UNALIGNED) on the access instruction, the second of each routine. */
  .thumb_func
t_ldrd_unaligned:
  ldr r0, =buffer + 2
  ldrd r2, r3, [r0]
  bkpt #0

  .thumb_func
t_strd_unaligned:
  ldr r0, =buffer + 1
  strd r2, r3, [r0, #4]
  bkpt #0

  .thumb_func
t_ldm_unaligned:
  ldr r0, =buffer + 2
  ldmia.w r0, {r1, r2, r8}
  bkpt #0

  .thumb_func
t_stm_unaligned:
  ldr r0, =buffer + 7
  stmdb r0!, {r1, r2}
  bkpt #0

  .thumb_func
t_ldm16_unaligned:
  ldr r0, =buffer + 2
  ldmia r0!, {r1, r2}
  bkpt #0

/* What the core allows: single word and halfword accesses at any address (CCR.UNALIGN_TRP
 * clear), and the multiple ones at aligned addresses. */
  .thumb_func
t_unaligned_ok:
  ldr r0, =buffer
  ldr r1, [r0, #1]
  ldrh r2, [r0, #3]
  str r1, [r0, #5]
  ldrd r2, r3, [r0, #8]
  strd r2, r3, [r0, #16]
  ldmia r0, {r1, r2}
  stmia r0!, {r1, r2}
t_unaligned_ok_end:
  bkpt #0

/* Divisions by zero: the result is 0, or a UsageFault (DIVBYZERO) when CCR.DIV_0_TRP is set. */
  .thumb_func
t_div:
  movs r1, #7
  movs r2, #0
  movs r0, #5
  movs r3, #5
t_sdiv:
  sdiv r0, r1, r2
t_udiv:
  udiv r3, r1, r2
t_div_end:
  bkpt #0

/* Interworking branches to an even address: each clears EPSR.T and lands on even_target,
 * where the core takes a UsageFault (INVSTATE) before the first instruction runs. */
  .thumb_func
t_bx_even:
  ldr r0, =even_target
  bx r0
  bkpt #0

  .thumb_func
t_blx_even:
  ldr r0, =even_target
  blx r0
  bkpt #0

  .thumb_func
t_pop_even:
  ldr r0, =even_target
  push {r0}
  pop {pc}
  bkpt #0

  .thumb_func
t_ldr_pc_even:
  ldr.w pc, =even_target
  bkpt #0

  .align 2
even_target:               /* a plain label, so its address lacks the Thumb bit */
  movs r0, #1
  bkpt #0

  .thumb_func
systick_handler:
  ldr r0, =ticks
  ldr r1, [r0]
  adds r1, #1
  str r1, [r0]
  movs r2, #0xee           /* clobber what the frame saves */
  movs r3, #0xee
  mov r12, r3
  movs r1, #0
  cmp r1, #0               /* Z set: the frame must restore the caller's flags */
  ldr r0, =spin_in_systick
  ldr r0, [r0]
  cbz r0, 2f
  ldr r1, =pendsvs          /* spin until a PendSV has run, or for r0 rounds */
1:
  ldr r2, [r1]
  cbnz r2, 2f
  subs r0, #1
  bne 1b
2:
  bx lr

  .thumb_func
pendsv_handler:
  ldr r0, =pendsvs
  ldr r1, [r0]
  adds r1, #1
  str r1, [r0]
  bx lr

  .thumb_func
svc_handler:
  movs r0, #0x55
  bx lr

  .ltorg

  .bss
  .align 2
ticks: .word 0
pendsvs: .word 0
spin_in_systick: .word 0
calls: .word 0
  .align 3
buffer: .space 32
