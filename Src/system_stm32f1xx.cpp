// The system module: clock figures and the first set-up after reset.
#include "hal.h"

extern "C" void SystemInit(void);

// The image is linked 16 KiB into flash, behind the code that starts it.
#define VECT_TAB_ADDRESS 0x08004000U

// Until the clock configuration sets the real 64 MHz, the provisional tick of
// HAL_Init runs from this figure (a 2 ms tick on the 8 MHz HSI).
uint32_t SystemCoreClock = 16000000U;

// Right shifts of SYSCLK for the HPRE field, and of HCLK for PPRE1/PPRE2.
const uint8_t AHBPrescTable[16] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 6, 7, 8, 9};
const uint8_t APBPrescTable[8] = {0, 0, 0, 0, 1, 2, 3, 4};

// Runs before the static initialisers: whatever started the image may have
// left the clock tree and the vector table anywhere.
void SystemInit(void) {
  HAL_RCC_ResetClockTree();
  HAL_SCB_SetVectorTable(VECT_TAB_ADDRESS);
}
