/* Link layout of the core's test images: the table at image_origin (the start of flash, or 16 KiB in when the
 * starter runs first), RAM 48 KiB. */
ENTRY(reset)
MEMORY
{
  FLASH (rx)  : ORIGIN = 0x08000000, LENGTH = 512K
  RAM   (xrw) : ORIGIN = 0x20000000, LENGTH = 48K
}
SECTIONS
{
  .text image_origin : { KEEP(*(.vectors)) *(.text*) *(.rodata*) . = ALIGN(4); } >FLASH
  .bss (NOLOAD) : { *(.bss*) } >RAM
}
