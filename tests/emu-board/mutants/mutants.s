/* The faults a careless edit makes in start-up, clocks, the converter and the heap, each built into a small image
 * of its own by one symbol (--defsym NAME=1), beside the image that keeps the rule (no symbol):
 *   DATA_SHORT        the copy of .data stops one word short
 *   BSS_SHORT         the clearing of .bss stops one word short
 *   LATE_WAIT_STATES  FLASH_ACR's 2 wait states written after the switch to the 64 MHz PLL, not before it
 *   ADC_NO_WAIT       the converter started at once after ADON powers it up, without tSTAB
 *   PSP_LIMIT         the heap limit taken from PSP, not from MSP
 * Every image starts as the board image does: .data copied, .bss cleared, then main, which sets the clock to
 * 64 MHz, takes one conversion of ADC1 (result in adc_result) and asks the heap for 256 bytes (heap_grant: the
 * block's address, or -1 refused), then sets done to 1 and waits.
 */
  .syntax unified
  .cpu cortex-m3
  .thumb

  .equ RCC_CR,      0x40021000
  .equ RCC_CFGR,    0x40021004
  .equ RCC_APB2ENR, 0x40021018
  .equ FLASH_ACR,   0x40022000
  .equ ADC1_SR,     0x40012400
  .equ ADC1_CR2,    0x40012408
  .equ ADC1_DR,     0x4001244C
  .equ CFGR_64MHZ,  0x00388400   /* PLL x16 from HSI / 2, APB1 / 2, ADCCLK / 6 */

  .section .vectors,"a",%progbits
  .word 0x2000C000
  .word reset
  .rept 14
  .word Default_Handler
  .endr

  .data
  .global data_words
data_words:
  .word 0x11111111, 0x22222222, 0x33333333, 0x44444444

  .bss
  .global bss_words, adc_result, heap_grant, done, heap_start
bss_words:
  .space 12
adc_result:
  .space 4
heap_grant:
  .space 4
done:
  .space 4
heap_start:
  .space 4

  .text
  .global Default_Handler
  .thumb_func
Default_Handler:
  b Default_Handler

  .global reset
  .thumb_func
reset:
  ldr r0, =_sdata
  ldr r1, =_edata
  ldr r2, =_sidata
.ifdef DATA_SHORT
  subs r1, #4
.endif
1:
  cmp r0, r1
  bhs 2f
  ldr r3, [r2], #4
  str r3, [r0], #4
  b 1b
2:
  ldr r0, =_sbss
  ldr r1, =_ebss
.ifdef BSS_SHORT
  subs r1, #4
.endif
  movs r3, #0
3:
  cmp r0, r1
  bhs 4f
  str r3, [r0], #4
  b 3b
4:
  bl main
5:
  b 5b

  .global main
  .type main, %function
  .thumb_func
main:
  /* The PLL at x16, locked. */
  ldr r0, =RCC_CFGR
  ldr r1, =CFGR_64MHZ
  str r1, [r0]
  ldr r0, =RCC_CR
  ldr r1, [r0]
  orr r1, r1, #(1 << 24)
  str r1, [r0]
1:
  ldr r1, [r0]
  tst r1, #(1 << 25)
  beq 1b
.ifndef LATE_WAIT_STATES
  bl wait_states
.endif
  ldr r0, =RCC_CFGR
  ldr r1, =CFGR_64MHZ + 2
  str r1, [r0]
2:
  ldr r1, [r0]
  and r1, r1, #0xC
  cmp r1, #0x8
  bne 2b
.ifdef LATE_WAIT_STATES
  bl wait_states
.endif

  /* ADC1: clocked, powered up, (tSTAB: 3 us, 192 cycles at 64 MHz), one conversion. */
  ldr r0, =RCC_APB2ENR
  ldr r1, [r0]
  orr r1, r1, #(1 << 9)
  str r1, [r0]
  ldr r0, =ADC1_CR2
  movs r1, #1
  str r1, [r0]
.ifndef ADC_NO_WAIT
  movs r2, #64
3:
  subs r2, #1
  bne 3b
.endif
  str r1, [r0]
  ldr r0, =ADC1_SR
4:
  ldr r1, [r0]
  tst r1, #2
  beq 4b
  ldr r0, =ADC1_DR
  ldr r1, [r0]
  ldr r0, =adc_result
  str r1, [r0]

  /* The heap: 256 bytes from heap_start, refused above the limit. */
.ifdef PSP_LIMIT
  mrs r2, psp
.else
  mrs r2, msp
.endif
  ldr r0, =heap_start
  add r1, r0, #256
  cmp r1, r2
  it hi
  mvnhi r0, #0
  ldr r1, =heap_grant
  str r0, [r1]

  ldr r0, =done
  movs r1, #1
  str r1, [r0]
6:
  b 6b
  .size main, .-main

  .thumb_func
wait_states:
  ldr r2, =FLASH_ACR
  movs r3, #0x32
  str r3, [r2]
  bx lr
