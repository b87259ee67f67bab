/* The core's test image: a vector table, handlers that log what they see, and thread-mode scenarios chosen by
 * the word the test puts in the scenario register.
 *
 * Log (SRAM 0x20000100): a count, then per handler entry 12 words: exception number, LR (EXC_RETURN), SP, the
 * thread's pass counter, and the 8 words at SP (the frame the core stacked).
 */
  .syntax unified
  .cpu cortex-m3
  .thumb

  .equ SCENARIO, 0x40010000   /* read once at start */
  .equ MARKER,   0x40010004   /* every write is recorded with its board time */
  .equ POLL,     0x40010008   /* a status register the test sets at a board time */
  .equ NOWHERE,  0x40020000   /* the fake answers "unmapped" */
  .equ UNCLOCKED,0x40021000   /* the fake answers "unclocked" */
  .equ COUNTER,  0x20000000
  .equ LOG,      0x20000100
  .equ VTOR,     0xE000ED08

  .section .vectors,"a",%progbits
  .word 0x2000C000
  .word reset
  .word nmi_handler        /* 2 */
  .word hard_fault_handler /* 3 */
  .word hard_fault_handler /* 4 */
  .word hard_fault_handler /* 5 */
  .word hard_fault_handler /* 6 */
  .word 0, 0, 0, 0
  .word svc_handler        /* 11 */
  .word Default_Handler, 0
  .word Default_Handler    /* 14 */
  .word systick_handler    /* 15 */
  .word irq0_handler       /* 16 */
  .word irq1_handler       /* 17 */
  .word irq2_handler       /* 18: spins a while, so others can preempt or wait */
  .word Default_Handler    /* 19 */
  .word irq4_handler       /* 20: changes the flags and r0-r3, r12 */
  .word bad_return_handler /* 21: returns to "handler mode" from the only active handler */
  .word empty_handler      /* 22: returns at once, for the cost of entry and return alone */

  .text
