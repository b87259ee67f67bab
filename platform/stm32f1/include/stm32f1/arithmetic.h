// The register arithmetic that can be wrong: clock-tree figures from the RCC
// fields, baud-rate divisors, SysTick reload, GPIO nibbles, ADC field
// positions, NVIC priority bytes and DMA flag positions. All constexpr and free
// of addresses, so the same code runs on the chip and in the host unit tests.
#ifndef BENCH_STM32F1_ARITHMETIC_H
#define BENCH_STM32F1_ARITHMETIC_H

#include <cstdint>

#include "stm32f1/registers.h"

namespace stm32f1 {

inline constexpr uint32_t kHsiHz = 8000000U;
// No crystal is fitted; a board that adds one sets this figure.
inline constexpr uint32_t kHseHz = 8000000U;
inline constexpr uint32_t kLsiHz = 40000U;

// ------------------------------------------------------------------ clock tree

// PLLMUL code v multiplies by v + 2 (0000: x2 ... 1110: x16). Code 1111 is
// reported differently by different sources; it is treated as x16 and never
// written by this platform.
constexpr uint32_t PllMultiplier(uint32_t cfgr) {
  const uint32_t code = (cfgr & rcc::CFGR_PLLMULL) >> rcc::kCfgrPllmulShift;
  return code >= 14U ? 16U : code + 2U;
}

// PLL input: HSI / 2, or HSE (halved when PLLXTPRE is set).
constexpr uint32_t PllInputHz(uint32_t cfgr, uint32_t hse_hz = kHseHz) {
  if ((cfgr & rcc::CFGR_PLLSRC) == 0U) {
    return kHsiHz / 2U;
  }
  return (cfgr & rcc::CFGR_PLLXTPRE) != 0U ? hse_hz / 2U : hse_hz;
}

constexpr uint32_t PllOutputHz(uint32_t cfgr, uint32_t hse_hz = kHseHz) {
  return PllInputHz(cfgr, hse_hz) * PllMultiplier(cfgr);
}

// SYSCLK from the switch status field SWS (what the clock really is, not what
// SW asked for).
constexpr uint32_t SysclkHz(uint32_t cfgr, uint32_t hse_hz = kHseHz) {
  switch ((cfgr & rcc::CFGR_SWS) >> rcc::kCfgrSwsShift) {
    case rcc::kSwHse:
      return hse_hz;
    case rcc::kSwPll:
      return PllOutputHz(cfgr, hse_hz);
    default:
      return kHsiHz;
  }
}

// Right shift of SYSCLK for an HPRE code: 0xxx /1, 1000 /2 ... 1011 /16,
// 1100 /64 ... 1111 /512 (there is no /32).
constexpr unsigned AhbShift(uint32_t hpre_code) {
  if ((hpre_code & 0x8U) == 0U) {
    return 0U;
  }
  const unsigned step = (hpre_code & 0x7U) + 1U;
  return step >= 5U ? step + 1U : step;
}

// Right shift of HCLK for a PPRE1/PPRE2 code: 0xx /1, 100 /2 ... 111 /16.
constexpr unsigned ApbShift(uint32_t ppre_code) {
  return (ppre_code & 0x4U) == 0U ? 0U : (ppre_code & 0x3U) + 1U;
}

constexpr uint32_t HpreCode(uint32_t cfgr) { return (cfgr & rcc::CFGR_HPRE) >> rcc::kCfgrHpreShift; }
constexpr uint32_t Ppre1Code(uint32_t cfgr) { return (cfgr & rcc::CFGR_PPRE1) >> rcc::kCfgrPpre1Shift; }
constexpr uint32_t Ppre2Code(uint32_t cfgr) { return (cfgr & rcc::CFGR_PPRE2) >> rcc::kCfgrPpre2Shift; }

constexpr uint32_t HclkHz(uint32_t cfgr, uint32_t hse_hz = kHseHz) {
  return SysclkHz(cfgr, hse_hz) >> AhbShift(HpreCode(cfgr));
}
constexpr uint32_t Pclk1Hz(uint32_t cfgr, uint32_t hse_hz = kHseHz) {
  return HclkHz(cfgr, hse_hz) >> ApbShift(Ppre1Code(cfgr));
}
constexpr uint32_t Pclk2Hz(uint32_t cfgr, uint32_t hse_hz = kHseHz) {
  return HclkHz(cfgr, hse_hz) >> ApbShift(Ppre2Code(cfgr));
}

// Timers on a bus run at PCLK when its prescaler is 1, else at twice PCLK.
constexpr uint32_t TimerClockHz(uint32_t pclk_hz, uint32_t ppre_code) {
  return ApbShift(ppre_code) == 0U ? pclk_hz : 2U * pclk_hz;
}
constexpr uint32_t Apb1TimerClockHz(uint32_t cfgr, uint32_t hse_hz = kHseHz) {
  return TimerClockHz(Pclk1Hz(cfgr, hse_hz), Ppre1Code(cfgr));
}

// ADCPRE: 00 /2, 01 /4, 10 /6, 11 /8.
constexpr uint32_t AdcClockHz(uint32_t cfgr, uint32_t hse_hz = kHseHz) {
  const uint32_t code = (cfgr & rcc::CFGR_ADCPRE) >> rcc::kCfgrAdcpreShift;
  return Pclk2Hz(cfgr, hse_hz) / (2U * (code + 1U));
}

// Flash wait states needed by a SYSCLK: 0 up to 24 MHz, 1 up to 48, else 2.
constexpr uint32_t FlashLatencyFor(uint32_t sysclk_hz) {
  if (sysclk_hz <= 24000000U) {
    return 0U;
  }
  return sysclk_hz <= 48000000U ? 1U : 2U;
}

// ------------------------------------------------------------------ SysTick, TIM

// Reload value of a SysTick period of hclk / rate_hz cycles (LOAD = N - 1).
// 0 when the period does not fit the 24-bit counter or is empty.
constexpr uint32_t SysTickReload(uint32_t hclk_hz, uint32_t rate_hz) {
  if (rate_hz == 0U) {
    return 0U;
  }
  const uint32_t cycles = hclk_hz / rate_hz;
  if (cycles == 0U || cycles - 1U > systick::kMaxReload) {
    return 0U;
  }
  return cycles - 1U;
}

// Update events per second of a basic timer: f / ((PSC + 1) * (ARR + 1)).
constexpr uint32_t TimerUpdateHz(uint32_t timer_clock_hz, uint32_t psc, uint32_t arr) {
  return static_cast<uint32_t>(static_cast<uint64_t>(timer_clock_hz) /
                               ((static_cast<uint64_t>(psc) + 1U) * (static_cast<uint64_t>(arr) + 1U)));
}

// ------------------------------------------------------------------ USART

// BRR for 16x oversampling: mantissa in 15:4, fraction (sixteenths, rounded,
// carried into the mantissa) in 3:0. That is f / baud rounded to the nearest
// whole number.
constexpr uint32_t UsartBrr(uint32_t pclk_hz, uint32_t baud) {
  if (baud == 0U) {
    return 0U;
  }
  return (pclk_hz + baud / 2U) / baud;
}

// The rate a BRR value really gives.
constexpr uint32_t UsartBaudFromBrr(uint32_t pclk_hz, uint32_t brr) { return brr == 0U ? 0U : pclk_hz / brr; }

// ------------------------------------------------------------------ GPIO

// The CNF:MODE nibble of a pin for the platform API's Mode, Pull and Speed
// (GPIO_MODE_*, GPIO_NOPULL/PULLUP/PULLDOWN, GPIO_SPEED_FREQ_*, whose speed
// values are the MODE encodings themselves).
enum class PinMode : uint32_t { kInput = 0U, kOutputPushPull = 1U, kAlternatePushPull = 2U, kAnalog = 3U };

constexpr uint32_t GpioNibble(uint32_t mode, uint32_t pull, uint32_t speed) {
  const uint32_t output_speed = (speed & 0x3U) == 0U ? gpio::MODE_OUTPUT_2 : (speed & 0x3U);
  switch (static_cast<PinMode>(mode)) {
    case PinMode::kOutputPushPull:
      return output_speed;  // CNF 00: general-purpose push-pull
    case PinMode::kAlternatePushPull:
      return gpio::CNF_AF_PP | output_speed;
    case PinMode::kAnalog:
      return gpio::CNF_IN_ANALOG;  // MODE 00: input
    default:
      return pull == 0U ? gpio::CNF_IN_FLOATING : gpio::CNF_IN_PULL;
  }
}

// A configuration register (CRL for pins 0..7, CRH for 8..15) with the given
// pins of its half (bit i = pin i of that half) set to the nibble; the other
// pins keep their nibbles.
constexpr uint32_t GpioConfigure(uint32_t reg, uint32_t half_pins, uint32_t nibble) {
  for (unsigned i = 0; i < gpio::kPinsPerConfigRegister; ++i) {
    if ((half_pins & (1U << i)) != 0U) {
      const unsigned shift = i * gpio::kNibbleBits;
      reg = (reg & ~(0xFU << shift)) | ((nibble & 0xFU) << shift);
    }
  }
  return reg;
}

// One BSRR word that inverts the given pins of an output latch.
constexpr uint32_t GpioToggleBsrr(uint32_t odr, uint32_t pins) {
  pins &= 0xFFFFU;
  return ((odr & pins) << gpio::kBsrrResetShift) | (~odr & pins);
}

// ------------------------------------------------------------------ ADC

// A sample-time register (SMPR1 for channels 10..17, SMPR2 for 0..9) with the
// channel's 3-bit field set to code.
constexpr uint32_t AdcSmprWithChannel(uint32_t smpr, uint32_t channel, uint32_t code) {
  const unsigned shift = adc::kSmpBits * (channel >= 10U ? channel - 10U : channel);
  return (smpr & ~(0x7U << shift)) | ((code & 0x7U) << shift);
}

// A sequence register (SQR3 ranks 1..6, SQR2 7..12, SQR1 13..16) with the
// rank's 5-bit field set to the channel.
constexpr uint32_t AdcSqrWithRank(uint32_t sqr, uint32_t rank, uint32_t channel) {
  const unsigned shift = adc::kSqBits * ((rank - 1U) % adc::kSqPerRegister);
  return (sqr & ~(0x1FU << shift)) | ((channel & 0x1FU) << shift);
}

// ------------------------------------------------------------------ DMA

// Channel number (1..7) of a DMA1 channel register block, 0 if the address is
// not one. `first` is where channel 1's block is.
constexpr uint32_t DmaChannelNumber(uintptr_t channel_address, uintptr_t first = address::kDma1Channel1) {
  if (channel_address < first) {
    return 0U;
  }
  const uintptr_t offset = channel_address - first;
  if (offset % address::kDmaChannelStride != 0U || offset / address::kDmaChannelStride >= 7U) {
    return 0U;
  }
  return static_cast<uint32_t>(offset / address::kDmaChannelStride) + 1U;
}

// A channel's flags in ISR / IFCR.
constexpr uint32_t DmaFlags(uint32_t channel, uint32_t flags) {
  return (flags & dma::kAllFlags) << (dma::kFlagGroupBits * (channel - 1U));
}

// ------------------------------------------------------------------ NVIC

// The priority byte (IPR / SHPR) for a preemption priority and subpriority
// under a PRIGROUP value, with the device's 4 implemented bits in 7:4.
constexpr uint8_t NvicPriorityByte(uint32_t prigroup, uint32_t preempt, uint32_t sub) {
  const uint32_t group = prigroup & 0x7U;
  // Bits 7:(group+1) hold the preemption priority; of those, 4 are there.
  const uint32_t sub_bits_total = group + 1U;  // bits below the preemption field
  const uint32_t sub_bits = sub_bits_total > 8U - nvic::kPriorityBits ? sub_bits_total - (8U - nvic::kPriorityBits) : 0U;
  const uint32_t pre_bits = nvic::kPriorityBits - sub_bits;
  const uint32_t pre = preempt & ((1U << pre_bits) - 1U);
  const uint32_t subp = sub & ((1U << sub_bits) - 1U);
  return static_cast<uint8_t>(((pre << sub_bits) | subp) << (8U - nvic::kPriorityBits));
}

// ------------------------------------------------------------------ bit-band

// The bit-band alias word of one bit of a peripheral register.
constexpr uintptr_t PeripheralBitBandAddress(uintptr_t register_address, uintptr_t bit) {
  return address::kPeripheralBitBand + (register_address - address::kPeripheralBase) * 32U + bit * 4U;
}

}  // namespace stm32f1

#endif  // BENCH_STM32F1_ARITHMETIC_H
