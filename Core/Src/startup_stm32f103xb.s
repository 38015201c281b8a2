/*
 * Start-up unit of the STM32F103 medium-density image: stack, vector table, reset.
 *
 * What the linker script relies on:
 *   .isr_vector   the vector table __Vectors (59 words, __Vectors_Size = 236 bytes); it must
 *                 be placed at the start of flash (0x0800_0000, seen at 0 after reset). KEEP it.
 *   .stack        Stack_Mem, 512 bytes, 8-byte aligned, NOLOAD (nobits) in RAM, at the bottom
 *                 of SRAM so that an overflow runs off its start and faults. __initial_sp is
 *                 its end, the first word of the vector table. Not in .bss on purpose: the C
 *                 library clears .bss while it runs on this stack.
 *   Reset_Handler the entry point (ENTRY(Reset_Handler)).
 *   __Vectors_Size is an absolute symbol: its value, not its contents, is the table size.
 *
 * Reset: SystemInit (which must not rely on static data), then picolibc's _start, which copies
 * .data, clears .bss, runs the constructors and calls main.
 *
 * The 43 device interrupts are weak aliases of Default_Handler, which spins for ever; none is
 * enabled by the firmware.
 */
  .syntax unified
  .cpu cortex-m3
  .thumb

/* The deepest the firmware's stack reaches in the emulator is 296 bytes (bench/emu_bench,
 * BM_StackDepth: the scripted player run and every board fault the firmware handles). 512
 * bytes leave 216 more, about three quarters of that again, for what those runs may not meet
 * at their deepest moment, such as an exception's 32-byte frame on top of the deepest call.
 * There is no heap: nothing allocates (the build fails if an allocator is linked). */
  .equ Stack_Size, 512

/* ---- Stack ------------------------------------------------------------------------------- */

  .section .stack, "aw", %nobits
  .balign 8
  .global Stack_Mem
  .global __initial_sp
Stack_Mem:
  .space Stack_Size
__initial_sp:
  .size Stack_Mem, Stack_Size

/* ---- Vector table ------------------------------------------------------------------------ */

  .section .isr_vector, "a", %progbits
  .balign 4
  .global __Vectors
  .global __Vectors_End
  .global __Vectors_Size
  .type __Vectors, %object
__Vectors:
  .word __initial_sp                /*  0: initial stack pointer */
  .word Reset_Handler               /*  1: reset */
  .word NMI_Handler                 /*  2: non-maskable interrupt */
  .word HardFault_Handler           /*  3: hard fault */
  .word MemManage_Handler           /*  4: memory management fault */
  .word BusFault_Handler            /*  5: bus fault */
  .word UsageFault_Handler          /*  6: usage fault */
  .word 0                           /*  7: reserved */
  .word 0                           /*  8: reserved */
  .word 0                           /*  9: reserved */
  .word 0                           /* 10: reserved */
  .word SVC_Handler                 /* 11: SVCall */
  .word DebugMon_Handler            /* 12: debug monitor */
  .word 0                           /* 13: reserved */
  .word PendSV_Handler              /* 14: PendSV */
  .word SysTick_Handler             /* 15: SysTick */
  /* Device interrupts: IRQ n in slot 16 + n. */
  .word WWDG_IRQHandler             /* IRQ  0: window watchdog */
  .word PVD_IRQHandler              /* IRQ  1: PVD through EXTI line 16 */
  .word TAMPER_IRQHandler           /* IRQ  2: tamper */
  .word RTC_IRQHandler              /* IRQ  3: RTC global */
  .word FLASH_IRQHandler            /* IRQ  4: flash global */
  .word RCC_IRQHandler              /* IRQ  5: RCC global */
  .word EXTI0_IRQHandler            /* IRQ  6: EXTI line 0 */
  .word EXTI1_IRQHandler            /* IRQ  7: EXTI line 1 */
  .word EXTI2_IRQHandler            /* IRQ  8: EXTI line 2 */
  .word EXTI3_IRQHandler            /* IRQ  9: EXTI line 3 */
  .word EXTI4_IRQHandler            /* IRQ 10: EXTI line 4 */
  .word DMA1_Channel1_IRQHandler    /* IRQ 11: DMA1 channel 1 */
  .word DMA1_Channel2_IRQHandler    /* IRQ 12: DMA1 channel 2 */
  .word DMA1_Channel3_IRQHandler    /* IRQ 13: DMA1 channel 3 */
  .word DMA1_Channel4_IRQHandler    /* IRQ 14: DMA1 channel 4 */
  .word DMA1_Channel5_IRQHandler    /* IRQ 15: DMA1 channel 5 */
  .word DMA1_Channel6_IRQHandler    /* IRQ 16: DMA1 channel 6 */
  .word DMA1_Channel7_IRQHandler    /* IRQ 17: DMA1 channel 7 */
  .word ADC1_2_IRQHandler           /* IRQ 18: ADC1 and ADC2 */
  .word USB_HP_CAN_TX_IRQHandler    /* IRQ 19: USB high priority or CAN TX */
  .word USB_LP_CAN_RX0_IRQHandler   /* IRQ 20: USB low priority or CAN RX0 */
  .word CAN_RX1_IRQHandler          /* IRQ 21: CAN RX1 */
  .word CAN_SCE_IRQHandler          /* IRQ 22: CAN SCE */
  .word EXTI9_5_IRQHandler          /* IRQ 23: EXTI lines 9 to 5 */
  .word TIM1_BRK_IRQHandler         /* IRQ 24: TIM1 break */
  .word TIM1_UP_IRQHandler          /* IRQ 25: TIM1 update */
  .word TIM1_TRG_COM_IRQHandler     /* IRQ 26: TIM1 trigger and commutation */
  .word TIM1_CC_IRQHandler          /* IRQ 27: TIM1 capture compare */
  .word TIM2_IRQHandler             /* IRQ 28: TIM2 */
  .word TIM3_IRQHandler             /* IRQ 29: TIM3 */
  .word TIM4_IRQHandler             /* IRQ 30: TIM4 */
  .word I2C1_EV_IRQHandler          /* IRQ 31: I2C1 event */
  .word I2C1_ER_IRQHandler          /* IRQ 32: I2C1 error */
  .word I2C2_EV_IRQHandler          /* IRQ 33: I2C2 event */
  .word I2C2_ER_IRQHandler          /* IRQ 34: I2C2 error */
  .word SPI1_IRQHandler             /* IRQ 35: SPI1 */
  .word SPI2_IRQHandler             /* IRQ 36: SPI2 */
  .word USART1_IRQHandler           /* IRQ 37: USART1 */
  .word USART2_IRQHandler           /* IRQ 38: USART2 */
  .word USART3_IRQHandler           /* IRQ 39: USART3 */
  .word EXTI15_10_IRQHandler        /* IRQ 40: EXTI lines 15 to 10 */
  .word RTCAlarm_IRQHandler         /* IRQ 41: RTC alarm through EXTI line 17 */
  .word USBWakeUp_IRQHandler        /* IRQ 42: USB wake-up from suspend through EXTI line 18 */
