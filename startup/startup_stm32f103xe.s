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
  .word WWDG_IRQHandler  /* IRQ0 */
  .word PVD_IRQHandler  /* IRQ1 */
  .word TAMPER_IRQHandler  /* IRQ2 */
  .word RTC_IRQHandler  /* IRQ3 */
  .word FLASH_IRQHandler  /* IRQ4 */
  .word RCC_IRQHandler  /* IRQ5 */
  .word EXTI0_IRQHandler  /* IRQ6 */
  .word EXTI1_IRQHandler  /* IRQ7 */
  .word EXTI2_IRQHandler  /* IRQ8 */
  .word EXTI3_IRQHandler  /* IRQ9 */
  .word EXTI4_IRQHandler  /* IRQ10 */
  .word DMA1_Channel1_IRQHandler  /* IRQ11 */
  .word DMA1_Channel2_IRQHandler  /* IRQ12 */
  .word DMA1_Channel3_IRQHandler  /* IRQ13 */
  .word DMA1_Channel4_IRQHandler  /* IRQ14 */
  .word DMA1_Channel5_IRQHandler  /* IRQ15 */
  .word DMA1_Channel6_IRQHandler  /* IRQ16 */
  .word DMA1_Channel7_IRQHandler  /* IRQ17 */
  .word ADC1_2_IRQHandler  /* IRQ18 */
  .word USB_HP_CAN1_TX_IRQHandler  /* IRQ19 */
  .word USB_LP_CAN1_RX0_IRQHandler  /* IRQ20 */
  .word CAN1_RX1_IRQHandler  /* IRQ21 */
  .word CAN1_SCE_IRQHandler  /* IRQ22 */
  .word EXTI9_5_IRQHandler  /* IRQ23 */
  .word TIM1_BRK_IRQHandler  /* IRQ24 */
  .word TIM1_UP_IRQHandler  /* IRQ25 */
  .word TIM1_TRG_COM_IRQHandler  /* IRQ26 */
  .word TIM1_CC_IRQHandler  /* IRQ27 */
  .word TIM2_IRQHandler  /* IRQ28 */
  .word TIM3_IRQHandler  /* IRQ29 */
  .word TIM4_IRQHandler  /* IRQ30 */
  .word I2C1_EV_IRQHandler  /* IRQ31 */
  .word I2C1_ER_IRQHandler  /* IRQ32 */
  .word I2C2_EV_IRQHandler  /* IRQ33 */
  .word I2C2_ER_IRQHandler  /* IRQ34 */
  .word SPI1_IRQHandler  /* IRQ35 */
  .word SPI2_IRQHandler  /* IRQ36 */
  .word USART1_IRQHandler  /* IRQ37 */
  .word USART2_IRQHandler  /* IRQ38 */
  .word USART3_IRQHandler  /* IRQ39 */
  .word EXTI15_10_IRQHandler  /* IRQ40 */
  .word RTC_Alarm_IRQHandler  /* IRQ41 */
  .word USBWakeUp_IRQHandler  /* IRQ42 */
  .word TIM8_BRK_IRQHandler  /* IRQ43 */
  .word TIM8_UP_IRQHandler  /* IRQ44 */
  .word TIM8_TRG_COM_IRQHandler  /* IRQ45 */
  .word TIM8_CC_IRQHandler  /* IRQ46 */
  .word ADC3_IRQHandler  /* IRQ47 */
  .word FSMC_IRQHandler  /* IRQ48 */
  .word SDIO_IRQHandler  /* IRQ49 */
  .word TIM5_IRQHandler  /* IRQ50 */
  .word SPI3_IRQHandler  /* IRQ51 */
  .word UART4_IRQHandler  /* IRQ52 */
  .word UART5_IRQHandler  /* IRQ53 */
  .word TIM6_IRQHandler  /* IRQ54 */
  .word TIM7_IRQHandler  /* IRQ55 */
  .word DMA2_Channel1_IRQHandler  /* IRQ56 */
  .word DMA2_Channel2_IRQHandler  /* IRQ57 */
  .word DMA2_Channel3_IRQHandler  /* IRQ58 */
  .word DMA2_Channel4_5_IRQHandler  /* IRQ59 */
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
  .weak WWDG_IRQHandler
  .thumb_set WWDG_IRQHandler, Default_Handler
  .weak PVD_IRQHandler
  .thumb_set PVD_IRQHandler, Default_Handler
  .weak TAMPER_IRQHandler
  .thumb_set TAMPER_IRQHandler, Default_Handler
  .weak RTC_IRQHandler
  .thumb_set RTC_IRQHandler, Default_Handler
  .weak FLASH_IRQHandler
  .thumb_set FLASH_IRQHandler, Default_Handler
  .weak RCC_IRQHandler
  .thumb_set RCC_IRQHandler, Default_Handler
  .weak EXTI0_IRQHandler
  .thumb_set EXTI0_IRQHandler, Default_Handler
  .weak EXTI1_IRQHandler
  .thumb_set EXTI1_IRQHandler, Default_Handler
  .weak EXTI2_IRQHandler
  .thumb_set EXTI2_IRQHandler, Default_Handler
  .weak EXTI3_IRQHandler
  .thumb_set EXTI3_IRQHandler, Default_Handler
  .weak EXTI4_IRQHandler
  .thumb_set EXTI4_IRQHandler, Default_Handler
  .weak DMA1_Channel1_IRQHandler
  .thumb_set DMA1_Channel1_IRQHandler, Default_Handler
  .weak DMA1_Channel2_IRQHandler
  .thumb_set DMA1_Channel2_IRQHandler, Default_Handler
  .weak DMA1_Channel3_IRQHandler
  .thumb_set DMA1_Channel3_IRQHandler, Default_Handler
  .weak DMA1_Channel4_IRQHandler
  .thumb_set DMA1_Channel4_IRQHandler, Default_Handler
  .weak DMA1_Channel5_IRQHandler
  .thumb_set DMA1_Channel5_IRQHandler, Default_Handler
  .weak DMA1_Channel6_IRQHandler
  .thumb_set DMA1_Channel6_IRQHandler, Default_Handler
  .weak DMA1_Channel7_IRQHandler
  .thumb_set DMA1_Channel7_IRQHandler, Default_Handler
  .weak ADC1_2_IRQHandler
  .thumb_set ADC1_2_IRQHandler, Default_Handler
  .weak USB_HP_CAN1_TX_IRQHandler
  .thumb_set USB_HP_CAN1_TX_IRQHandler, Default_Handler
  .weak USB_LP_CAN1_RX0_IRQHandler
  .thumb_set USB_LP_CAN1_RX0_IRQHandler, Default_Handler
  .weak CAN1_RX1_IRQHandler
  .thumb_set CAN1_RX1_IRQHandler, Default_Handler
  .weak CAN1_SCE_IRQHandler
  .thumb_set CAN1_SCE_IRQHandler, Default_Handler
  .weak EXTI9_5_IRQHandler
  .thumb_set EXTI9_5_IRQHandler, Default_Handler
  .weak TIM1_BRK_IRQHandler
  .thumb_set TIM1_BRK_IRQHandler, Default_Handler
  .weak TIM1_UP_IRQHandler
  .thumb_set TIM1_UP_IRQHandler, Default_Handler
  .weak TIM1_TRG_COM_IRQHandler
  .thumb_set TIM1_TRG_COM_IRQHandler, Default_Handler
  .weak TIM1_CC_IRQHandler
  .thumb_set TIM1_CC_IRQHandler, Default_Handler
  .weak TIM2_IRQHandler
  .thumb_set TIM2_IRQHandler, Default_Handler
  .weak TIM3_IRQHandler
  .thumb_set TIM3_IRQHandler, Default_Handler
  .weak TIM4_IRQHandler
  .thumb_set TIM4_IRQHandler, Default_Handler
  .weak I2C1_EV_IRQHandler
  .thumb_set I2C1_EV_IRQHandler, Default_Handler
  .weak I2C1_ER_IRQHandler
  .thumb_set I2C1_ER_IRQHandler, Default_Handler
  .weak I2C2_EV_IRQHandler
  .thumb_set I2C2_EV_IRQHandler, Default_Handler
  .weak I2C2_ER_IRQHandler
  .thumb_set I2C2_ER_IRQHandler, Default_Handler
  .weak SPI1_IRQHandler
  .thumb_set SPI1_IRQHandler, Default_Handler
  .weak SPI2_IRQHandler
  .thumb_set SPI2_IRQHandler, Default_Handler
  .weak USART1_IRQHandler
  .thumb_set USART1_IRQHandler, Default_Handler
  .weak USART2_IRQHandler
  .thumb_set USART2_IRQHandler, Default_Handler
  .weak USART3_IRQHandler
  .thumb_set USART3_IRQHandler, Default_Handler
  .weak EXTI15_10_IRQHandler
  .thumb_set EXTI15_10_IRQHandler, Default_Handler
  .weak RTC_Alarm_IRQHandler
  .thumb_set RTC_Alarm_IRQHandler, Default_Handler
  .weak USBWakeUp_IRQHandler
  .thumb_set USBWakeUp_IRQHandler, Default_Handler
  .weak TIM8_BRK_IRQHandler
  .thumb_set TIM8_BRK_IRQHandler, Default_Handler
  .weak TIM8_UP_IRQHandler
  .thumb_set TIM8_UP_IRQHandler, Default_Handler
  .weak TIM8_TRG_COM_IRQHandler
  .thumb_set TIM8_TRG_COM_IRQHandler, Default_Handler
  .weak TIM8_CC_IRQHandler
  .thumb_set TIM8_CC_IRQHandler, Default_Handler
  .weak ADC3_IRQHandler
  .thumb_set ADC3_IRQHandler, Default_Handler
  .weak FSMC_IRQHandler
  .thumb_set FSMC_IRQHandler, Default_Handler
  .weak SDIO_IRQHandler
  .thumb_set SDIO_IRQHandler, Default_Handler
  .weak TIM5_IRQHandler
  .thumb_set TIM5_IRQHandler, Default_Handler
  .weak SPI3_IRQHandler
  .thumb_set SPI3_IRQHandler, Default_Handler
  .weak UART4_IRQHandler
  .thumb_set UART4_IRQHandler, Default_Handler
  .weak UART5_IRQHandler
  .thumb_set UART5_IRQHandler, Default_Handler
  .weak TIM6_IRQHandler
  .thumb_set TIM6_IRQHandler, Default_Handler
  .weak TIM7_IRQHandler
  .thumb_set TIM7_IRQHandler, Default_Handler
  .weak DMA2_Channel1_IRQHandler
  .thumb_set DMA2_Channel1_IRQHandler, Default_Handler
  .weak DMA2_Channel2_IRQHandler
  .thumb_set DMA2_Channel2_IRQHandler, Default_Handler
  .weak DMA2_Channel3_IRQHandler
  .thumb_set DMA2_Channel3_IRQHandler, Default_Handler
  .weak DMA2_Channel4_5_IRQHandler
  .thumb_set DMA2_Channel4_5_IRQHandler, Default_Handler
