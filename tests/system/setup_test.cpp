// The board's configuration as the platform received it: every set-up call in
// order with its record, compared with the board's configuration record.
#include <cstdint>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "board_test.hpp"
#include "main.h"

namespace systest {
namespace {

using Fields = std::map<std::string, std::uint32_t>;

struct Expected {
  std::string call;
  std::string unit;
  Fields fields;
};

std::string Describe(const std::string &call, const std::string &unit, const Fields &fields) {
  std::ostringstream out;
  out << call << " " << unit;
  for (const auto &[name, value] : fields) {
    out << " " << name << "=0x" << std::hex << value;
  }
  return out.str();
}

// A clock enable is named by its unit; its register and bit are the
// platform's encoding of that name.
std::string Clock(const std::string &unit) { return "HAL_RCC_EnablePeriphClock " + unit; }

Expected Gpio(const char *port, std::uint32_t pin, std::uint32_t mode, std::uint32_t pull, std::uint32_t speed) {
  return {"HAL_GPIO_Init", port, {{"Pin", pin}, {"Mode", mode}, {"Pull", pull}, {"Speed", speed}}};
}

Expected Low(const char *port, std::uint32_t pins) { return {"HAL_GPIO_WritePin", port, {{"Pin", pins}, {"PinState", 0}}}; }

Expected Dma(const char *channel, std::uint32_t direction, std::uint32_t align, std::uint32_t mode) {
  return {"HAL_DMA_Init", channel,
          {{"Direction", direction},
           {"PeriphInc", 0},
           {"MemInc", 0x80},
           {"PeriphDataAlignment", align == 32 ? 0x200U : 0U},
           {"MemDataAlignment", align == 32 ? 0x800U : 0U},
           {"Mode", mode},
           {"Priority", 0}}};
}

Expected Adc(const char *unit, std::uint32_t continuous) {
  return {"HAL_ADC_Init", unit,
          {{"DataAlign", 0},
           {"ScanConvMode", 0},
           {"ContinuousConvMode", continuous},
           {"NbrOfConversion", 1},
           {"DiscontinuousConvMode", 0},
           {"NbrOfDiscConversion", 0},
           {"ExternalTrigConv", 0xE0000}}};
}

Expected Channel(const char *unit, std::uint32_t channel, std::uint32_t sampling) {
  return {"HAL_ADC_ConfigChannel", unit, {{"Channel", channel}, {"Rank", 1}, {"SamplingTime", sampling}}};
}

Expected Uart(const char *unit) {
  return {"HAL_UART_Init", unit,
          {{"BaudRate", 115200},
           {"WordLength", 0},
           {"StopBits", 0},
           {"Parity", 0},
           {"Mode", 0xC},
           {"HwFlowCtl", 0},
           {"OverSampling", 0}}};
}

constexpr std::uint32_t kOut = 1, kAf = 2, kIn = 0, kAnalog = 3;
constexpr std::uint32_t k2MHz = 2, k50MHz = 3;
constexpr std::uint32_t kToMemory = 0, kToPeriph = 0x10, kNormal = 0, kCircular = 0x20;

// The configuration record, from reset to the start of sampling. The tick's
// own set-up is checked on its own below.
std::vector<std::string> ExpectedRecord() {
  std::vector<std::string> r;
  const auto add = [&r](const Expected &e) { r.push_back(Describe(e.call, e.unit, e.fields)); };
  // SystemInit: clock tree back to reset, vector table at the image.
  add({"HAL_RCC_ResetClockTree", "RCC", {}});
  add({"HAL_SCB_SetVectorTable", "SCB", {{"VTOR", 0x08004000}}});
  // HAL_Init: prefetch, 4 bits of preemption priority, then HAL_MspInit.
  add({"HAL_Init", "FLASH", {{"PRFTBE", 1}}});
  add({"HAL_NVIC_SetPriorityGrouping", "SCB", {{"PriorityGroup", 3}}});
  r.push_back(Clock("AFIO"));
  r.push_back(Clock("PWR"));
  add({"HAL_AFIO_SetSwjConfig", "AFIO", {{"SWJ_CFG", 4}}});  // JTAG-DP and SW-DP off
  // SystemClock_Config: HSI/2 x 16 = 64 MHz, AHB /1, APB1 /2, APB2 /1, two
  // wait states, ADC at PCLK2/6.
  add({"HAL_RCC_OscConfig",
       "RCC",
       {{"OscillatorType", 2},
        {"HSEState", 0},
        {"HSEPredivValue", 0},
        {"LSEState", 0},
        {"HSIState", 1},
        {"HSICalibrationValue", 16},
        {"LSIState", 0},
        {"PLLState", 2},
        {"PLLSource", 0},
        {"PLLMUL", 0x380000}}});
  add({"HAL_RCC_ClockConfig",
       "RCC",
       {{"ClockType", 0xF},
        {"SYSCLKSource", 2},
        {"AHBCLKDivider", 0},
        {"APB1CLKDivider", 0x400},
        {"APB2CLKDivider", 0},
        {"FLatency", 2}}});
  add({"HAL_RCCEx_PeriphCLKConfig",
       "RCC",
       {{"PeriphClockSelection", 2}, {"RTCClockSelection", 0}, {"AdcClockSelection", 0x8000}, {"UsbClockSelection", 0}}});
  // MX_GPIO_Init: the 17 outputs, port by port in the order C, A, B, D.
  // Each level is written before its pins become outputs.
  r.insert(r.end(), {Clock("GPIOC"), Clock("GPIOA"), Clock("GPIOB"), Clock("GPIOD")});
  add(Low("GPIOC", 0x9040));
  add(Low("GPIOA", 0xE0F2));
  add(Low("GPIOB", 0x80D8));
  add(Low("GPIOD", 0x0004));
  add(Gpio("GPIOC", 0x9040, kOut, 0, k2MHz));
  add(Gpio("GPIOA", 0xE0F2, kOut, 0, k2MHz));
  add(Gpio("GPIOB", 0x80D8, kOut, 0, k2MHz));
  add(Gpio("GPIOD", 0x0004, kOut, 0, k2MHz));
  // MX_DMA_Init.
  r.push_back(Clock("DMA1"));
  // MX_ADC1_Init to MX_ADC3_Init; each init calls its hook first.
  r.push_back(Clock("ADC1"));
  r.push_back(Clock("GPIOB"));
  add(Gpio("GPIOB", 0x0002, kAnalog, 0, 0));
  add(Dma("DMA1_Channel1", kToMemory, 32, kCircular));
  add(Adc("ADC1", 1));
  add(Channel("ADC1", 9, 7));
  r.push_back(Clock("ADC2"));
  r.push_back(Clock("GPIOC"));
  add(Gpio("GPIOC", 0x0001, kAnalog, 0, 0));
  add(Adc("ADC2", 0));
  add(Channel("ADC2", 10, 0));
  r.push_back(Clock("ADC3"));
  r.push_back(Clock("GPIOC"));
  add(Gpio("GPIOC", 0x0002, kAnalog, 0, 0));
  add(Adc("ADC3", 0));
  add(Channel("ADC3", 11, 0));
  // MX_TIM6_Init: 64 MHz / 6400 / 10, one update a millisecond.
  r.push_back(Clock("TIM6"));
  add({"HAL_TIM_Base_Init",
       "TIM6",
       {{"Prescaler", 6399},
        {"CounterMode", 0},
        {"Period", 9},
        {"ClockDivision", 0},
        {"RepetitionCounter", 0},
        {"AutoReloadPreload", 0}}});
  add({"HAL_TIMEx_MasterConfigSynchronization", "TIM6", {{"MasterOutputTrigger", 0}, {"MasterSlaveMode", 0}}});
  // The serial ports: unit clock, port clock, TX pin, RX pin (Speed left at
  // 3), receive DMA, transmit DMA, then the port itself.
  r.push_back(Clock("USART1"));
  r.push_back(Clock("GPIOA"));
  add(Gpio("GPIOA", 0x0200, kAf, 0, k50MHz));
  add(Gpio("GPIOA", 0x0400, kIn, 0, k50MHz));
  add(Dma("DMA1_Channel5", kToMemory, 8, kNormal));
  add(Dma("DMA1_Channel4", kToPeriph, 8, kNormal));
  add(Uart("USART1"));
  r.push_back(Clock("USART2"));
  r.push_back(Clock("GPIOA"));
  add(Gpio("GPIOA", 0x0004, kAf, 0, k50MHz));
  add(Gpio("GPIOA", 0x0008, kIn, 0, k50MHz));
  add(Dma("DMA1_Channel6", kToMemory, 8, kNormal));
  add(Dma("DMA1_Channel7", kToPeriph, 8, kNormal));
  add(Uart("USART2"));
  r.push_back(Clock("UART4"));
  r.push_back(Clock("GPIOC"));
  add(Gpio("GPIOC", 0x0400, kAf, 0, k50MHz));
  add(Gpio("GPIOC", 0x0800, kIn, 0, k50MHz));
  add(Uart("UART4"));
  // MX_NVIC_Init: priority 0, then enable, line by line.
  const std::vector<std::pair<const char *, std::uint32_t>> lines = {
      {"DMA1_Channel6_IRQn", 16}, {"DMA1_Channel5_IRQn", 15}, {"DMA1_Channel4_IRQn", 14}, {"DMA1_Channel7_IRQn", 17},
      {"ADC3_IRQn", 47},          {"UART4_IRQn", 52},         {"TIM6_IRQn", 54},          {"ADC1_2_IRQn", 18},
      {"USART1_IRQn", 37},        {"USART2_IRQn", 38},        {"DMA1_Channel1_IRQn", 11}};
  for (const auto &[name, irq] : lines) {
    add({"HAL_NVIC_SetPriority", name, {{"IRQn", irq}, {"PreemptPriority", 0}, {"SubPriority", 0}}});
    add({"HAL_NVIC_EnableIRQ", name, {{"IRQn", irq}}});
  }
  // Then the timer, and after the banner and the queues, the converter.
  add({"HAL_TIM_Base_Start_IT", "TIM6", {}});
  add({"HAL_ADC_Start_DMA", "ADC1", {{"Length", 1}}});
  return r;
}

bool IsTick(const host::SetupCall &c) {
  return c.call == "HAL_SYSTICK_Config" || (c.call == "HAL_NVIC_SetPriority" && c.unit == "SysTick_IRQn");
}

class Setup : public BoardTest {};

TEST_F(Setup, CallsAndRecordsMatchTheConfigurationRecordInOrder) {
  run_until(sim::milliseconds(20));
  std::vector<std::string> got;
  for (const host::SetupCall &c : board().setup_calls()) {
    if (IsTick(c)) {
      continue;
    }
    got.push_back(c.call == "HAL_RCC_EnablePeriphClock" ? Clock(c.unit) : Describe(c.call, c.unit, c.fields));
  }
  const std::vector<std::string> want = ExpectedRecord();
  for (std::size_t i = 0; i < std::min(got.size(), want.size()); ++i) {
    ASSERT_EQ(got[i], want[i]) << "set-up call " << i;
  }
  EXPECT_EQ(got.size(), want.size());
}

TEST_F(Setup, TickIsProvisionalUntilTheClockIsConfiguredThen1kHzAtPriorityZero) {
  run_until(sim::milliseconds(20));
  std::vector<std::uint32_t> loads;
  std::vector<std::uint32_t> priorities;
  for (const host::SetupCall &c : board().setup_calls()) {
    if (c.call == "HAL_SYSTICK_Config") {
      loads.push_back(c.fields.at("LOAD"));
    } else if (c.call == "HAL_NVIC_SetPriority" && c.unit == "SysTick_IRQn") {
      priorities.push_back(c.fields.at("PreemptPriority"));
    }
  }
  // SystemCoreClock's 16 MHz figure first, then the real 64 MHz.
  EXPECT_EQ(loads, (std::vector<std::uint32_t>{15999, 63999}));
  EXPECT_EQ(priorities, (std::vector<std::uint32_t>{0, 0}));
  EXPECT_EQ(SystemCoreClock, 64000000U);
}

TEST_F(Setup, HandlesLinkTheirDmaChannelsBothWays) {
  run_until(sim::milliseconds(20));
  EXPECT_EQ(hdma_adc1.Instance, DMA1_Channel1);
  EXPECT_EQ(hdma_usart1_tx.Instance, DMA1_Channel4);
  EXPECT_EQ(hdma_usart1_rx.Instance, DMA1_Channel5);
  EXPECT_EQ(hdma_usart2_rx.Instance, DMA1_Channel6);
  EXPECT_EQ(hdma_usart2_tx.Instance, DMA1_Channel7);
  EXPECT_EQ(hadc1.DMA_Handle, &hdma_adc1);
  EXPECT_EQ(hdma_adc1.Parent, &hadc1);
  EXPECT_EQ(huart1.hdmarx, &hdma_usart1_rx);
  EXPECT_EQ(huart1.hdmatx, &hdma_usart1_tx);
  EXPECT_EQ(hdma_usart1_rx.Parent, &huart1);
  EXPECT_EQ(hdma_usart1_tx.Parent, &huart1);
  EXPECT_EQ(huart2.hdmarx, &hdma_usart2_rx);
  EXPECT_EQ(huart2.hdmatx, &hdma_usart2_tx);
  EXPECT_EQ(hdma_usart2_rx.Parent, &huart2);
  EXPECT_EQ(hdma_usart2_tx.Parent, &huart2);
  // The converters without DMA and the spare port have no links.
  EXPECT_EQ(hadc2.DMA_Handle, nullptr);
  EXPECT_EQ(hadc3.DMA_Handle, nullptr);
  EXPECT_EQ(huart4.hdmarx, nullptr);
  EXPECT_EQ(huart4.hdmatx, nullptr);
}

TEST_F(Setup, OutputsStayLowThroughStartUpAndOnlyTheLedChangesLater) {
  run_until(sim::milliseconds(7000));
  const Cycles t0 = timer_start();
  const std::map<char, std::uint16_t> outputs = {{'A', 0xE0F2}, {'B', 0x80D8}, {'C', 0x9040}, {'D', 0x0004}};
  std::set<std::string> changed;
  for (const sim::PinChange &p : pins()) {
    const auto port = outputs.find(p.port);
    const bool is_output = port != outputs.end() && ((port->second >> p.pin) & 1U) != 0;
    EXPECT_TRUE(is_output) << "P" << p.port << static_cast<int>(p.pin) << " is not an output";
    if (p.t <= t0) {
      EXPECT_FALSE(p.level) << "P" << p.port << static_cast<int>(p.pin) << " high during start-up";
    }
    if (p.t > t0) {
      changed.insert(std::string(1, p.port) + std::to_string(p.pin));
    }
  }
  EXPECT_EQ(changed, (std::set<std::string>{"A1"}));
  for (const auto &[port, mask] : outputs) {
    for (std::uint8_t pin = 0; pin < 16; ++pin) {
      if (((mask >> pin) & 1U) != 0 && !(port == 'A' && pin == 1)) {
        EXPECT_FALSE(board().pin_level(port, pin)) << "P" << port << static_cast<int>(pin);
      }
    }
  }
}

}  // namespace
}  // namespace systest