/* Appends an entry to the log; r0-r3 are free (the frame holds the thread's). */
  .macro LOG_ENTRY number
  ldr r0, =LOG
  ldr r1, [r0]
  adds r2, r1, #1
  str r2, [r0]
  movs r2, #48
  muls r1, r2, r1
  adds r1, r1, r0
  adds r1, #4
  movs r2, #\number
  str r2, [r1]
  str lr, [r1, #4]
  mov r2, sp
  str r2, [r1, #8]
  ldr r3, =COUNTER
  ldr r3, [r3]
  str r3, [r1, #12]
  movs r3, #0
1:
  ldr r0, [r2, r3]
  adds r3, r3, r1
  str r0, [r3, #16]
  subs r3, r3, r1
  adds r3, #4
  cmp r3, #32
  bne 1b
  .endm

  .thumb_func
systick_handler:
  LOG_ENTRY 15
  bx lr
  .thumb_func
irq0_handler:
  LOG_ENTRY 16
  bx lr
  .thumb_func
irq1_handler:
  LOG_ENTRY 17
  bx lr
  .thumb_func
irq2_handler:
  LOG_ENTRY 18
  ldr r3, =2000
2: subs r3, #1
  bne 2b
  bx lr
  .thumb_func
irq4_handler:
  LOG_ENTRY 20
  movs r0, #0          /* Z set, N clear */
  movs r1, #0xA1
  movs r2, #0xA2
  movs r3, #0xA3
  mov r12, r3
  bx lr
  .thumb_func
empty_handler:
  bx lr
  .thumb_func
bad_return_handler:
  ldr r0, =0xFFFFFFF1
  bx r0
  .thumb_func
svc_handler:
  LOG_ENTRY 11
  bx lr
  .thumb_func
nmi_handler:
  LOG_ENTRY 2
  udf #1               /* a fault while NMI runs: lockup */
  .thumb_func
hard_fault_handler:
  b hard_fault_handler
  .global Default_Handler
  .thumb_func
Default_Handler:
  b Default_Handler

  .global reset
  .thumb_func
reset:
  ldr r0, =LOG
  movs r1, #0
  str r1, [r0]
  ldr r0, =COUNTER
  str r1, [r0]
  ldr r7, =MARKER
  ldr r0, =SCENARIO
  ldr r0, [r0]
  cmp r0, #21
  bhi loop
  tbb [pc, r0]
table:
  .byte (loop - table) / 2
  .byte (masked - table) / 2
  .byte (basepri - table) / 2
  .byte (supervisor - table) / 2
  .byte (bus_fault - table) / 2
  .byte (nowhere - table) / 2
  .byte (undefined - table) / 2
  .byte (flags - table) / 2
  .byte (poll - table) / 2
  .byte (sleep - table) / 2
  .byte (process_stack - table) / 2
  .byte (unclocked - table) / 2
  .byte (bitband - table) / 2
  .byte (timed - table) / 2
  .byte (misaligned_stack - table) / 2
  .byte (hints_then_exc_return - table) / 2
  .byte (overflow - table) / 2
  .byte (it_blocks - table) / 2
  .byte (sram_code - table) / 2
  .byte (it_skip - table) / 2
  .byte (poll_log - table) / 2
  .byte (poll_log_narrow - table) / 2
  .align 1

/* 0: count passes in memory, forever; known values in the stacked registers. */
loop:
  movs r0, #0x10
  movs r1, #0x11
  movs r2, #0x12
  movs r3, #0x13
  movs r4, #0x1C
  mov r12, r4
  ldr r4, =COUNTER
3:
  ldr r5, [r4]
  adds r5, #1
  str r5, [r4]
  b 3b

/* 1: 50 passes with PRIMASK set, then unmasked. */
masked:
  cpsid i
  ldr r4, =COUNTER
  movs r6, #50
4:
  ldr r5, [r4]
  adds r5, #1
  str r5, [r4]
  subs r6, #1
  bne 4b
  str r6, [r7]           /* marker: unmasking now */
  cpsie i
  b loop

/* 2: BASEPRI 0x40: priorities 0x40 and below (numerically above) wait. */
basepri:
  movs r0, #0x40
  msr basepri, r0
  b loop

/* 3: SVC from thread mode, then SVC with PRIMASK set (its handler can't run: HardFault). */
supervisor:
  svc #1
  str r0, [r7]
  cpsid i
  svc #2
  b loop

/* 4: a read of an address nothing answers. */
bus_fault:
  ldr r0, =0x30000000
  ldr r0, [r0]
  b loop

/* 5: a read of an unmapped peripheral address. */
nowhere:
  ldr r0, =NOWHERE
  ldr r0, [r0]
  b loop

/* 6: an undefined instruction. */
undefined:
  nop
  udf #7

/* 7: flags and r0-r3/r12 survive a handler that changes them: compare across the window, store the outcome. */
flags:
  ldr r4, =COUNTER
5:
  movs r0, #1
  movs r1, #2
  cmp r0, r1             /* N set, Z clear, C clear */
  .rept 20
  nop
  .endr
  bpl flags_bad
  beq flags_bad
  bcs flags_bad
  cmp r1, #2
  bne flags_bad
  ldr r5, [r4]
  adds r5, #1
  str r5, [r4]
  b 5b
flags_bad:
  str r0, [r7]           /* marker: flags or registers lost */
  b flags_bad

/* 8: poll a status register (through a call) until it reads non-zero, then note it; SysTick may come meanwhile. */
poll:
  ldr r1, =POLL
6:
  bl read_poll
  cmp r0, #0
  beq 6b
  str r0, [r7]
  movs r0, #0
  str r0, [r1]
  b 6b

  .thumb_func
read_poll:
  ldr r0, [r1]
  bx lr

/* 9: sleep until an interrupt, then note the wake-up. */
sleep:
  wfi
  str r0, [r7]
  b sleep

/* 10: thread mode on the process stack. */
process_stack:
  ldr r0, =0x2000BF00    /* the main stack a little lower: the handler logs the 8 words above its SP */
  mov sp, r0
  ldr r0, =0x20008000
  msr psp, r0
  movs r0, #2
  msr control, r0
  isb
  b loop

/* 11: a read of a unit whose clock is off. */
unclocked:
  ldr r0, =UNCLOCKED
  ldr r0, [r0]
  b loop

/* 12: set and clear bits through SRAM's bit-band alias, note the word, read a bit back. */
bitband:
  ldr r0, =0x20000200
  movs r1, #0
  str r1, [r0]
  ldr r2, =0x22000000 + 0x200 * 32
  movs r1, #1
  str r1, [r2, #4 * 3]    /* bit 3 */
  str r1, [r2, #4 * 9]    /* bit 9 */
  str r1, [r2, #4 * 31]   /* bit 31 */
  movs r1, #0
  str r1, [r2, #4 * 9]    /* bit 9 cleared again */
  ldr r1, [r0]
  str r1, [r7]
  ldr r1, [r2, #4 * 31]
  str r1, [r7]
  b loop

/* 13: blocks of a known length between marker writes (each write happens at its block's start). */
timed:
  str r0, [r7]
  b 7f
7:
  str r0, [r7]            /* block: str, 5 nops, 3 wide adds, b = 10 instructions */
  nop
  nop
  nop
  nop
  nop
  add.w r1, r1, #1
  add.w r1, r1, #1
  add.w r1, r1, #1
  b 8f
8:
  str r0, [r7]
  b loop

/* 14: a main stack 4 bytes off 8-byte alignment, to see the frame padded. */
misaligned_stack:
  ldr r0, =0x2000BFFC
  mov sp, r0
  b loop

/* 15: SEV sets the event register, so the WFE after it goes on at once; YIELD is a no-op; then a branch to an
 * EXC_RETURN value from thread mode. */
hints_then_exc_return:
  sev
  wfe
  yield
  ldr r0, =0xFFFFFFF9
  bx r0

/* 16: the main stack run down to the bottom of SRAM: the next exception's frame can't be stacked. */
overflow:
  ldr r0, =0x20000010
  mov sp, r0
  b loop

/* 17: IT blocks whose else-half must not run: an interrupt taken inside one resumes it where it was (ITSTATE is
 * stacked with the flags). Each pass adds 4 to r5 and 1 to r6; both are stored at COUNTER + 8 and + 12. */
it_blocks:
  ldr r4, =COUNTER
  movs r5, #0
  movs r6, #0
1:
  cmp r4, r4
  ittee eq
  addeq r5, r5, #2
  addeq r5, r5, #2
  subne r5, r5, #1
  subne r5, r5, #1
  adds r6, #1
  str r5, [r4, #8]
  str r6, [r4, #12]
  b 1b

/* 18: code copied to SRAM runs there; rewritten, it runs as rewritten: COUNTER + 8 ends 1 + 2. */
sram_code:
  ldr r0, =0x20001000
  ldr r1, =0x47702001   /* movs r0, #1; bx lr */
  str r1, [r0]
  adds r0, #1
  blx r0
  mov r5, r0
  ldr r0, =0x20001000
  ldr r1, =0x47702002   /* movs r0, #2; bx lr */
  str r1, [r0]
  adds r0, #1
  blx r0
  adds r5, r5, r0
  ldr r4, =COUNTER
  str r5, [r4, #8]
  b loop

/* 20: a polling loop that also reads what the handlers write (the log's count) and writes the marker at every
 * fourth entry it sees: a pass an interrupt cuts into may start from the registers of the pass before it, yet
 * read something else. */
poll_log:
  ldr r1, =LOG
  ldr r2, =POLL
  movs r5, #0
6:
  ldr r0, [r1]
  ldr r3, [r2]
  nop
  nop
  nop
  lsrs r4, r0, #2
  cmp r4, r5
  beq 6b
  mov r5, r4
  str r0, [r7]
  b 6b

/* 19: a branch that an IT block's failed condition skips takes its issue cycle only, no refill: between two
 * marker writes, the store, the IT and the branch not taken. */
it_skip:
  movs r0, #1
  cmp r0, #0
  str r0, [r7]
  it eq
  beq 9f
  str r0, [r7]
9:
  b loop

/* 21: as 20, with the log's count read by its low byte and its low halfword: a pass's reads narrower than a word,
 * whose bytes change at every entry while the bytes beside them (the count's upper half) do not. */
poll_log_narrow:
  ldr r1, =LOG
  ldr r2, =POLL
  movs r5, #0
6:
  ldrb r0, [r1]
  ldrh r6, [r1]
  ldr r3, [r2]
  nop
  lsrs r4, r0, #2
  cmp r4, r5
  beq 6b
  mov r5, r4
  str r6, [r7]
  b 6b
