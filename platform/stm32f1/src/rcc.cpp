// Reset and clock control: the reset state of the clock tree, oscillators and
// PLL, the bus clocks with the flash wait states, peripheral clocks.
#include <cstdint>

#include "hal.h"
#include "platform.h"

using namespace stm32f1;

namespace {

// Ready-flag waits, in ticks (HAL_Init's tick may still be the slow one).
constexpr uint32_t kHsiTimeout = 2U;
constexpr uint32_t kHseTimeout = 100U;
constexpr uint32_t kLsiTimeout = 2U;
constexpr uint32_t kPllTimeout = 2U;
constexpr uint32_t kClockSwitchTimeout = 5000U;

// CIR: every ready interrupt off, every ready flag and the security flag
// cleared.
constexpr uint32_t kCirClearAll = rcc::CIR_LSIRDYC | rcc::CIR_LSERDYC | rcc::CIR_HSIRDYC | rcc::CIR_HSERDYC |
                                  rcc::CIR_PLLRDYC | rcc::CIR_CSSC;

// The HSE's CR encodings beyond "off", which the API leaves to the board.
constexpr uint32_t kHseOn = rcc::CR_HSEON;
constexpr uint32_t kHseBypass = rcc::CR_HSEON | rcc::CR_HSEBYP;

// PPRE code of the slowest APB clock, HCLK / 16.
constexpr uint32_t kApbDiv16Code = 0x7U;

uint32_t ClockSource() { return (Rcc().CFGR & rcc::CFGR_SWS) >> rcc::kCfgrSwsShift; }
bool PllFromHse() { return (Rcc().CFGR & rcc::CFGR_PLLSRC) != 0U; }

bool CrFlag(uint32_t mask) { return (Rcc().CR & mask) != 0U; }

HAL_StatusTypeDef WaitCr(uint32_t mask, bool set, uint32_t timeout) {
  return WaitFor([mask, set] { return CrFlag(mask) == set; }, HAL_GetTick(), timeout);
}

HAL_StatusTypeDef ConfigureHse(uint32_t state) {
  // HSE feeds the system clock, directly or through the PLL: leave it alone.
  if (ClockSource() == rcc::kSwHse || (ClockSource() == rcc::kSwPll && PllFromHse())) {
    return state == RCC_HSE_OFF ? HAL_ERROR : HAL_OK;
  }
  Rcc().CR = Rcc().CR & ~rcc::CR_HSEON;
  HAL_StatusTypeDef status = WaitCr(rcc::CR_HSERDY, false, kHseTimeout);
  if (status != HAL_OK) {
    return status;
  }
  Rcc().CR = Rcc().CR & ~rcc::CR_HSEBYP;
  if (state == RCC_HSE_OFF) {
    return HAL_OK;
  }
  // Bypass must be chosen before the oscillator is switched on.
  if ((state & kHseBypass) == kHseBypass) {
    Rcc().CR = Rcc().CR | rcc::CR_HSEBYP;
  }
  Rcc().CR = Rcc().CR | kHseOn;
  status = WaitCr(rcc::CR_HSERDY, true, kHseTimeout);
  return status;
}

HAL_StatusTypeDef ConfigureHsi(uint32_t state, uint32_t calibration) {
  const bool hsi_in_use = ClockSource() == rcc::kSwHsi || (ClockSource() == rcc::kSwPll && !PllFromHse());
  if (state == RCC_HSI_OFF) {
    if (hsi_in_use) {
      return HAL_ERROR;
    }
    Rcc().CR = Rcc().CR & ~rcc::CR_HSION;
    return WaitCr(rcc::CR_HSIRDY, false, kHsiTimeout);
  }
  if (!hsi_in_use) {
    Rcc().CR = Rcc().CR | rcc::CR_HSION;
    const HAL_StatusTypeDef status = WaitCr(rcc::CR_HSIRDY, true, kHsiTimeout);
    if (status != HAL_OK) {
      return status;
    }
  }
  const uint32_t cr = Rcc().CR & ~rcc::CR_HSITRIM;
  Rcc().CR = cr | ((calibration << rcc::kCrHsiTrimShift) & rcc::CR_HSITRIM);
  return HAL_OK;
}

HAL_StatusTypeDef ConfigureLsi(uint32_t state) {
  if (state == 0U) {
    Rcc().CSR = Rcc().CSR & ~rcc::CSR_LSION;
    return WaitFor([] { return (Rcc().CSR & rcc::CSR_LSIRDY) == 0U; }, HAL_GetTick(), kLsiTimeout);
  }
  Rcc().CSR = Rcc().CSR | rcc::CSR_LSION;
  return WaitFor([] { return (Rcc().CSR & rcc::CSR_LSIRDY) != 0U; }, HAL_GetTick(), kLsiTimeout);
}

HAL_StatusTypeDef ConfigurePll(const RCC_PLLInitTypeDef &pll, uint32_t hse_prediv) {
  if (pll.PLLState == RCC_PLL_NONE) {
    return HAL_OK;
  }
  const uint32_t fields = (pll.PLLSource & rcc::CFGR_PLLSRC) | (pll.PLLMUL & rcc::CFGR_PLLMULL) |
                          ((pll.PLLSource & rcc::CFGR_PLLSRC) != 0U ? (hse_prediv & rcc::CFGR_PLLXTPRE) : 0U);
  if (ClockSource() == rcc::kSwPll) {
    // The running PLL cannot be changed; asking for what it already is, is fine.
    const uint32_t current = Rcc().CFGR & (rcc::CFGR_PLLSRC | rcc::CFGR_PLLMULL | rcc::CFGR_PLLXTPRE);
    return pll.PLLState == RCC_PLL_ON && current == fields ? HAL_OK : HAL_ERROR;
  }
  Rcc().CR = Rcc().CR & ~rcc::CR_PLLON;
  HAL_StatusTypeDef status = WaitCr(rcc::CR_PLLRDY, false, kPllTimeout);
  if (status != HAL_OK || pll.PLLState != RCC_PLL_ON) {
    return status;
  }
  const uint32_t cfgr = Rcc().CFGR & ~(rcc::CFGR_PLLSRC | rcc::CFGR_PLLMULL | rcc::CFGR_PLLXTPRE);
  Rcc().CFGR = cfgr | fields;
  Rcc().CR = Rcc().CR | rcc::CR_PLLON;
  status = WaitCr(rcc::CR_PLLRDY, true, kPllTimeout);
  return status;
}

bool SourceReady(uint32_t source) {
  switch (source) {
    case rcc::kSwHse:
      return CrFlag(rcc::CR_HSERDY);
    case rcc::kSwPll:
      return CrFlag(rcc::CR_PLLRDY);
    default:
      return CrFlag(rcc::CR_HSIRDY);
  }
}

uint32_t FlashLatency() { return Flash().ACR & flash::ACR_LATENCY; }

HAL_StatusTypeDef SetFlashLatency(uint32_t latency) {
  const uint32_t acr = Flash().ACR & ~flash::ACR_LATENCY;
  Flash().ACR = acr | (latency & flash::ACR_LATENCY);
  return FlashLatency() == (latency & flash::ACR_LATENCY) ? HAL_OK : HAL_ERROR;
}

void SetCfgrField(uint32_t mask, uint32_t value) {
  const uint32_t cfgr = Rcc().CFGR & ~mask;
  Rcc().CFGR = cfgr | (value & mask);
}

}  // namespace

