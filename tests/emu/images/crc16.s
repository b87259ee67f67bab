/* Straight computation for the core's speed benchmark: a bitwise CRC-16 (CCITT polynomial 0x1021, initial value
 * 0xFFFF, MSB first, no final XOR) over a 256-byte table in flash, pass after pass, forever. Each pass stores its
 * CRC and bumps a pass counter, so a run can be checked against the host's own CRC of the same bytes.
 *
 * The table: byte i is (i * 37 + 11) mod 256. Registers: r0 the byte pointer, r1 its end, r2 the CRC in the top
 * half (so the bit shifted out lands in the carry), r3 the byte, r4 the bit count, r5 the polynomial (top half),
 * r6 the result's address.
 */
  .syntax unified
  .cpu cortex-m3
  .thumb

  .equ CRC_RESULT, 0x20000000  /* the last pass's CRC */
  .equ PASSES,     0x20000004  /* passes done */

  .section .vectors,"a",%progbits
  .word 0x2000C000
  .word reset
  .rept 14
  .word Default_Handler
  .endr

  .text
  .global Default_Handler
  .thumb_func
Default_Handler:
  b Default_Handler

  .global reset
  .thumb_func
reset:
  ldr r6, =CRC_RESULT
  movs r0, #0
  str r0, [r6, #4]
  ldr r5, =0x10210000
pass:
  ldr r0, =table
  add r1, r0, #256
  ldr r2, =0xFFFF0000
byte:
  ldrb r3, [r0], #1
  eor r2, r2, r3, lsl #24
  movs r4, #8
bit:
  lsls r2, r2, #1
  it cs
  eorcs r2, r2, r5
  subs r4, #1
  bne bit
  cmp r0, r1
  bne byte
  lsrs r2, r2, #16
  str r2, [r6]
  ldr r3, [r6, #4]
  adds r3, #1
  str r3, [r6, #4]
  b pass

  .ltorg
  .section .rodata
table:
  .set i, 0
  .rept 256
  .byte (i * 37 + 11) & 0xFF
  .set i, i + 1
  .endr
