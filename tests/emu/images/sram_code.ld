/* The SRAM-code test image: functions that run from SRAM are linked there and loaded after the
 * code in flash, from where the image copies them itself, as a start-up would. */
MEMORY
{
  flash (rx) : ORIGIN = 0x08000000, LENGTH = 64K
  ram (rwx)  : ORIGIN = 0x20000000, LENGTH = 20K
}
ENTRY(reset)
SECTIONS
{
  .isr_vector : { KEEP(*(.isr_vector)) } > flash
  .text : { *(.text*) *(.rodata*) . = ALIGN(4); } > flash
  .ramfunc : { __ramfunc_start = .; *(.ramfunc*) . = ALIGN(4); __ramfunc_end = .; } > ram AT> flash
  __ramfunc_load = LOADADDR(.ramfunc);
  /* The variables on the next 1 KiB page: Unicorn 2.0.1 keeps a bitmap for a page that holds
   * code and is often written, and does not free it when the engine is closed. */
  .bss (NOLOAD) : ALIGN(1024) { *(.bss*) } > ram
}
