/* Calls with known counts, for the profile and coverage of the core's observations: reset calls leaf 5 times
 * in a loop, hop once (which tail-branches to leaf), twice once (which calls leaf twice and returns by POP {PC});
 * then an IT block decided once, and the idle loop, which SysTick interrupts. unused never runs.
 *
 * Instructions per run: leaf 8 (its loop 3 times round), hop 2, twice 4, tick 5.
 */
  .syntax unified
  .cpu cortex-m3
  .thumb

  .equ TICKS, 0x20000000

  .section .vectors,"a",%progbits
  .word 0x2000C000
  .word reset
  .rept 13
  .word Default_Handler
  .endr
  .word tick

  .text
  .global Default_Handler
  .type Default_Handler, %function
  .thumb_func
Default_Handler:
  b Default_Handler
  .size Default_Handler, .-Default_Handler

  .global reset
  .type reset, %function
  .thumb_func
reset:
  movs r4, #5
outer:
  bl leaf
  subs r4, #1
  bne outer
  bl hop
  bl twice
  movs r0, #1
  cmp r0, #1
  ite eq
  moveq r1, #1
  movne r1, #2
idle:
  b idle
  .size reset, .-reset

  .type leaf, %function
  .thumb_func
leaf:
  movs r0, #3
1:
  subs r0, #1
  bne 1b
  bx lr
  .size leaf, .-leaf

  .type hop, %function
  .thumb_func
hop:
  movs r1, #0
  b leaf
  .size hop, .-hop

  .type twice, %function
  .thumb_func
twice:
  push {lr}
  bl leaf
  bl leaf
  pop {pc}
  .size twice, .-twice

  .type tick, %function
  .thumb_func
tick:
  ldr r0, =TICKS
  ldr r1, [r0]
  adds r1, #1
  str r1, [r0]
  bx lr
  .size tick, .-tick

  .type unused, %function
  .thumb_func
unused:
  cbz r0, 1f
  movs r0, #0
1:
  bx lr
  .size unused, .-unused
