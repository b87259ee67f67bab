// The board's configuration at the register level, read back through the
// board at chip addresses after start-up and compared with the board's
// configuration record; and the order of the pin set-up, from the GPIO
// model's write history.
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "board_test.hpp"
#include "main.h"
#include "uart.h"

namespace systest {
namespace {

// A register and the value it must hold (only the bits of `mask`).
struct Expect {
  const char *name;
  std::uint32_t address;
  std::uint32_t value;
  std::uint32_t mask = 0xFFFF'FFFFU;
};

constexpr std::uint32_t kRcc = 0x4002'1000U;
constexpr std::uint32_t kDma1 = 0x4002'0000U;
constexpr std::uint32_t kAdc1 = 0x4001'2400U;
constexpr std::uint32_t kAdc2 = 0x4001'2800U;
constexpr std::uint32_t kAdc3 = 0x4001'3C00U;
constexpr std::uint32_t kTim6 = 0x4000'1000U;
constexpr std::uint32_t kUsart1 = 0x4001'3800U;
constexpr std::uint32_t kUsart2 = 0x4000'4400U;
constexpr std::uint32_t kUart4 = 0x4000'4C00U;
constexpr std::uint32_t kGpio[4] = {0x4001'0800U, 0x4001'0C00U, 0x4001'1000U, 0x4001'1400U};
constexpr std::uint32_t kScs = 0xE000'E000U;
constexpr std::uint32_t Ccr(int n) { return kDma1 + 0x08U + 0x14U * static_cast<std::uint32_t>(n - 1); }

// The pin map: every pin that the record sets up, with its CNF:MODE nibble.
// Outputs: push-pull, 2 MHz (0x2), driven low; the serial pins: TX
// alternate push-pull 50 MHz (0xB), RX floating input (0x4); analog inputs 0x0.
struct Pin {
  char port;
  unsigned pin;
  std::uint32_t nibble;
};
const std::vector<Pin> &PinMap() {
  static const std::vector<Pin> pins = {
      {'A', 1, 0x2},  {'A', 4, 0x2},  {'A', 5, 0x2},  {'A', 6, 0x2},  {'A', 7, 0x2},  {'A', 13, 0x2},
      {'A', 14, 0x2}, {'A', 15, 0x2}, {'B', 3, 0x2},  {'B', 4, 0x2},  {'B', 6, 0x2},  {'B', 7, 0x2},
      {'B', 15, 0x2}, {'C', 6, 0x2},  {'C', 12, 0x2}, {'C', 15, 0x2}, {'D', 2, 0x2},  {'A', 9, 0xB},
      {'A', 10, 0x4}, {'A', 2, 0xB},  {'A', 3, 0x4},  {'C', 10, 0xB}, {'C', 11, 0x4}, {'B', 1, 0x0},
      {'C', 0, 0x0},  {'C', 1, 0x0},
  };
  return pins;
}

class Setup : public BoardTest {
 protected:
  static void CheckAll(const std::vector<Expect> &table) {
    for (const Expect &e : table) {
      const std::uint32_t got = peek32(e.address);
      EXPECT_EQ(got & e.mask, e.value & e.mask)
          << e.name << " at 0x" << std::hex << e.address << ": 0x" << got << ", expected 0x" << e.value;
    }
  }
};

TEST_F(Setup, EveryPinOfThePinMapHasItsModeAndOutputsAreLow) {
  run_until(sim::milliseconds(20));
  for (const Pin &p : PinMap()) {
    const std::uint32_t base = kGpio[p.port - 'A'];
    const std::uint32_t cr = peek32(base + (p.pin < 8 ? 0x00U : 0x04U));
    EXPECT_EQ((cr >> (4 * (p.pin % 8))) & 0xFU, p.nibble) << "P" << p.port << p.pin;
    if (p.nibble == 0x2 && !(p.port == 'A' && p.pin == 1)) {
      EXPECT_EQ((peek32(base + 0x0C) >> p.pin) & 1U, 0U) << "P" << p.port << p.pin << " ODR";
    }
  }
  // Every other pin keeps its reset state, a floating input.
  for (char port = 'A'; port <= 'D'; ++port) {
    for (unsigned pin = 0; pin < 16; ++pin) {
      bool mapped = false;
      for (const Pin &p : PinMap()) {
        mapped = mapped || (p.port == port && p.pin == pin);
      }
      if (!mapped) {
        const std::uint32_t cr = peek32(kGpio[port - 'A'] + (pin < 8 ? 0x00U : 0x04U));
        EXPECT_EQ((cr >> (4 * (pin % 8))) & 0xFU, 0x4U) << "P" << port << pin;
      }
    }
  }
}

TEST_F(Setup, DmaChannelsConvertersTimerAndPortsHoldTheRecordsValues) {
  run_until(sim::milliseconds(20));
  // Where the firmware's buffers are, as the board's own symbols say.
  const std::uint32_t samples = symbol("ADCvalue");
  const std::uint32_t console_buffer = symbol("TerminalQueue") + offsetof(UARTQUEUE, Buffer);
  const std::uint32_t module_buffer = symbol("WifiQueue") + offsetof(UARTQUEUE, Buffer);
  CheckAll({
      // ADC1's samples: circular, 32-bit both sides, memory increment, TC,
      // HT and TE interrupts, on; one word at ADCvalue.
      {"DMA1 CCR1", Ccr(1), 0x0AAF},
      {"DMA1 CNDTR1", Ccr(1) + 4, 1},
      {"DMA1 CPAR1", Ccr(1) + 8, kAdc1 + 0x4C},
      {"DMA1 CMAR1", Ccr(1) + 12, samples},
      // The transmit channels: to the peripheral, bytes, memory increment;
      // not started yet.
      {"DMA1 CCR4", Ccr(4), 0x0090},
      {"DMA1 CCR7", Ccr(7), 0x0090},
      // The receive channels: armed for one byte at the head of the queues.
      {"DMA1 CCR5", Ccr(5), 0x008B},
      {"DMA1 CNDTR5", Ccr(5) + 4, 1},
      {"DMA1 CPAR5", Ccr(5) + 8, kUsart1 + 0x04},
      {"DMA1 CMAR5", Ccr(5) + 12, console_buffer},
      {"DMA1 CCR6", Ccr(6), 0x008B},
      {"DMA1 CNDTR6", Ccr(6) + 4, 1},
      {"DMA1 CPAR6", Ccr(6) + 8, kUsart2 + 0x04},
      {"DMA1 CMAR6", Ccr(6) + 12, module_buffer},
      // ADC1: continuous, DMA, software trigger, on; channel 9 at 239.5 cycles.
      {"ADC1 CR1", kAdc1 + 0x04, 0},
      {"ADC1 CR2", kAdc1 + 0x08, 0x001E'0103},
      {"ADC1 SMPR2", kAdc1 + 0x10, 0x3800'0000},
      {"ADC1 SQR1", kAdc1 + 0x2C, 0},
      {"ADC1 SQR3", kAdc1 + 0x34, 9},
      // ADC2 and ADC3: set up for channels 10 and 11 at 1.5 cycles, off.
      {"ADC2 CR2", kAdc2 + 0x08, 0x000E'0000},
      {"ADC2 SMPR1", kAdc2 + 0x0C, 0},
      {"ADC2 SQR3", kAdc2 + 0x34, 10},
      {"ADC3 CR2", kAdc3 + 0x08, 0x000E'0000},
      {"ADC3 SMPR1", kAdc3 + 0x0C, 0},
      {"ADC3 SQR3", kAdc3 + 0x34, 11},
      // TIM6: 64 MHz / 6400 / 10, counting, update interrupt.
      {"TIM6 PSC", kTim6 + 0x28, 6399},
      {"TIM6 ARR", kTim6 + 0x2C, 9},
      {"TIM6 CR1", kTim6 + 0x00, 0x01},
      {"TIM6 CR2", kTim6 + 0x04, 0},
      {"TIM6 DIER", kTim6 + 0x0C, 0x01},
      // The ports: 115200 8N1, both directions on; the two in use with their
      // receive DMA and error interrupt, the spare one without.
      {"USART1 BRR", kUsart1 + 0x08, 0x22C},
      {"USART1 CR1", kUsart1 + 0x0C, 0x200C},
      {"USART1 CR3", kUsart1 + 0x14, 0x41},
      {"USART2 BRR", kUsart2 + 0x08, 0x116},
      {"USART2 CR1", kUsart2 + 0x0C, 0x200C},
      {"USART2 CR3", kUsart2 + 0x14, 0x41},
      {"UART4 BRR", kUart4 + 0x08, 0x116},
      {"UART4 CR1", kUart4 + 0x0C, 0x200C},
      {"UART4 CR3", kUart4 + 0x14, 0},
  });
}

TEST_F(Setup, ClocksInterruptsAndCoreHoldTheRecordsValues) {
  run_until(sim::milliseconds(20));
  CheckAll({
      // RCC: PLL from HSI / 2 x 16 = 64 MHz in use, APB1 / 2, ADC / 6; the
      // units' clocks.
      {"RCC CR", kRcc + 0x00, 0x0300'0003, 0x0305'0003},
      {"RCC CFGR", kRcc + 0x04, 0x0038'840A},
      {"RCC AHBENR", kRcc + 0x14, 0x0000'0015},
      {"RCC APB2ENR", kRcc + 0x18, 0x0000'C63D},
      {"RCC APB1ENR", kRcc + 0x1C, 0x100A'0010},
      // Two wait states, prefetch on.
      {"FLASH ACR", 0x4002'2000U, 0x32},
      // JTAG-DP and SW-DP off (write only: the debugger's view).
      {"AFIO MAPR", 0x4001'0004U, 0x0400'0000, 0x0700'0000},
      {"SCB VTOR", kScs + 0xD08, 0x0800'4000},
      {"SCB AIRCR", kScs + 0xD0C, 0xFA05'0300},
      {"SysTick LOAD", kScs + 0x014, 63999},
      {"SysTick CTRL", kScs + 0x010, 0x7, 0x7},
      {"SysTick priority (SHPR3)", kScs + 0xD20, 0, 0xFF00'0000},
      // Exactly the eleven lines, all at priority 0.
      {"NVIC ISER0", kScs + 0x100, 0x0007'C800},
      {"NVIC ISER1", kScs + 0x104, 0x0050'8060},
  });
  for (std::uint32_t word = 0; word < 15; ++word) {
    EXPECT_EQ(peek32(kScs + 0x400 + 4 * word), 0U) << "IPR" << word;
  }
}

TEST_F(Setup, TickIsProvisionalUntilTheClockIsConfiguredThen1kHz) {
  // HAL_Init's tick runs on SystemCoreClock's 16 MHz figure until the PLL
  // has locked (200 us) and the clock configuration restarts it. When
  // HAL_Init comes differs by board: at once on the host board, where the
  // start-up code takes no board time; after about 520 us on the emulated
  // board, which runs the C runtime's start (the starter, .data and .bss,
  // constructors) on the 8 MHz HSI, 8 board cycles an instruction. So the
  // test looks for the first tick set-up in 5 us steps.
  std::uint32_t load = 0;
  while (load == 0 && board().now() < sim::milliseconds(2)) {
    run_until(board().now() + sim::microseconds(5));
    load = peek32(kScs + 0x014);
  }
  EXPECT_EQ(load, 15999U) << "at " << Ms(board().now()) << " ms";
  run_until(sim::milliseconds(20));
  EXPECT_EQ(peek32(kScs + 0x014), 63999U);
  EXPECT_EQ(peek_symbol("SystemCoreClock"), 64000000U);
}

TEST_F(Setup, EachOutputsLevelIsWrittenBeforeItsMode) {
  run_until(sim::milliseconds(20));
  for (const Pin &p : PinMap()) {
    if (p.nibble != 0x2) {
      continue;
    }
    const std::vector<sim::GpioWrite> &writes = machine().gpio(p.port).writes();
    std::size_t level_at = writes.size();
    std::size_t mode_at = writes.size();
    for (std::size_t i = 0; i < writes.size(); ++i) {
      const sim::GpioWrite &w = writes[i];
      const bool level = (w.offset == sim::GpioPort::kBsrr && ((w.value >> p.pin) & 0x1'0001U) != 0) ||
                         (w.offset == sim::GpioPort::kBsrr && ((w.value >> (16 + p.pin)) & 1U) != 0) ||
                         (w.offset == sim::GpioPort::kBrr && ((w.value >> p.pin) & 1U) != 0) ||
                         w.offset == sim::GpioPort::kOdr;
      const bool mode = (w.offset == (p.pin < 8 ? sim::GpioPort::kCrl : sim::GpioPort::kCrh)) &&
                        ((w.value >> (4 * (p.pin % 8))) & 0x3U) != 0;
      if (level && level_at == writes.size()) {
        level_at = i;
      }
      if (mode && mode_at == writes.size()) {
        mode_at = i;
      }
    }
    ASSERT_LT(mode_at, writes.size()) << "P" << p.port << p.pin << " never became an output";
    EXPECT_LT(level_at, mode_at) << "P" << p.port << p.pin;
  }
}

// A pointer field of a firmware handle, read through the board. The handles
// hold pointers, 8 bytes on the host and 4 on the chip, so a field's offset
// differs: on the host it is the compiler's; on the chip every field of these
// handles (pointers, 32-bit words, enums of at most 4 bytes, each followed by
// a word-aligned field) takes one word, so it is 4 x its index. A wrong
// offset would not read the one address each check expects.
struct Field {
  std::size_t host;
  std::uint32_t chip_word;
  [[nodiscard]] std::uint32_t offset() const { return kEmulated ? 4 * chip_word : static_cast<std::uint32_t>(host); }
};
// The unit pointer is the first field everywhere: offset 0 on both boards,
// and its low word the unit's chip address on both.
static_assert(offsetof(DMA_HandleTypeDef, Instance) == 0 && offsetof(ADC_HandleTypeDef, Instance) == 0 &&
              offsetof(UART_HandleTypeDef, Instance) == 0);
// After Instance (word 0) and Init (7 words: 1 to 7): DMA State (8), Parent
// (9); ADC DMA_Handle (8); UART hdmatx (8), hdmarx (9).
constexpr std::size_t kInitWords = 7;
static_assert(sizeof(DMA_InitTypeDef) == kInitWords * 4 && sizeof(ADC_InitTypeDef) == kInitWords * 4 &&
              sizeof(UART_InitTypeDef) == kInitWords * 4);
constexpr Field kDmaParent{offsetof(DMA_HandleTypeDef, Parent), 9};
constexpr Field kAdcDma{offsetof(ADC_HandleTypeDef, DMA_Handle), 8};
constexpr Field kUartTx{offsetof(UART_HandleTypeDef, hdmatx), 8};
constexpr Field kUartRx{offsetof(UART_HandleTypeDef, hdmarx), 9};

TEST_F(Setup, HandlesLinkTheirDmaChannelsBothWays) {
  run_until(sim::milliseconds(20));
  const struct {
    const char *handle;
    std::uint32_t channel;
  } instances[] = {{"hdma_adc1", Ccr(1)},      {"hdma_usart1_tx", Ccr(4)}, {"hdma_usart1_rx", Ccr(5)},
                   {"hdma_usart2_rx", Ccr(6)}, {"hdma_usart2_tx", Ccr(7)}};
  for (const auto &i : instances) {
    // A channel's registers start at its CCR.
    EXPECT_EQ(peek_symbol(i.handle, 0), i.channel) << i.handle << ".Instance";
  }
  const struct {
    const char *handle;
    Field field;
    const char *target;  // nullptr: no link
  } links[] = {
      {"hadc1", kAdcDma, "hdma_adc1"},           {"hdma_adc1", kDmaParent, "hadc1"},
      {"huart1", kUartRx, "hdma_usart1_rx"},     {"huart1", kUartTx, "hdma_usart1_tx"},
      {"hdma_usart1_rx", kDmaParent, "huart1"},  {"hdma_usart1_tx", kDmaParent, "huart1"},
      {"huart2", kUartRx, "hdma_usart2_rx"},     {"huart2", kUartTx, "hdma_usart2_tx"},
      {"hdma_usart2_rx", kDmaParent, "huart2"},  {"hdma_usart2_tx", kDmaParent, "huart2"},
      // The converters without DMA and the spare port have no links.
      {"hadc2", kAdcDma, nullptr},               {"hadc3", kAdcDma, nullptr},
      {"huart4", kUartRx, nullptr},              {"huart4", kUartTx, nullptr},
  };
  for (const auto &l : links) {
    const std::uint32_t offset = l.field.offset();
    const std::uint32_t expected = l.target == nullptr ? 0U : symbol(l.target);
    EXPECT_EQ(peek_symbol(l.handle, offset), expected)
        << l.handle << " + " << offset << " -> " << (l.target == nullptr ? "nothing" : l.target);
    if (!kEmulated) {
      // The host's pointer has a high word too: zero, below 4 GiB.
      EXPECT_EQ(peek_symbol(l.handle, offset + 4), 0U) << l.handle << " + " << offset;
    }
  }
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
        EXPECT_FALSE(machine().gpio(port).pin_level(pin)) << "P" << port << static_cast<int>(pin);
      }
    }
  }
}

}  // namespace
}  // namespace systest