__Vectors_End:
  .size __Vectors, . - __Vectors
  .equ __Vectors_Size, __Vectors_End - __Vectors

/* ---- Reset ------------------------------------------------------------------------------- */

  .text
  .global Reset_Handler
  .type Reset_Handler, %function
  .thumb_func
Reset_Handler:
  bl SystemInit
  bl _start              /* picolibc: .data, .bss, constructors, main; never returns */
1:
  nop
  b 1b
  .size Reset_Handler, . - Reset_Handler

/* ---- Default handler of the device interrupts -------------------------------------------- */

  .global Default_Handler
  .type Default_Handler, %function
  .thumb_func
Default_Handler:
  nop
  b Default_Handler
  .size Default_Handler, . - Default_Handler

  .macro device_irq name
  .weak \name
  .thumb_set \name, Default_Handler
  .endm

  device_irq WWDG_IRQHandler
  device_irq PVD_IRQHandler
  device_irq TAMPER_IRQHandler
  device_irq RTC_IRQHandler
  device_irq FLASH_IRQHandler
  device_irq RCC_IRQHandler
  device_irq EXTI0_IRQHandler
  device_irq EXTI1_IRQHandler
  device_irq EXTI2_IRQHandler
  device_irq EXTI3_IRQHandler
  device_irq EXTI4_IRQHandler
  device_irq DMA1_Channel1_IRQHandler
  device_irq DMA1_Channel2_IRQHandler
  device_irq DMA1_Channel3_IRQHandler
  device_irq DMA1_Channel4_IRQHandler
  device_irq DMA1_Channel5_IRQHandler
  device_irq DMA1_Channel6_IRQHandler
  device_irq DMA1_Channel7_IRQHandler
  device_irq ADC1_2_IRQHandler
  device_irq USB_HP_CAN_TX_IRQHandler
  device_irq USB_LP_CAN_RX0_IRQHandler
  device_irq CAN_RX1_IRQHandler
  device_irq CAN_SCE_IRQHandler
  device_irq EXTI9_5_IRQHandler
  device_irq TIM1_BRK_IRQHandler
  device_irq TIM1_UP_IRQHandler
  device_irq TIM1_TRG_COM_IRQHandler
  device_irq TIM1_CC_IRQHandler
  device_irq TIM2_IRQHandler
  device_irq TIM3_IRQHandler
  device_irq TIM4_IRQHandler
  device_irq I2C1_EV_IRQHandler
  device_irq I2C1_ER_IRQHandler
  device_irq I2C2_EV_IRQHandler
  device_irq I2C2_ER_IRQHandler
  device_irq SPI1_IRQHandler
  device_irq SPI2_IRQHandler
  device_irq USART1_IRQHandler
  device_irq USART2_IRQHandler
  device_irq USART3_IRQHandler
  device_irq EXTI15_10_IRQHandler
  device_irq RTCAlarm_IRQHandler
  device_irq USBWakeUp_IRQHandler
