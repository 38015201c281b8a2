/*
 * Memory layout of the STM32F103C8: 64 KiB of flash at 0x0800_0000 (seen at 0 after reset),
 * 20 KiB of SRAM at 0x2000_0000. The C library is picolibc; its start-up code (_start, called
 * by Reset_Handler) copies .data/.tdata from flash, clears .tbss/.bss and calls main.
 *
 * SRAM from the bottom up:
 *   .stack   Stack_Mem (512 bytes; the start-up unit says how it is sized). At the very bottom,
 *            so that an overflow runs off the start of SRAM into the reserved addresses below
 *            it and faults instead of silently overwriting static data.
 *   .data    initialised data (copied from flash), then .tdata (picolibc's errno)
 *   .tbss    zero-initialised thread-local data, then .bss
 * There is no heap: nothing allocates, and the build fails when malloc or sbrk is linked.
 */
ENTRY(Reset_Handler)

MEMORY
{
  FLASH (rx)  : ORIGIN = 0x08000000, LENGTH = 64K
  RAM   (rwx) : ORIGIN = 0x20000000, LENGTH = 20K
}

SECTIONS
{
  /* The vector table must be the first thing in flash: the core reads its initial stack
   * pointer and reset vector from addresses 0 and 4. */
  .isr_vector :
  {
    KEEP(*(.isr_vector))
  } > FLASH

  .text :
  {
    *(.text.unlikely .text.unlikely.*)
    *(.text.startup .text.startup.*)
    *(.text .text.*)
    *(.gnu.linkonce.t.*)
    KEEP(*(.init .init.*))
    KEEP(*(.fini .fini.*))
    __text_end = .;

    *(.rodata .rodata.*)
    *(.gnu.linkonce.r.*)
    *(.data.rel.ro .data.rel.ro.*)
    *(.got .got.*)

    /* Constructor and destructor lists, run by picolibc's start-up and exit code. */
    . = ALIGN(4);
    PROVIDE_HIDDEN(__preinit_array_start = .);
    KEEP(*(.preinit_array))
    PROVIDE_HIDDEN(__preinit_array_end = .);
    PROVIDE_HIDDEN(__init_array_start = .);
    KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*) SORT_BY_INIT_PRIORITY(.ctors.*)))
    KEEP(*(.init_array .ctors))
    PROVIDE_HIDDEN(__init_array_end = .);
    PROVIDE_HIDDEN(__fini_array_start = .);
    KEEP(*(SORT_BY_INIT_PRIORITY(.fini_array.*) SORT_BY_INIT_PRIORITY(.dtors.*)))
    KEEP(*(.fini_array .dtors))
    PROVIDE_HIDDEN(__fini_array_end = .);
    . = ALIGN(8);
  } > FLASH

  /* Unwinding tables. The firmware is built without exceptions; what remains comes from the
   * compiler's start-up objects and run-time library and is kept for their references. */
  .except_ordered :
  {
    *(.gcc_except_table *.gcc_except_table.*)
    KEEP(*(.eh_frame .eh_frame.*))
    *(.ARM.extab* .gnu.linkonce.armextab.*)
  } > FLASH
  .except_unordered : ALIGN(4)
  {
    PROVIDE(__exidx_start = .);
    *(.ARM.exidx*)
    PROVIDE(__exidx_end = .);
  } > FLASH

  .stack (NOLOAD) :
  {
    KEEP(*(.stack))
  } > RAM

  .data : ALIGN(8)
  {
    *(.data .data.*)
    *(.gnu.linkonce.d.*)
    . = ALIGN(8);
  } > RAM AT > FLASH
  __data_start = ADDR(.data);
  __data_source = LOADADDR(.data);

  /* picolibc keeps errno thread-local: its initial image follows .data in flash and in RAM,
   * so that one copy fills both. */
  .tdata : ALIGN(8)
  {
    *(.tdata .tdata.* .gnu.linkonce.td.*)
    __data_end = .;
  } > RAM AT > FLASH
  __tls_base = ADDR(.tdata);
  __data_size = __data_end - __data_start;
  __data_source_size = LOADADDR(.tdata) + SIZEOF(.tdata) - __data_source;

  .tbss (NOLOAD) :
  {
    *(.tbss .tbss.* .gnu.linkonce.tb.*)
    *(.tcommon)
  } > RAM
  /* The linker gives .tbss no room of its own; reserve it. */
  .tbss_space (NOLOAD) :
  {
    . = ADDR(.tbss) + SIZEOF(.tbss);
  } > RAM
  __bss_start = ADDR(.tbss);
  __tls_align = MAX(ALIGNOF(.tdata), ALIGNOF(.tbss));
  __arm32_tls_tcb_offset = MAX(8, __tls_align);

  .bss (NOLOAD) :
  {
    *(.bss .bss.*)
    *(.gnu.linkonce.b.*)
    *(COMMON)
    . = ALIGN(8);
    __bss_end = .;
  } > RAM
  __bss_size = __bss_end - __bss_start;

  __ram_end = ORIGIN(RAM) + LENGTH(RAM);

  /DISCARD/ :
  {
    *(.note .note.*)
  }

  .comment 0 : { *(.comment) }
  .ARM.attributes 0 : { KEEP(*(.ARM.attributes)) }
  .debug_info 0 : { *(.debug_info .gnu.linkonce.wi.*) }
  .debug_abbrev 0 : { *(.debug_abbrev) }
  .debug_aranges 0 : { *(.debug_aranges) }
  .debug_line 0 : { *(.debug_line .debug_line.* .debug_line_end) }
  .debug_frame 0 : { *(.debug_frame) }
  .debug_str 0 : { *(.debug_str) }
  .debug_loc 0 : { *(.debug_loc) }
  .debug_ranges 0 : { *(.debug_ranges) }
  .debug_line_str 0 : { *(.debug_line_str) }
  .debug_loclists 0 : { *(.debug_loclists) }
  .debug_rnglists 0 : { *(.debug_rnglists) }
}

ASSERT(__Vectors == ORIGIN(FLASH), "the vector table must start flash")
ASSERT(__Vectors_Size == 236, "the vector table holds 59 words")
ASSERT(Stack_Mem == ORIGIN(RAM), "the stack must sit at the bottom of SRAM")
ASSERT(__initial_sp - Stack_Mem == 512, "the stack is 512 bytes")
ASSERT(__data_size == __data_source_size, ".data and .tdata must be copied as one block")
