/* A small image for the emulator's own tests: vector table at the start of flash. */
MEMORY
{
  flash (rx) : ORIGIN = 0x08000000, LENGTH = 64K
  ram (rwx)  : ORIGIN = 0x20000000, LENGTH = 20K
}
ENTRY(reset)
SECTIONS
{
  .isr_vector : { KEEP(*(.isr_vector)) } > flash
  .text : { *(.text*) *(.rodata*) } > flash
  .bss (NOLOAD) : { *(.bss*) } > ram
}
