/* Link layout of the starter: the first 16 KiB of flash, before the image. */

ENTRY(starter_reset)

MEMORY
{
  FLASH (rx)  : ORIGIN = 0x08000000, LENGTH = 16K
  RAM   (xrw) : ORIGIN = 0x20000000, LENGTH = 48K
}

/* Its own stack is never used (it calls nothing), but the reset word must hold one. */
_starter_stack = ORIGIN(RAM) + LENGTH(RAM);

SECTIONS
{
  .vectors : { KEEP(*(.starter_vectors)) } >FLASH
  .text : { *(.text*) *(.rodata*) . = ALIGN(4); } >FLASH
  /DISCARD/ : { *(.data*) *(.bss*) }
}
