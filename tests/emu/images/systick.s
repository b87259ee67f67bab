/* Interrupt load for the core's speed benchmark: SysTick every 1,500 core clocks (LOAD 1499, the core clock as
 * its source), a handler of 50 instructions, and a thread that idles between ticks, so the run's cost is the
 * interrupts' entry, handler and return, and the way back to idling. The word at MODE picks how it idles: 0 asleep
 * in WFI, 1 polling a status register through a call (the firmware's way; the core may skip identical passes).
 *
 * The handler counts its entries and runs a small mixing loop; the count lets a run be checked against the
 * ticks its board time holds.
 */
  .syntax unified
  .cpu cortex-m3
  .thumb

  .equ TICKS,      0x20000000  /* handler entries */
  .equ MODE,       0x40010000  /* read once at start */
  .equ STATUS,     0x40010008  /* polled; reads 0 */
  .equ SYST_CSR,   0xE000E010
  .equ SYST_RVR,   0xE000E014
  .equ SYST_CVR,   0xE000E018
  .equ TICK_LOAD,  1499

  .section .vectors,"a",%progbits
  .word 0x2000C000
  .word reset
  .rept 13
  .word Default_Handler    /* 2 to 14 */
  .endr
  .word systick_handler    /* 15 */

  .text
  .global Default_Handler
  .thumb_func
Default_Handler:
  b Default_Handler

/* 50 instructions an entry: 5 + 11 passes of 4 + the return. */
  .thumb_func
systick_handler:
  ldr r0, =TICKS
  ldr r1, [r0]
  adds r1, #1
  str r1, [r0]
  movs r2, #11
1:
  eors r3, r1, r2
  adds r1, r3, r1
  subs r2, #1
  bne 1b
  bx lr

  .global reset
  .thumb_func
reset:
  ldr r0, =TICKS
  movs r1, #0
  str r1, [r0]
  ldr r0, =SYST_RVR
  ldr r1, =TICK_LOAD
  str r1, [r0]
  ldr r0, =SYST_CVR
  movs r1, #0
  str r1, [r0]
  ldr r0, =SYST_CSR
  movs r1, #7              /* ENABLE, TICKINT, CLKSOURCE = core clock */
  str r1, [r0]
  ldr r0, =MODE
  ldr r0, [r0]
  cmp r0, #1
  beq poll
sleep:
  wfi
  b sleep

poll:
  ldr r1, =STATUS
2:
  bl read_status
  cmp r0, #0
  beq 2b
  b poll

  .thumb_func
read_status:
  ldr r0, [r1]
  bx lr
  .ltorg
