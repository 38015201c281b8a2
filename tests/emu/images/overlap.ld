/* The test image with a second load segment that lies across the first one's code: an image
 * no chip could hold. Linked with --no-check-sections, which lets the overlap through. */
MEMORY
{
  flash (rx) : ORIGIN = 0x08000000, LENGTH = 64K
  ram (rwx)  : ORIGIN = 0x20000000, LENGTH = 20K
}
ENTRY(reset)
PHDRS
{
  code PT_LOAD;
  patch PT_LOAD;
}
SECTIONS
{
  .isr_vector : { KEEP(*(.isr_vector)) } > flash :code
  .text : { *(.text*) *(.rodata*) } > flash :code
  .patch 0x08000100 : AT(0x08000100) { LONG(0xDEADBEEF) LONG(0xDEADBEEF) } :patch
  .bss (NOLOAD) : { *(.bss*) } > ram :NONE
}
