// The chip platform's register arithmetic, on the host: clock-tree figures,
// baud-rate divisors, pin nibbles, converter fields, DMA flags, NVIC priority
// bytes, SysTick reload, unit addresses. Expected figures come from the
// reference manual's encodings and worked examples, not from the code.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

#include "hal.h"
#include "stm32f1/arithmetic.h"

namespace {

using namespace stm32f1;

// The clock configuration register as the board runs it: PLL from HSI / 2,
// x16, switched in (SWS = PLL), AHB /1, APB1 /2, APB2 /1, ADC /6. HSI / 2,
// AHB /1 and APB2 /1 are the zero codes.
constexpr uint32_t kSwsPll = 0x8U;
constexpr uint32_t kBoardCfgr = RCC_PLL_MUL16 | RCC_HCLK_DIV2 | RCC_ADCPCLK2_DIV6 | RCC_SYSCLKSOURCE_PLLCLK | kSwsPll;
static_assert(RCC_PLLSOURCE_HSI_DIV2 == 0U && RCC_SYSCLK_DIV1 == 0U && RCC_HCLK_DIV1 == 0U);

TEST(ClockTree, ApiEncodingsLandInTheirFieldsOfTheBoardConfiguration) {
  // PLLMUL 1110, PPRE1 100, ADCPRE 10: 0x00388400 before the switch.
  EXPECT_EQ(RCC_PLL_MUL16 | RCC_HCLK_DIV2 | RCC_ADCPCLK2_DIV6, 0x00388400U);
  EXPECT_EQ(RCC_PLL_MUL16 & ~rcc::CFGR_PLLMULL, 0U);
  EXPECT_EQ(RCC_HCLK_DIV4 & ~rcc::CFGR_PPRE1, 0U);
  EXPECT_EQ((RCC_HCLK_DIV2 << 3U) & ~rcc::CFGR_PPRE2, 0U);
  EXPECT_EQ(RCC_ADCPCLK2_DIV8 & ~rcc::CFGR_ADCPRE, 0U);
  EXPECT_EQ(RCC_PLLSOURCE_HSE, static_cast<uint32_t>(rcc::CFGR_PLLSRC));
  EXPECT_EQ(FLASH_LATENCY_2 & ~flash::ACR_LATENCY, 0U);
}

struct ClockCase {
  const char *name;
  uint32_t cfgr;
  uint32_t sysclk, hclk, pclk1, pclk2, tim6_clock, adc_clock;
};

void PrintTo(const ClockCase &c, std::ostream *os) { *os << c.name; }

class ClockTreeFigures : public ::testing::TestWithParam<ClockCase> {};

TEST_P(ClockTreeFigures, FollowFromTheConfigurationRegister) {
  const ClockCase &c = GetParam();
  EXPECT_EQ(SysclkHz(c.cfgr), c.sysclk);
  EXPECT_EQ(HclkHz(c.cfgr), c.hclk);
  EXPECT_EQ(Pclk1Hz(c.cfgr), c.pclk1);
  EXPECT_EQ(Pclk2Hz(c.cfgr), c.pclk2);
  EXPECT_EQ(Apb1TimerClockHz(c.cfgr), c.tim6_clock);
  EXPECT_EQ(AdcClockHz(c.cfgr), c.adc_clock);
}

INSTANTIATE_TEST_SUITE_P(
    Stm32f1, ClockTreeFigures,
    ::testing::Values(
        // The board: 64 MHz, APB1 32 MHz with its timers doubled, ADC 64 / 6.
        ClockCase{"board", kBoardCfgr, 64000000U, 64000000U, 32000000U, 64000000U, 64000000U, 10666666U},
        // Reset state: HSI 8 MHz everywhere, ADC / 2.
        ClockCase{"reset", 0U, 8000000U, 8000000U, 8000000U, 8000000U, 8000000U, 4000000U},
        // SW asks for the PLL but SWS still reports HSI: the clock is still 8 MHz.
        ClockCase{"switch_pending", kBoardCfgr & ~kSwsPll, 8000000U, 8000000U, 4000000U, 8000000U, 8000000U,
                  1333333U},
        // HSE 8 MHz x9 = 72 MHz, APB1 /2, AHB /1, APB2 /1, ADC /6 = 12 MHz.
        ClockCase{"hse_72", RCC_PLLSOURCE_HSE | (7U << 18) | RCC_HCLK_DIV2 | RCC_ADCPCLK2_DIV6 | kSwsPll, 72000000U,
                  72000000U, 36000000U, 72000000U, 72000000U, 12000000U},
        // AHB /512 (HPRE 1111), APB1 /16 (111), APB2 /4 (101): timers double.
        ClockCase{"deep_prescalers", (0xFU << 4) | (0x7U << 8) | (0x5U << 11), 8000000U, 15625U, 976U, 3906U,
                  1952U, 1953U}),
    [](const ::testing::TestParamInfo<ClockCase> &param) { return std::string(param.param.name); });

TEST(ClockTree, PllMultiplierIsCodePlusTwoUpToSixteen) {
  const struct {
    uint32_t code, multiplier;
  } cases[] = {{0U, 2U}, {1U, 3U}, {7U, 9U}, {13U, 15U}, {14U, 16U}};
  for (const auto &c : cases) {
    EXPECT_EQ(PllMultiplier(c.code << 18), c.multiplier) << "PLLMUL code " << c.code;
  }
}

TEST(ClockTree, FlashWaitStatesFollowTheSysclkBands) {
  EXPECT_EQ(FlashLatencyFor(8000000U), 0U);
  EXPECT_EQ(FlashLatencyFor(24000000U), 0U);
  EXPECT_EQ(FlashLatencyFor(24000001U), 1U);
  EXPECT_EQ(FlashLatencyFor(48000000U), 1U);
  EXPECT_EQ(FlashLatencyFor(64000000U), FLASH_LATENCY_2);
}

TEST(Tick, SysTickReloadIsOneLessThanTheCyclesPerTick) {
  EXPECT_EQ(SysTickReload(64000000U, 1000U), 63999U);
  // HAL_Init's provisional tick from the 16 MHz figure, while the core runs at 8.
  EXPECT_EQ(SysTickReload(16000000U, 1000U), 15999U);
  EXPECT_EQ(SysTickReload(8000000U, 1000U), 7999U);
  // 2^24 cycles still fit; one more does not.
  EXPECT_EQ(SysTickReload(16777216U, 1U), 0xFFFFFFU);
  EXPECT_EQ(SysTickReload(16777217U, 1U), 0U);
  EXPECT_EQ(SysTickReload(64000000U, 0U), 0U);
}

TEST(Tick, Tim6SettingsGiveOneUpdatePerMillisecond) {
  EXPECT_EQ(TimerUpdateHz(Apb1TimerClockHz(kBoardCfgr), 6399U, 9U), 1000U);
  EXPECT_EQ(TimerUpdateHz(64000000U, 63U, 999U), 1000U);
  EXPECT_EQ(TimerUpdateHz(64000000U, 0xFFFFU, 0xFFFFU), 0U);
}

struct BaudCase {
  uint32_t pclk, baud, brr;
};

TEST(Usart, BaudDivisorRoundsTheSixteenthsAndCarries) {
  const BaudCase cases[] = {
      {64000000U, 115200U, 0x022CU},  // USART1 on PCLK2: 34.722 -> 34 + 12/16
      {32000000U, 115200U, 0x0116U},  // USART2, UART4 on PCLK1: 17.361 -> 17 + 6/16
      {72000000U, 115200U, 0x0271U},  // manual's table: 39.0625
      {36000000U, 9600U, 0x0EA6U},    // manual's table: 234.375
      {72000000U, 9600U, 0x1D4CU},    // 468.75
      {7832064U, 9600U, 0x0330U},     // 50.99: the fraction rounds to 16 and carries
  };
  for (const BaudCase &c : cases) {
    EXPECT_EQ(UsartBrr(c.pclk, c.baud), c.brr) << c.pclk << " Hz, " << c.baud << " baud";
  }
}

TEST(Usart, BoardPortsRunWithinATenthOfAPercentOf115200) {
  for (const uint32_t pclk : {Pclk2Hz(kBoardCfgr), Pclk1Hz(kBoardCfgr)}) {
    const uint32_t actual = UsartBaudFromBrr(pclk, UsartBrr(pclk, 115200U));
    EXPECT_NEAR(static_cast<double>(actual), 115200.0, 115.2) << pclk;
  }
}

struct NibbleCase {
  uint32_t mode, pull, speed, nibble;
};

TEST(Gpio, ModePullAndSpeedGiveTheConfigurationNibble) {
  const NibbleCase cases[] = {
      {GPIO_MODE_OUTPUT_PP, GPIO_NOPULL, GPIO_SPEED_FREQ_LOW, 0x2U},      // the 17 outputs
      {GPIO_MODE_OUTPUT_PP, GPIO_NOPULL, GPIO_SPEED_FREQ_MEDIUM, 0x1U},
      {GPIO_MODE_OUTPUT_PP, GPIO_NOPULL, GPIO_SPEED_FREQ_HIGH, 0x3U},
      {GPIO_MODE_AF_PP, GPIO_NOPULL, GPIO_SPEED_FREQ_HIGH, 0xBU},         // serial TX
      {GPIO_MODE_INPUT, GPIO_NOPULL, GPIO_SPEED_FREQ_HIGH, 0x4U},         // serial RX: speed ignored
      {GPIO_MODE_INPUT, GPIO_PULLUP, 0U, 0x8U},
      {GPIO_MODE_INPUT, GPIO_PULLDOWN, 0U, 0x8U},
      {GPIO_MODE_ANALOG, GPIO_NOPULL, 0U, 0x0U},                          // converter inputs
  };
  for (const NibbleCase &c : cases) {
    EXPECT_EQ(GpioNibble(c.mode, c.pull, c.speed), c.nibble) << "mode " << c.mode << " pull " << c.pull
                                                             << " speed " << c.speed;
  }
}

// Port A through the board's set-up, from the reset value: the outputs, then
// USART2's pins (PA2 TX, PA3 RX) and USART1's (PA9 TX, PA10 RX).
TEST(Gpio, PortASetUpGivesTheExpectedConfigurationRegisters) {
  constexpr uint32_t kReset = 0x44444444U;
  const uint32_t outputs = 0xE0F2U;  // PA1, PA4..PA7, PA13..PA15
  const uint32_t out = GpioNibble(GPIO_MODE_OUTPUT_PP, GPIO_NOPULL, GPIO_SPEED_FREQ_LOW);
  const uint32_t tx = GpioNibble(GPIO_MODE_AF_PP, GPIO_NOPULL, GPIO_SPEED_FREQ_HIGH);
  const uint32_t rx = GpioNibble(GPIO_MODE_INPUT, GPIO_NOPULL, GPIO_SPEED_FREQ_HIGH);

  uint32_t crl = GpioConfigure(kReset, outputs & 0xFFU, out);
  uint32_t crh = GpioConfigure(kReset, outputs >> 8, out);
  EXPECT_EQ(crl, 0x22224424U);
  EXPECT_EQ(crh, 0x22244444U);

  crl = GpioConfigure(GpioConfigure(crl, GPIO_PIN_2, tx), GPIO_PIN_3, rx);
  crh = GpioConfigure(GpioConfigure(crh, GPIO_PIN_9 >> 8, tx), GPIO_PIN_10 >> 8, rx);
  EXPECT_EQ(crl, 0x22224B24U);
  EXPECT_EQ(crh, 0x222444B4U);
}

TEST(Gpio, ConfiguringSomePinsLeavesTheOthersAlone) {
  EXPECT_EQ(GpioConfigure(0xFFFFFFFFU, 1U << 3, 0x2U), 0xFFFF2FFFU);
  EXPECT_EQ(GpioConfigure(0x12345678U, 0x81U, 0x0U), 0x02345670U);
  EXPECT_EQ(GpioConfigure(0x12345678U, 0x00U, 0xBU), 0x12345678U);
}

TEST(Gpio, ToggleInvertsOnlyTheGivenPinsInOneWrite) {
  EXPECT_EQ(GpioToggleBsrr(0x0002U, GPIO_PIN_1), 0x00020000U);  // high -> reset
  EXPECT_EQ(GpioToggleBsrr(0x0000U, GPIO_PIN_1), 0x00000002U);  // low -> set
  EXPECT_EQ(GpioToggleBsrr(0x0003U, 0x0006U), 0x00020004U);     // PA0 untouched
  EXPECT_EQ(GpioToggleBsrr(0xFFFF0000U, GPIO_PIN_15), 0x00008000U);
}

TEST(Adc, SampleTimeFieldsSitAtThreeBitsPerChannel) {
  // ADC1 channel 9 at 239.5 cycles: SMPR2 bits 29:27.
  EXPECT_EQ(AdcSmprWithChannel(0U, ADC_CHANNEL_9, ADC_SAMPLETIME_239CYCLES_5), 0x38000000U);
  // Channel 11 in SMPR1 bits 5:3; channel 10's field (2:0) untouched.
  EXPECT_EQ(AdcSmprWithChannel(0x7U, ADC_CHANNEL_11, ADC_SAMPLETIME_239CYCLES_5), 0x3FU);
  EXPECT_EQ(AdcSmprWithChannel(0xFFFFFFFFU, ADC_CHANNEL_10, ADC_SAMPLETIME_1CYCLE_5), 0xFFFFFFF8U);
  EXPECT_EQ(AdcSmprWithChannel(0U, 17U, 0x5U), 0x5U << 21);
}

TEST(Adc, SequenceRanksSitAtFiveBitsSixToARegister) {
  EXPECT_EQ(AdcSqrWithRank(0U, ADC_REGULAR_RANK_1, ADC_CHANNEL_9), 9U);
  EXPECT_EQ(AdcSqrWithRank(0xFFFFFFFFU, 1U, 0U), 0xFFFFFFE0U);
  EXPECT_EQ(AdcSqrWithRank(0U, 6U, 17U), 17U << 25);
  EXPECT_EQ(AdcSqrWithRank(0U, 7U, 1U), 1U);          // SQ7: first field of SQR2
  EXPECT_EQ(AdcSqrWithRank(0U, 16U, 3U), 3U << 15);   // SQ16: fourth field of SQR1
}

TEST(Dma, ChannelNumberComesFromTheRegisterBlockAddress) {
  const struct {
    uintptr_t address;
    uint32_t channel;
  } cases[] = {{0x40020008U, 1U}, {0x4002001CU, 2U}, {0x40020058U, 5U}, {0x40020080U, 7U},
               {0x40020000U, 0U}, {0x40020094U, 0U}, {0x4002000CU, 0U}, {0x40020400U, 0U}};
  for (const auto &c : cases) {
    EXPECT_EQ(DmaChannelNumber(c.address), c.channel) << std::hex << c.address;
  }
}

TEST(Dma, FlagsSitInGroupsOfFourPerChannel) {
  EXPECT_EQ(DmaFlags(1U, dma::kAllFlags), 0x0000000FU);
  EXPECT_EQ(DmaFlags(5U, dma::HTIF), 1U << 18);
  EXPECT_EQ(DmaFlags(6U, dma::TCIF | dma::TEIF), (1U << 21) | (1U << 23));
  EXPECT_EQ(DmaFlags(7U, dma::kAllFlags), 0x0F000000U);
}

TEST(Nvic, PriorityBytesFollowTheGrouping) {
  const struct {
    uint32_t group, preempt, sub;
    uint8_t byte;
  } cases[] = {
      {NVIC_PRIORITYGROUP_4, 0U, 0U, 0x00U},   // the board: everything at 0
      {NVIC_PRIORITYGROUP_4, 5U, 0U, 0x50U},
      {NVIC_PRIORITYGROUP_4, 15U, 3U, 0xF0U},  // no subpriority bits: sub ignored
      {0U, 15U, 0U, 0xF0U},                    // groups 0..3 all give 4 preemption bits
      {4U, 5U, 1U, 0xB0U},                     // 3 + 1 bits
      {5U, 3U, 2U, 0xE0U},                     // 2 + 2 bits
      {7U, 3U, 9U, 0x90U},                     // 0 + 4 bits
  };
  for (const auto &c : cases) {
    EXPECT_EQ(NvicPriorityByte(c.group, c.preempt, c.sub), c.byte)
        << "group " << c.group << " preempt " << c.preempt << " sub " << c.sub;
  }
}

TEST(Layout, UnitRegistersSitAtTheirBusAddresses) {
  const struct {
    const volatile void *reg;
    uintptr_t address;
  } cases[] = {
      {&GPIOA->CRL, 0x40010800U},         {&GPIOC->BSRR, 0x40011010U},
      {&GPIOD->ODR, 0x4001140CU},         {&DMA1_Channel1->CCR, 0x40020008U},
      {&DMA1_Channel7->CCR, 0x40020080U}, {&DMA1_Channel5->CMAR, 0x40020064U},
      {&ADC1->DR, 0x4001244CU},           {&ADC3->SQR3, 0x40013C34U},
      {&TIM6->ARR, 0x4000102CU},          {&TIM6->EGR, 0x40001014U},
      {&USART1->BRR, 0x40013808U},        {&USART2->CR3, 0x40004414U},
      {&UART4->DR, 0x40004C04U},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(reinterpret_cast<uintptr_t>(c.reg), c.address) << std::hex << c.address;
  }
}

TEST(Layout, BitBandAliasIsBasePlusOffsetTimes32PlusBitTimes4) {
  // USART1 CR3 (0x40013814) bit 6, DMAR.
  EXPECT_EQ(PeripheralBitBandAddress(0x40013814U, 6U), 0x42270298U);
  EXPECT_EQ(PeripheralBitBandAddress(0x40000000U, 0U), 0x42000000U);
  EXPECT_EQ(PeripheralBitBandAddress(0x400FFFFCU, 31U), 0x43FFFFFCU);
}

}  // namespace
