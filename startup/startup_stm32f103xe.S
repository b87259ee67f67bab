/* Reset entry, default handler and vector table of the image.
 *
 * The image starts 16 KiB into flash; whatever occupies the first 16 KiB
 * jumps to Reset_Handler (word 1 of the table) with the stack pointer taken
 * from word 0. SystemInit points VTOR at this table before main runs.
 */
  .syntax unified
  .cpu cortex-m3
  .thumb

/* At byte offset 0x1E0 of the table: the instruction LDR.W PC, [PC, #-0x1E0].
 * A part started from SRAM runs from 0x200001E0, where a copy of the table
 * placed at 0x20000000 sends it on to its reset vector. Harmless in flash. */
  .equ BootRAM, 0xF1E0F85F

/* Copies the initial values of .data from flash, zeroes .bss (both a word at
 * a time: the link aligns both to 4), runs SystemInit and the static
 * initialisers, then main, which never returns. */
  .section .text.Reset_Handler,"ax",%progbits
  .global Reset_Handler
  .type Reset_Handler, %function
Reset_Handler:
  ldr sp, =_estack
  ldr r0, =_sidata
  ldr r1, =_sdata
  ldr r2, =_edata
copy_data:
  cmp r1, r2
  bhs zero_bss_start
  ldr r3, [r0], #4
  str r3, [r1], #4
  b copy_data
zero_bss_start:
  ldr r1, =_sbss
  ldr r2, =_ebss
  movs r3, #0
zero_bss:
  cmp r1, r2
  bhs memory_ready
  str r3, [r1], #4
  b zero_bss
memory_ready:
  bl SystemInit
  bl __libc_init_array
  bl main
main_returned:
  b main_returned
  .size Reset_Handler, .-Reset_Handler

/* Every exception or line without a handler of its own ends here, until the
 * next reset. */
  .section .text.Default_Handler,"ax",%progbits
  .global Default_Handler
  .type Default_Handler, %function
Default_Handler:
Infinite_Loop:
  b Infinite_Loop
  .size Default_Handler, .-Default_Handler

/* 121 words: 16 core entries, 60 device lines (IRQ0 to IRQ59), 44 zero
 * words, BootRAM. */
  .section .isr_vector,"a",%progbits
  .global g_pfnVectors
  .type g_pfnVectors, %object
g_pfnVectors:
  .word _estack  /*   0: initial stack pointer */
  .word Reset_Handler  /*   1 */
  .word NMI_Handler  /*   2 */
  .word HardFault_Handler  /*   3 */
  .word MemManage_Handler  /*   4 */
  .word BusFault_Handler  /*   5 */
  .word UsageFault_Handler  /*   6 */
  .word 0  /*   7 */
  .word 0  /*   8 */
  .word 0  /*   9 */
  .word 0  /*  10 */
  .word SVC_Handler  /*  11 */
  .word DebugMon_Handler  /*  12 */
  .word 0  /*  13 */
  .word PendSV_Handler  /*  14 */
  .word SysTick_Handler  /*  15 */
/* IRQ0 to IRQ59. */
#define BENCH_IRQ_LINE(name) .word name##_IRQHandler;
#include "irq_lines.def"
#undef BENCH_IRQ_LINE
  .rept 44  /* words 76 to 119 */
  .word 0
  .endr
  .word BootRAM  /* word 120, byte offset 0x1E0 */
  .size g_pfnVectors, .-g_pfnVectors

/* Weak aliases: a module that defines one of these names replaces the default. */
  .weak NMI_Handler
  .thumb_set NMI_Handler, Default_Handler
  .weak HardFault_Handler
  .thumb_set HardFault_Handler, Default_Handler
  .weak MemManage_Handler
  .thumb_set MemManage_Handler, Default_Handler
  .weak BusFault_Handler
  .thumb_set BusFault_Handler, Default_Handler
  .weak UsageFault_Handler
  .thumb_set UsageFault_Handler, Default_Handler
  .weak SVC_Handler
  .thumb_set SVC_Handler, Default_Handler
  .weak DebugMon_Handler
  .thumb_set DebugMon_Handler, Default_Handler
  .weak PendSV_Handler
  .thumb_set PendSV_Handler, Default_Handler
  .weak SysTick_Handler
  .thumb_set SysTick_Handler, Default_Handler
#define BENCH_IRQ_LINE(name) .weak name##_IRQHandler; .thumb_set name##_IRQHandler, Default_Handler;
#include "irq_lines.def"
#undef BENCH_IRQ_LINE