namespace stm32f1 {

uint32_t Pclk1Hz() { return SystemCoreClock >> APBPrescTable[Ppre1Code(Rcc().CFGR)]; }
uint32_t Pclk2Hz() { return SystemCoreClock >> APBPrescTable[Ppre2Code(Rcc().CFGR)]; }

}  // namespace stm32f1

extern "C" {

void HAL_RCC_EnablePeriphClock(RCC_PeriphTypeDef periph) {
  const auto code = static_cast<uint32_t>(periph);
  const uint32_t bit = 1U << (code & 0x1FU);
  reg32 *enable = nullptr;
  switch ((code >> 8) & 0x3U) {
    case 0U:
      enable = &Rcc().AHBENR;
      break;
    case 1U:
      enable = &Rcc().APB2ENR;
      break;
    default:
      enable = &Rcc().APB1ENR;
      break;
  }
  *enable = *enable | bit;
  // The read-back makes the clock run before the next access to the unit.
  (void)Load(*enable);
}

void HAL_RCC_ResetClockTree(void) {
  Rcc().CR = Rcc().CR | rcc::CR_HSION;
  Rcc().CFGR = Rcc().CFGR & ~(rcc::CFGR_SW | rcc::CFGR_HPRE | rcc::CFGR_PPRE1 | rcc::CFGR_PPRE2 |
                              rcc::CFGR_ADCPRE | rcc::CFGR_MCO);
  Rcc().CR = Rcc().CR & ~(rcc::CR_HSEON | rcc::CR_CSSON | rcc::CR_PLLON);
  Rcc().CR = Rcc().CR & ~rcc::CR_HSEBYP;
  Rcc().CFGR = Rcc().CFGR & ~(rcc::CFGR_PLLSRC | rcc::CFGR_PLLXTPRE | rcc::CFGR_PLLMULL | rcc::CFGR_USBPRE);
  Rcc().CIR = kCirClearAll;
}

HAL_StatusTypeDef HAL_RCC_OscConfig(RCC_OscInitTypeDef *RCC_OscInitStruct) {
  if (RCC_OscInitStruct == nullptr) {
    return HAL_ERROR;
  }
  const RCC_OscInitTypeDef &osc = *RCC_OscInitStruct;
  if ((osc.OscillatorType & RCC_OSCILLATORTYPE_HSE) != 0U) {
    const HAL_StatusTypeDef status = ConfigureHse(osc.HSEState);
    if (status != HAL_OK) {
      return status;
    }
  }
  if ((osc.OscillatorType & RCC_OSCILLATORTYPE_HSI) != 0U) {
    const HAL_StatusTypeDef status = ConfigureHsi(osc.HSIState, osc.HSICalibrationValue);
    if (status != HAL_OK) {
      return status;
    }
  }
  if ((osc.OscillatorType & RCC_OSCILLATORTYPE_LSI) != 0U) {
    const HAL_StatusTypeDef status = ConfigureLsi(osc.LSIState);
    if (status != HAL_OK) {
      return status;
    }
  }
  // The LSE sits in the backup domain, which this board never opens.
  if ((osc.OscillatorType & RCC_OSCILLATORTYPE_LSE) != 0U) {
    return HAL_ERROR;
  }
  return ConfigurePll(osc.PLL, osc.HSEPredivValue);
}

HAL_StatusTypeDef HAL_RCC_ClockConfig(RCC_ClkInitTypeDef *RCC_ClkInitStruct, uint32_t FLatency) {
  if (RCC_ClkInitStruct == nullptr) {
    return HAL_ERROR;
  }
  const RCC_ClkInitTypeDef &clk = *RCC_ClkInitStruct;

  // More wait states before the clock goes up.
  if (FLatency > FlashLatency() && SetFlashLatency(FLatency) != HAL_OK) {
    return HAL_ERROR;
  }

  if ((clk.ClockType & RCC_CLOCKTYPE_HCLK) != 0U) {
    // The slowest APB clocks while HCLK changes, so neither bus overshoots.
    if ((clk.ClockType & RCC_CLOCKTYPE_PCLK1) != 0U) {
      SetCfgrField(rcc::CFGR_PPRE1, kApbDiv16Code << rcc::kCfgrPpre1Shift);
    }
    if ((clk.ClockType & RCC_CLOCKTYPE_PCLK2) != 0U) {
      SetCfgrField(rcc::CFGR_PPRE2, kApbDiv16Code << rcc::kCfgrPpre2Shift);
    }
    SetCfgrField(rcc::CFGR_HPRE, clk.AHBCLKDivider);
  }

  if ((clk.ClockType & RCC_CLOCKTYPE_SYSCLK) != 0U) {
    const uint32_t source = clk.SYSCLKSource & rcc::CFGR_SW;
    if (!SourceReady(source)) {
      return HAL_ERROR;
    }
    SetCfgrField(rcc::CFGR_SW, source);
    if (WaitFor([source] { return ClockSource() == source; }, HAL_GetTick(), kClockSwitchTimeout) != HAL_OK) {
      return HAL_TIMEOUT;
    }
  }

  // Fewer wait states only once the clock is down.
  if (FLatency < FlashLatency() && SetFlashLatency(FLatency) != HAL_OK) {
    return HAL_ERROR;
  }

  if ((clk.ClockType & RCC_CLOCKTYPE_PCLK1) != 0U) {
    SetCfgrField(rcc::CFGR_PPRE1, clk.APB1CLKDivider);
  }
  if ((clk.ClockType & RCC_CLOCKTYPE_PCLK2) != 0U) {
    SetCfgrField(rcc::CFGR_PPRE2, clk.APB2CLKDivider << 3U);
  }

  const uint32_t cfgr = Rcc().CFGR;
  SystemCoreClock = SysclkHz(cfgr) >> AHBPrescTable[HpreCode(cfgr)];
  return StartTick();
}

HAL_StatusTypeDef HAL_RCCEx_PeriphCLKConfig(RCC_PeriphCLKInitTypeDef *PeriphClkInit) {
  if (PeriphClkInit == nullptr) {
    return HAL_ERROR;
  }
  if ((PeriphClkInit->PeriphClockSelection & RCC_PERIPHCLK_ADC) != 0U) {
    SetCfgrField(rcc::CFGR_ADCPRE, PeriphClkInit->AdcClockSelection);
  }
  // The RTC clock lives in the backup domain, which this board never opens.
  if ((PeriphClkInit->PeriphClockSelection & RCC_PERIPHCLK_RTC) != 0U) {
    return HAL_ERROR;
  }
  return HAL_OK;
}

}  // extern "C"
