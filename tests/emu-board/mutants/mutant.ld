/* Link layout of the mutant images: the image's place behind the starter, RAM 48 KiB, initialised data in RAM
 * with its load image last in flash, as the board image has them. */
ENTRY(reset)
MEMORY
{
  FLASH (rx)  : ORIGIN = 0x08004000, LENGTH = 496K
  RAM   (xrw) : ORIGIN = 0x20000000, LENGTH = 48K
}
SECTIONS
{
  .text : { KEEP(*(.vectors)) *(.text*) *(.rodata*) . = ALIGN(4); } >FLASH
  .data : { _sdata = .; *(.data*) . = ALIGN(4); _edata = .; } >RAM AT>FLASH
  _sidata = LOADADDR(.data);
  .bss (NOLOAD) : { _sbss = .; *(.bss*) . = ALIGN(4); _ebss = .; } >RAM
}
