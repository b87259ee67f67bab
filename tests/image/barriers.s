/* The two places the firmware orders through barriers, as small functions of the same shape, for the barrier
 * check's mutants: with no symbol they keep the barriers; NO_NVIC_BARRIERS drops both from the disable path,
 * NO_NVIC_ISB its ISB, EARLY_NVIC_BARRIERS puts them before the store, NO_VTOR_DSB drops the table move's DSB. */
  .syntax unified
  .cpu cortex-m3
  .thumb
  .text

  .global HAL_NVIC_DisableIRQ
  .type HAL_NVIC_DisableIRQ, %function
  .thumb_func
HAL_NVIC_DisableIRQ:
  cmp r0, #0
  blt 1f
  movs r3, #1
  and r2, r0, #31
  lsls r3, r2
  lsrs r0, r0, #5
  ldr r2, =0xE000E100
  adds r0, #32
.ifdef EARLY_NVIC_BARRIERS
  dsb
  isb
.endif
  str r3, [r2, r0, lsl #2]
.ifndef NO_NVIC_BARRIERS
.ifndef EARLY_NVIC_BARRIERS
  dsb
.ifndef NO_NVIC_ISB
  isb
.endif
.endif
.endif
1:
  bx lr
  .ltorg
  .size HAL_NVIC_DisableIRQ, .-HAL_NVIC_DisableIRQ

  .global HAL_SCB_SetVectorTable
  .type HAL_SCB_SetVectorTable, %function
  .thumb_func
HAL_SCB_SetVectorTable:
  ldr r3, =0xE000ED08
  bic r0, r0, #0x1FC
  str r0, [r3]
.ifndef NO_VTOR_DSB
  dsb
.endif
  bx lr
  .ltorg
  .size HAL_SCB_SetVectorTable, .-HAL_SCB_SetVectorTable
