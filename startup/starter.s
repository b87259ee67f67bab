/* The starter: what occupies the first 16 KiB of flash and starts the image
 * behind it, as the loader there must: VTOR to the image's table at
 * 0x08004000, the stack pointer from its word 0, then its reset entry in
 * word 1. Not part of the image.
 */
  .syntax unified
  .cpu cortex-m3
  .thumb

  .equ IMAGE_TABLE, 0x08004000
  .equ SCB_VTOR, 0xE000ED08

  .section .text.starter_reset,"ax",%progbits
  .global starter_reset
  .type starter_reset, %function
starter_reset:
  ldr r0, =IMAGE_TABLE
  ldr r1, =SCB_VTOR
  str r0, [r1]
  dsb                 /* the table is in force before anything can be taken */
  isb
  ldr r1, [r0]
  msr msp, r1
  ldr r2, [r0, #4]
  bx r2
  .size starter_reset, .-starter_reset

/* A fault before the image runs (an empty image area: its reset word reads
 * 0xFFFFFFFF) stays here. */
  .section .text.starter_fault,"ax",%progbits
  .global starter_fault
  .type starter_fault, %function
starter_fault:
  b starter_fault
  .size starter_fault, .-starter_fault

/* Only the core entries: nothing is enabled before the image takes over. */
  .section .starter_vectors,"a",%progbits
  .global starter_vectors
starter_vectors:
  .word _starter_stack
  .word starter_reset
  .rept 14
  .word starter_fault
  .endr
