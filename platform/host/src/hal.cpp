// The platform API of hal.h on the simulated board's models.
//
// Each operation does what the chip's would do to its unit's registers, on
// the unit's model, and records the set-up calls with their records. Waits
// (HAL_Delay, the blocking transmit) poll the same flags the chip's code
// would, and let board time pass between polls.
#include <array>
#include <cstdint>
#include <map>
#include <string>

#include "hal.h"
#include "host/host_board.hpp"

// The register blocks: they name their units.
GPIO_TypeDef bench_host_gpio[4] = {{'A'}, {'B'}, {'C'}, {'D'}};
// Channels count from 1, so index 0 holds channel 1; dma_of passes the stored number to the model,
// not the index.
DMA_Channel_TypeDef bench_host_dma1[7] = {{1}, {2}, {3}, {4}, {5}, {6}, {7}};
ADC_TypeDef bench_host_adc[3] = {{1}, {2}, {3}};
TIM_TypeDef bench_host_tim6 = {6};
USART_TypeDef bench_host_usart1 = {1};
USART_TypeDef bench_host_usart2 = {2};
USART_TypeDef bench_host_uart4 = {4};

// The system module's figure, for a build without the application.
extern "C" {
// configure_systick derives the tick's reload from this, and HAL_RCC_ClockConfig overwrites it
// with the new core clock.
__attribute__((weak)) uint32_t SystemCoreClock = 16000000U;
}

namespace {

using Fields = std::map<std::string, std::uint32_t>;
using sim::DmaChannel;
using sim::Usart;

constexpr std::uint32_t kHsiHz = 8'000'000;
constexpr std::uint32_t kHseHz = 8'000'000;

// The clock tree as the platform has set it.
struct Clocks {
  // These defaults are the state after reset: all buses on the 8 MHz internal oscillator,
  // undivided. HAL_RCC_ResetClockTree gets back to them by assigning a fresh Clocks.
  std::uint32_t hclk = kHsiHz;
  std::uint32_t pclk1 = kHsiHz;
  std::uint32_t pclk2 = kHsiHz;
  std::uint32_t apb1_divider = 1;
  std::uint32_t adc_divider = 2;
  // Kept from HAL_RCC_OscConfig, because the PLL's source and multiplier are needed only when
  // HAL_RCC_ClockConfig selects the PLL.
  RCC_OscInitTypeDef osc = {};
};

Clocks g_clocks;
// Free-running and allowed to wrap: the waits compare unsigned differences from a start value, not
// absolute ticks.
volatile uint32_t g_tick = 0;
// Indexed by source number, that is IRQn + 1. An entry is set at a line's first enable and not
// cleared again, which is what keeps later enables out of the record.
std::array<bool, sim::InterruptController::kSources> g_ever_enabled = {};

sim::Machine &hw() { return host::board().machine(); }
// Read-modify-write of a handle's volatile field, in one load and one store.
void set_bits(volatile uint32_t &field, uint32_t mask) { field = field | mask; }
void clear_bits(volatile uint32_t &field, uint32_t mask) { field = field & ~mask; }

void record(const char *call, const std::string &unit, Fields fields = {}) {
  host::board().record(call, unit, std::move(fields));
}

// Board cycles (64 MHz) per cycle of a clock of `hz`.
sim::Cycles board_cycles_per(std::uint32_t hz) {
  // The result is at least 1: a zero clock and a clock above 64 MHz both give 1. In between the
  // ratio is truncated, so 8 MHz gives 8 and 36 MHz gives 1.
  if (hz == 0) {
    return 1;
  }
  const sim::Cycles ratio = sim::kCoreClockHz / hz;
  return ratio > 0 ? ratio : 1;
}

std::string gpio_name(const GPIO_TypeDef *port) { return std::string("GPIO") + port->port; }
std::string dma_name(const DMA_Channel_TypeDef *channel) {
  return "DMA1_Channel" + std::to_string(static_cast<unsigned>(channel->channel));
}
std::string adc_name(const ADC_TypeDef *adc) { return "ADC" + std::to_string(static_cast<unsigned>(adc->unit)); }
std::string usart_name(const USART_TypeDef *usart) {
  // Only unit 4 takes the UART prefix; units 1 and 2 become USART1 and USART2.
  return (usart->unit == 4 ? "UART" : "USART") + std::to_string(static_cast<unsigned>(usart->unit));
}

const char *irq_name(IRQn_Type irq) {
  switch (irq) {
    case SysTick_IRQn:
      return "SysTick_IRQn";
    case DMA1_Channel1_IRQn:
      return "DMA1_Channel1_IRQn";
    case DMA1_Channel2_IRQn:
      return "DMA1_Channel2_IRQn";
    case DMA1_Channel3_IRQn:
      return "DMA1_Channel3_IRQn";
    case DMA1_Channel4_IRQn:
      return "DMA1_Channel4_IRQn";
    case DMA1_Channel5_IRQn:
      return "DMA1_Channel5_IRQn";
    case DMA1_Channel6_IRQn:
      return "DMA1_Channel6_IRQn";
    case DMA1_Channel7_IRQn:
      return "DMA1_Channel7_IRQn";
    case ADC1_2_IRQn:
      return "ADC1_2_IRQn";
    case USART1_IRQn:
      return "USART1_IRQn";
    case USART2_IRQn:
      return "USART2_IRQn";
    case ADC3_IRQn:
      return "ADC3_IRQn";
    case UART4_IRQn:
      return "UART4_IRQn";
    case TIM6_IRQn:
      return "TIM6_IRQn";
  }
  // Reached by a number with no case above. irq_unit compares against this exact text, so the two
  // must change together.
  return "IRQn";
}

std::string irq_unit(IRQn_Type irq) {
  const char *name = irq_name(irq);
  // An unnamed line is recorded under its number, for example IRQ40, which keeps different unnamed
  // lines apart in the record.
  if (std::string(name) == "IRQn") {
    return "IRQ" + std::to_string(static_cast<int>(irq));
  }
  return name;
}

int source_of(IRQn_Type irq) { return static_cast<int>(irq) + 1; }

DmaChannel &dma_of(const DMA_Channel_TypeDef *channel) { return hw().dma1(channel->channel); }

Usart &usart_of(const USART_TypeDef *usart) {
  sim::Machine &m = hw();
  if (usart->unit == 1) {
    return m.usart1;
  }
  // Any unit other than 1 and 2 ends up at uart4, so a new port needs a case of its own here, in
  // usart_dr_address and in the bus clock choice of HAL_UART_Init.
  return usart->unit == 2 ? m.usart2 : m.uart4;
}

sim::Adc &adc_of(const ADC_TypeDef *adc) {
  sim::Machine &m = hw();
  if (adc->unit == 1) {
    return m.adc1;
  }
  return adc->unit == 2 ? m.adc2 : m.adc3;
}

// Data register addresses, kept in CPAR as the chip's code would write them.
std::uintptr_t usart_dr_address(const USART_TypeDef *usart) {
  // DR lies 4 bytes into the port's register block: USART1 starts at 0x40013800, which gives
  // 0x40013804.
  if (usart->unit == 1) {
    return 0x4001'3804U;
  }
  return usart->unit == 2 ? 0x4000'4404U : 0x4000'4C04U;
}
constexpr std::uintptr_t kAdc1DrAddress = 0x4001'244CU;

std::uintptr_t address_of(const void *memory) { return reinterpret_cast<std::uintptr_t>(memory); }

// ---------------------------------------------------------------- SysTick

void configure_systick() {
  // The counter runs from LOAD down to 0, so n ticks need a load of n - 1: at 64 MHz, 64000 ticks
  // per millisecond and LOAD 63999. The zero test keeps a clock below 1000 Hz from wrapping LOAD
  // to 0xFFFFFFFF.
  const std::uint32_t ticks = SystemCoreClock / 1000U;
  const std::uint32_t load = ticks > 0 ? ticks - 1U : 0U;
  // LOAD counts core clocks while the model counts board cycles, hence the ratio: at an 8 MHz hclk
  // each count lasts 8 board cycles. Both SystemCoreClock and g_clocks.hclk must be current before
  // this call.
  hw().systick.configure(load, board_cycles_per(g_clocks.hclk), true, true);
  record("HAL_SYSTICK_Config", "SysTick", {{"TicksNumb", ticks}, {"LOAD", load}, {"CLKSOURCE", 1}, {"TICKINT", 1}});
}

// ---------------------------------------------------------------- DMA start

void start_dma(DMA_HandleTypeDef *hdma, std::uintptr_t peripheral, std::uintptr_t memory, std::uint32_t length,
               std::uint32_t interrupts) {
  DmaChannel &channel = dma_of(hdma->Instance);
  // The channel is stopped first, because the chip allows its count and addresses to be written
  // only while EN is off. This value, without EN and the interrupt enables, is also the base of
  // the last write, which starts the transfer once everything else is in place.
  const std::uint32_t ccr = channel.ccr() & ~(DmaChannel::kEn | DmaChannel::kTcie | DmaChannel::kHtie | DmaChannel::kTeie);
  channel.write_ccr(ccr);
  // Clearing the global flag clears the channel's half, complete and error flags too. One left
  // over from an earlier transfer would otherwise raise an interrupt as soon as its enable is set.
  channel.clear_flags(DmaChannel::kGif);
  channel.write_cndtr(length);
  channel.write_cpar(peripheral);
  channel.write_cmar(memory);
  // Set before the enabling write, so that a handler running right after it finds the handle up to
  // date.
  hdma->State = HAL_STATE_BUSY;
  hdma->ErrorCode = HAL_DMA_ERROR_NONE;
  channel.write_ccr(ccr | interrupts | DmaChannel::kEn);
}

void stop_dma(DMA_HandleTypeDef *hdma) {
  // HAL_UART_IRQHandler passes hdmarx without a test of its own, so a port with no receive handle
  // has to be accepted here.
  if (hdma == nullptr || hdma->Instance == nullptr) {
    return;
  }
  DmaChannel &channel = dma_of(hdma->Instance);
  // The channel goes off before its flags are cleared, so a transfer still running cannot raise
  // them again afterwards.
  channel.write_ccr(channel.ccr() & ~(DmaChannel::kEn | DmaChannel::kTcie | DmaChannel::kHtie | DmaChannel::kTeie));
  channel.clear_flags(DmaChannel::kGif);
  hdma->State = HAL_STATE_READY;
}

// ---------------------------------------------------------------- UART internals

void end_rx(UART_HandleTypeDef *huart) {
  // Closes the port's side of a reception, interrupts and DMA requests, but leaves the
  // transmitter's bits and the DMA channel alone. A caller that must also halt the channel uses
  // stop_dma, as HAL_UART_IRQHandler does.
  Usart &port = usart_of(huart->Instance);
  port.write_cr1(port.cr1() & ~(Usart::kRxneie | Usart::kPeie));
  port.write_cr3(port.cr3() & ~(Usart::kEie | Usart::kDmar));
  huart->RxState = HAL_UART_STATE_READY;
}

void uart_dma_tx_complete(DMA_HandleTypeDef *hdma) {
  auto *const huart = static_cast<UART_HandleTypeDef *>(hdma->Parent);
  // A circular transfer starts over by itself, so requests stay on, gState stays busy and no TC
  // interrupt is armed.
  if ((hdma->Init.Mode & DMA_CIRCULAR) != 0) {
    return;
  }
  Usart &port = usart_of(huart->Instance);
  // No more requests to the channel. gState remains busy until HAL_UART_IRQHandler sees TC, so a
  // transmit tried in between gets HAL_BUSY.
  port.write_cr3(port.cr3() & ~Usart::kDmat);
  // The last byte is still in the shift register: the end comes with TC.
  port.write_cr1(port.cr1() | Usart::kTcie);
}

void uart_dma_rx_complete(DMA_HandleTypeDef *hdma) {
  auto *const huart = static_cast<UART_HandleTypeDef *>(hdma->Parent);
  // A one-shot reception is closed before the callback, so the callback can start the next one. A
  // circular reception stays busy and calls back at the end of each pass.
  if ((hdma->Init.Mode & DMA_CIRCULAR) == 0) {
    end_rx(huart);
  }
  HAL_UART_RxCpltCallback(huart);
}

void uart_dma_error(DMA_HandleTypeDef *hdma) {
  auto *const huart = static_cast<UART_HandleTypeDef *>(hdma->Parent);
  Usart &port = usart_of(huart->Instance);
  // Both directions share this callback, and the handle's address tells which one failed. Only
  // that side returns to ready; a transfer in the other direction carries on.
  if (hdma == huart->hdmatx) {
    port.write_cr3(port.cr3() & ~Usart::kDmat);
    port.write_cr1(port.cr1() & ~(Usart::kTxeie | Usart::kTcie));
    huart->gState = HAL_UART_STATE_READY;
  } else {
    end_rx(huart);
  }
  set_bits(huart->ErrorCode, HAL_UART_ERROR_DMA);
  HAL_UART_ErrorCallback(huart);
}

// ---------------------------------------------------------------- ADC internals

void adc_dma_error(DMA_HandleTypeDef *hdma) {
  auto *const hadc = static_cast<ADC_HandleTypeDef *>(hdma->Parent);
  // REG_BUSY is left as it is, so after an error HAL_ADC_Start_DMA can go on returning HAL_BUSY;
  // HAL_ADC_Init puts the state back to ready.
  set_bits(hadc->State, HAL_ADC_STATE_ERROR_DMA);
  set_bits(hadc->ErrorCode, HAL_ADC_ERROR_DMA);
  HAL_ADC_ErrorCallback(hadc);
}

void adc_dma_complete(DMA_HandleTypeDef *hdma) {
  auto *const hadc = static_cast<ADC_HandleTypeDef *>(hdma->Parent);
  // The error bits stay set once raised, so later completions are reported as errors as well until
  // the state is reset.
  if ((hadc->State & (HAL_ADC_STATE_ERROR_INTERNAL | HAL_ADC_STATE_ERROR_DMA)) != 0) {
    adc_dma_error(hdma);
    return;
  }
  set_bits(hadc->State, HAL_ADC_STATE_REG_EOC);
  // A continuous converter keeps running, so it stays busy and a second start is refused.
  // Otherwise the state is ready before the callback runs, and the callback may start the next
  // transfer.
  if (hadc->Init.ContinuousConvMode == DISABLE) {
    clear_bits(hadc->State, HAL_ADC_STATE_REG_BUSY);
    set_bits(hadc->State, HAL_ADC_STATE_READY);
  }
  HAL_ADC_ConvCpltCallback(hadc);
}

void adc_dma_half(DMA_HandleTypeDef *hdma) { HAL_ADC_ConvHalfCpltCallback(static_cast<ADC_HandleTypeDef *>(hdma->Parent)); }

// Board cycles of one conversion: sampling time + 12.5 converter clocks.
sim::Cycles conversion_cycles(std::uint32_t sampling_time) {
  // Sampling times in half converter clocks, by SMP code.
  constexpr std::array<std::uint32_t, 8> kHalfClocks = {3, 15, 27, 57, 83, 111, 143, 479};
  // Working in half clocks keeps the 12.5 whole, as 25. SMP code 1 is 7.5 clocks: 15 + 25 = 40
  // halves, or 20 converter clocks. The mask keeps the index within the table.
  const std::uint32_t half = kHalfClocks.at(sampling_time & 7U) + 25U;
  // With the 40 halves above, a divider of 6 and PCLK2 at 64 MHz: 40 * 6 * 1 / 2 = 120 board
  // cycles. The halving is exact, since every table entry is odd and 25 makes it even. The clocks
  // are read at the time of the call, so they must be configured before the channel is.
  return static_cast<sim::Cycles>(half) * g_clocks.adc_divider * board_cycles_per(g_clocks.pclk2) / 2U;
}

const char *periph_name(RCC_PeriphTypeDef periph) {
  switch (periph) {
    case RCC_PERIPH_DMA1:
      return "DMA1";
    case RCC_PERIPH_AFIO:
      return "AFIO";
    case RCC_PERIPH_GPIOA:
      return "GPIOA";
    case RCC_PERIPH_GPIOB:
      return "GPIOB";
    case RCC_PERIPH_GPIOC:
      return "GPIOC";
    case RCC_PERIPH_GPIOD:
      return "GPIOD";
    case RCC_PERIPH_ADC1:
      return "ADC1";
    case RCC_PERIPH_ADC2:
      return "ADC2";
    case RCC_PERIPH_USART1:
      return "USART1";
    case RCC_PERIPH_ADC3:
      return "ADC3";
    case RCC_PERIPH_TIM6:
      return "TIM6";
    case RCC_PERIPH_USART2:
      return "USART2";
    case RCC_PERIPH_UART4:
      return "UART4";
    case RCC_PERIPH_PWR:
      return "PWR";
  }
  return "RCC";
}

std::uint32_t g_enable_registers[3] = {0x14U, 0U, 0U};  // AHBENR resets with SRAM and FLITF clocks on

}  // namespace

extern "C" {

// ---------------------------------------------------------------- core

void HAL_NVIC_SetPriorityGrouping(uint32_t PriorityGroup) {
  // The model is not told of the grouping. HAL_NVIC_SetPriority hands it four bits of preemption
  // priority, which fits the group 4 that HAL_Init selects.
  record("HAL_NVIC_SetPriorityGrouping", "SCB", {{"PriorityGroup", PriorityGroup}});
}

void HAL_NVIC_SetPriority(IRQn_Type IRQn, uint32_t PreemptPriority, uint32_t SubPriority) {
  record("HAL_NVIC_SetPriority", irq_unit(IRQn),
         {{"IRQn", static_cast<std::uint32_t>(IRQn)}, {"PreemptPriority", PreemptPriority}, {"SubPriority", SubPriority}});
  // An IRQn below -1 gives a negative source: it is recorded, but the model has no place for it.
  // SubPriority also goes no further than the record.
  const int source = source_of(IRQn);
  if (source >= 0 && source < sim::InterruptController::kSources) {
    hw().nvic.set_priority(source, static_cast<std::uint8_t>(PreemptPriority & 0x0FU));
  }
}

// The first enable of each line is set-up and is recorded; later disable and
// enable pairs (the receive queues' removal step) are run-time masking.
void HAL_NVIC_EnableIRQ(IRQn_Type IRQn) {
  // Negative numbers, SysTick among them, are turned away, so the source is at least 1 when it is
  // used as an index below.
  if (IRQn < 0 || static_cast<int>(IRQn) >= HAL_IRQ_LINE_COUNT) {
    return;
  }
  const int source = source_of(IRQn);
  if (!g_ever_enabled.at(static_cast<std::size_t>(source))) {
    g_ever_enabled.at(static_cast<std::size_t>(source)) = true;
    record("HAL_NVIC_EnableIRQ", irq_unit(IRQn), {{"IRQn", static_cast<std::uint32_t>(IRQn)}});
  }
  // Handlers may run inside this call, through deliver() below, so a caller must have the data it
  // shares with them in order before it enables the line.
  hw().nvic.enable(source);
  // A source already pending is taken before the next instruction.
  if (hw().nvic.deliverable()) {
    host::board().deliver();
  }
}

void HAL_NVIC_DisableIRQ(IRQn_Type IRQn) {
  if (IRQn < 0 || static_cast<int>(IRQn) >= HAL_IRQ_LINE_COUNT) {
    return;
  }
  hw().nvic.disable(source_of(IRQn));
}

// The address is recorded and has no other effect on the board.
void HAL_SCB_SetVectorTable(uint32_t address) { record("HAL_SCB_SetVectorTable", "SCB", {{"VTOR", address}}); }

// The host's stack: this call's frame.
uintptr_t HAL_GetStackPointer(void) { return reinterpret_cast<uintptr_t>(__builtin_frame_address(0)); }

void HAL_Relax(void) {
  // Not host::board(): a relax is not activity of its own.
  host::HostBoard *const b = host::detail::current_board;
  (b != nullptr ? *b : host::HostBoard::instance()).relax();
}

// ---------------------------------------------------------------- tick

HAL_StatusTypeDef HAL_Init(void) {
  record("HAL_Init", "FLASH", {{"PRFTBE", 1}});
  HAL_NVIC_SetPriorityGrouping(NVIC_PRIORITYGROUP_4);
  // The tick is set up before HAL_MspInit, so the application's set-up code there runs with
  // SysTick already counting.
  configure_systick();
  HAL_NVIC_SetPriority(SysTick_IRQn, 0, 0);
  HAL_MspInit();
  return HAL_OK;
}

// Nothing else moves g_tick. Unless the tick interrupt's handler calls this, HAL_Delay does not
// return and the timeout of a blocking transmit does not expire.
void HAL_IncTick(void) { g_tick = g_tick + 1U; }

uint32_t HAL_GetTick(void) { return g_tick; }

void HAL_Delay(uint32_t Delay) {
  const uint32_t start = HAL_GetTick();
  uint32_t wait = Delay;
  // One tick more, because the current one may be nearly over: HAL_Delay(1) returns at a
  // difference of 2, after at least one whole tick. HAL_MAX_DELAY is left alone, since adding 1
  // would wrap it to 0 and end the wait at once.
  if (wait < HAL_MAX_DELAY) {
    wait += 1U;
  }
  // The unsigned difference holds across the wrap: a start of 0xFFFFFFFF and a tick of 1 give 2.
  // Board time moves in wait_event, so a loop without it would not see the tick change.
  while ((HAL_GetTick() - start) < wait) {
    host::board().wait_event();
  }
}

// ---------------------------------------------------------------- RCC

void HAL_RCC_EnablePeriphClock(RCC_PeriphTypeDef periph) {
  const auto value = static_cast<std::uint32_t>(periph);
  const std::uint32_t reg = (value >> 8) & 3U;
  const std::uint32_t bit = value & 31U;
  g_enable_registers[reg] |= 1U << bit;
  record("HAL_RCC_EnablePeriphClock", periph_name(periph), {{"Register", reg}, {"Bit", bit}});
}

void HAL_RCC_ResetClockTree(void) {
  // Only the bookkeeping goes back. SystemCoreClock, the tick and the rates already given to the
  // timer, ports and converters keep their values until they are configured again.
  g_clocks = Clocks{};
  record("HAL_RCC_ResetClockTree", "RCC");
}

HAL_StatusTypeDef HAL_RCC_OscConfig(RCC_OscInitTypeDef *RCC_OscInitStruct) {
  if (RCC_OscInitStruct == nullptr) {
    return HAL_ERROR;
  }
  const RCC_OscInitTypeDef &o = *RCC_OscInitStruct;
  record("HAL_RCC_OscConfig", "RCC",
         {{"OscillatorType", o.OscillatorType},
          {"HSEState", o.HSEState},
          {"HSEPredivValue", o.HSEPredivValue},
          {"LSEState", o.LSEState},
          {"HSIState", o.HSIState},
          {"HSICalibrationValue", o.HSICalibrationValue},
          {"LSIState", o.LSIState},
          {"PLLState", o.PLL.PLLState},
          {"PLLSource", o.PLL.PLLSource},
          {"PLLMUL", o.PLL.PLLMUL}});
  // A copy, so the caller's structure may be a local. No frequency changes yet; that happens in
  // HAL_RCC_ClockConfig, which must therefore come after this call.
  g_clocks.osc = o;
  return HAL_OK;
}

HAL_StatusTypeDef HAL_RCC_ClockConfig(RCC_ClkInitTypeDef *RCC_ClkInitStruct, uint32_t FLatency) {
  if (RCC_ClkInitStruct == nullptr) {
    return HAL_ERROR;
  }
  const RCC_ClkInitTypeDef &c = *RCC_ClkInitStruct;
  record("HAL_RCC_ClockConfig", "RCC",
         {{"ClockType", c.ClockType},
          {"SYSCLKSource", c.SYSCLKSource},
          {"AHBCLKDivider", c.AHBCLKDivider},
          {"APB1CLKDivider", c.APB1CLKDivider},
          {"APB2CLKDivider", c.APB2CLKDivider},
          {"FLatency", FLatency}});
  std::uint32_t sysclk = kHsiHz;
  if (c.SYSCLKSource == RCC_SYSCLKSOURCE_HSE) {
    sysclk = kHseHz;
  } else if (c.SYSCLKSource == RCC_SYSCLKSOURCE_PLLCLK) {
    // The internal oscillator enters the PLL halved, as 4 MHz, the external one as 8 MHz.
    const std::uint32_t input = g_clocks.osc.PLL.PLLSource == RCC_PLLSOURCE_HSE ? kHseHz : kHsiHz / 2U;
    // The four bits from bit 18 hold the multiplier minus 2. Code 14 gives 16, so the halved
    // internal oscillator yields 4 * 16 = 64 MHz; code 15 would give 17 and is capped at 16, as on
    // the chip.
    std::uint32_t multiplier = ((g_clocks.osc.PLL.PLLMUL >> 18) & 0xFU) + 2U;
    if (multiplier > 16U) {
      multiplier = 16U;
    }
    sysclk = input * multiplier;
  }
  // Right shifts by prescaler code; the lower half of the codes does not divide. The step from 4
  // to 6 is deliberate, as the AHB has no division by 32: code 12 divides by 64.
  constexpr std::array<std::uint32_t, 16> kAhbShift = {0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 6, 7, 8, 9};
  constexpr std::array<std::uint32_t, 8> kApbShift = {0, 0, 0, 0, 1, 2, 3, 4};
  const std::uint32_t hclk = sysclk >> kAhbShift.at((c.AHBCLKDivider >> 4) & 0xFU);
  const std::uint32_t apb1 = kApbShift.at((c.APB1CLKDivider >> 8) & 7U);
  // Both APB dividers are read from bits 8 to 10, so they share one encoding. Code 4 is a shift of
  // 1 and turns 64 MHz into 32 MHz.
  const std::uint32_t apb2 = kApbShift.at((c.APB2CLKDivider >> 8) & 7U);
  g_clocks.hclk = hclk;
  g_clocks.pclk1 = hclk >> apb1;
  g_clocks.pclk2 = hclk >> apb2;
  // HAL_TIM_Base_Init needs the divider itself, since the timer clock depends on whether APB1 is
  // divided at all.
  g_clocks.apb1_divider = 1U << apb1;
  // Must come before configure_systick, which takes the reload from here and the cycle ratio from
  // g_clocks.hclk.
  SystemCoreClock = hclk;
  // The tick again, for the new clock, at the same priority.
  configure_systick();
  HAL_NVIC_SetPriority(SysTick_IRQn, 0, 0);
  return HAL_OK;
}

HAL_StatusTypeDef HAL_RCCEx_PeriphCLKConfig(RCC_PeriphCLKInitTypeDef *PeriphClkInit) {
  if (PeriphClkInit == nullptr) {
    return HAL_ERROR;
  }
  const RCC_PeriphCLKInitTypeDef &p = *PeriphClkInit;
  record("HAL_RCCEx_PeriphCLKConfig", "RCC",
         {{"PeriphClockSelection", p.PeriphClockSelection},
          {"RTCClockSelection", p.RTCClockSelection},
          {"AdcClockSelection", p.AdcClockSelection},
          {"UsbClockSelection", p.UsbClockSelection}});
  if ((p.PeriphClockSelection & RCC_PERIPHCLK_ADC) != 0) {
    // The two bits from bit 14 select 2, 4, 6 or 8: code 2 gives 2 * (2 + 1) = 6.
    // HAL_ADC_ConfigChannel uses the divider when it is called, so a change made afterwards does
    // not reach a channel already configured.
    g_clocks.adc_divider = 2U * (((p.AdcClockSelection >> 14) & 3U) + 1U);
  }
  return HAL_OK;
}

// ---------------------------------------------------------------- AFIO

void HAL_AFIO_SetSwjConfig(uint32_t swj) { record("HAL_AFIO_SetSwjConfig", "AFIO", {{"SWJ_CFG", (swj >> 24) & 7U}}); }

// ---------------------------------------------------------------- GPIO

void HAL_GPIO_Init(GPIO_TypeDef *GPIOx, GPIO_InitTypeDef *GPIO_Init) {
  if (GPIOx == nullptr || GPIO_Init == nullptr) {
    return;
  }
  record("HAL_GPIO_Init", gpio_name(GPIOx),
         {{"Pin", GPIO_Init->Pin}, {"Mode", GPIO_Init->Mode}, {"Pull", GPIO_Init->Pull}, {"Speed", GPIO_Init->Speed}});
  sim::PinMode mode = sim::PinMode::input;
  switch (GPIO_Init->Mode) {
    case GPIO_MODE_OUTPUT_PP:
      mode = sim::PinMode::output;
      break;
    case GPIO_MODE_AF_PP:
      mode = sim::PinMode::alternate;
      break;
    case GPIO_MODE_ANALOG:
      mode = sim::PinMode::analog;
      break;
    // Any other mode leaves the pin an input in the model, while the record keeps the value that
    // was asked for.
    default:
      break;
  }
  hw().gpio(GPIOx->port).set_mode(static_cast<std::uint16_t>(GPIO_Init->Pin & 0xFFFFU), mode);
}

// Recorded: the firmware writes pins only while it sets them up (the LED is
// toggled), and the order of level and mode matters there.
void HAL_GPIO_WritePin(GPIO_TypeDef *GPIOx, uint16_t GPIO_Pin, GPIO_PinState PinState) {
  record("HAL_GPIO_WritePin", gpio_name(GPIOx),
         {{"Pin", GPIO_Pin}, {"PinState", static_cast<std::uint32_t>(PinState)}});
  // GPIO_Pin is a mask and may name several pins. Any state other than GPIO_PIN_RESET drives them
  // high.
  hw().gpio(GPIOx->port).write(GPIO_Pin, PinState != GPIO_PIN_RESET);
}

void HAL_GPIO_TogglePin(GPIO_TypeDef *GPIOx, uint16_t GPIO_Pin) { hw().gpio(GPIOx->port).toggle(GPIO_Pin); }

GPIO_PinState HAL_GPIO_ReadPin(GPIO_TypeDef *GPIOx, uint16_t GPIO_Pin) {
  // With several pins in the mask, GPIO_PIN_SET means that at least one of them is high.
  return (hw().gpio(GPIOx->port).idr() & GPIO_Pin) != 0 ? GPIO_PIN_SET : GPIO_PIN_RESET;
}

// ---------------------------------------------------------------- DMA

HAL_StatusTypeDef HAL_DMA_Init(DMA_HandleTypeDef *hdma) {
  if (hdma == nullptr || hdma->Instance == nullptr) {
    return HAL_ERROR;
  }
  const DMA_InitTypeDef &i = hdma->Init;
  record("HAL_DMA_Init", dma_name(hdma->Instance),
         {{"Direction", i.Direction},
          {"PeriphInc", i.PeriphInc},
          {"MemInc", i.MemInc},
          {"PeriphDataAlignment", i.PeriphDataAlignment},
          {"MemDataAlignment", i.MemDataAlignment},
          {"Mode", i.Mode},
          {"Priority", i.Priority}});
  DmaChannel &channel = dma_of(hdma->Instance);
  // Zero stops the channel, so the new configuration goes into an idle one. The Init fields are
  // CCR bits already and are simply combined; EN is not among them and comes with start_dma.
  channel.write_ccr(0);
  channel.write_ccr(i.Direction | i.PeriphInc | i.MemInc | i.PeriphDataAlignment | i.MemDataAlignment | i.Mode |
                    i.Priority);
  hdma->ErrorCode = HAL_DMA_ERROR_NONE;
  hdma->State = HAL_STATE_READY;
  return HAL_OK;
}

// One event per entry, half transfer first, then transfer complete, then
// transfer error; an event still pending brings a further entry.
void HAL_DMA_IRQHandler(DMA_HandleTypeDef *hdma) {
  DmaChannel &channel = dma_of(hdma->Instance);
  const std::uint32_t flags = channel.flags();
  const std::uint32_t ccr = channel.ccr();
  const bool circular = (ccr & DmaChannel::kCirc) != 0;
  // The enable is tested with the flag because flags rise even when their interrupt is off. The
  // UART transfers leave HTIE clear, and without this test their half flag would be served here
  // ahead of the completion.
  if ((flags & DmaChannel::kHtif) != 0 && (ccr & DmaChannel::kHtie) != 0) {
    // A one-shot transfer passes its half only once, so the interrupt goes off; a circular one
    // needs it on every pass.
    if (!circular) {
      channel.write_ccr(ccr & ~DmaChannel::kHtie);
    }
    channel.clear_flags(DmaChannel::kHtif);
    if (hdma->XferHalfCpltCallback != nullptr) {
      hdma->XferHalfCpltCallback(hdma);
    }
  } else if ((flags & DmaChannel::kTcif) != 0 && (ccr & DmaChannel::kTcie) != 0) {
    // For a one-shot transfer the interrupts are off and the handle is ready before the callback,
    // which may then start a new transfer. This write uses the CCR value sampled on entry, so it
    // must stay ahead of the callback or it would undo that new start.
    if (!circular) {
      channel.write_ccr(ccr & ~(DmaChannel::kTcie | DmaChannel::kHtie | DmaChannel::kTeie));
      hdma->State = HAL_STATE_READY;
    }
    // Cleared before the callback, so that an event arriving while it runs is kept for a further
    // entry.
    channel.clear_flags(DmaChannel::kTcif);
    if (hdma->XferCpltCallback != nullptr) {
      hdma->XferCpltCallback(hdma);
    }
  } else if ((flags & DmaChannel::kTeif) != 0 && (ccr & DmaChannel::kTeie) != 0) {
    // Unlike the other two branches this one ignores circular mode: an error switches the
    // interrupts off in both modes, and clearing the global flag drops a half or complete event
    // still pending.
    channel.write_ccr(ccr & ~(DmaChannel::kTcie | DmaChannel::kHtie | DmaChannel::kTeie));
    channel.clear_flags(DmaChannel::kGif);
    hdma->ErrorCode = HAL_DMA_ERROR_TE;
    hdma->State = HAL_STATE_READY;
    if (hdma->XferErrorCallback != nullptr) {
      hdma->XferErrorCallback(hdma);
    }
  }
}

// ---------------------------------------------------------------- ADC

HAL_StatusTypeDef HAL_ADC_Init(ADC_HandleTypeDef *hadc) {
  if (hadc == nullptr || hadc->Instance == nullptr) {
    return HAL_ERROR;
  }
  // The application's set-up hook runs on the first initialisation only. State leaves RESET below,
  // so initialising again reprograms the converter without repeating the hook.
  if (hadc->State == HAL_ADC_STATE_RESET) {
    hadc->ErrorCode = HAL_ADC_ERROR_NONE;
    HAL_ADC_MspInit(hadc);
  }
  const ADC_InitTypeDef &i = hadc->Init;
  record("HAL_ADC_Init", adc_name(hadc->Instance),
         {{"DataAlign", i.DataAlign},
          {"ScanConvMode", i.ScanConvMode},
          {"ContinuousConvMode", static_cast<std::uint32_t>(i.ContinuousConvMode)},
          {"NbrOfConversion", i.NbrOfConversion},
          {"DiscontinuousConvMode", static_cast<std::uint32_t>(i.DiscontinuousConvMode)},
          {"NbrOfDiscConversion", i.NbrOfDiscConversion},
          {"ExternalTrigConv", i.ExternalTrigConv}});
  sim::Adc &adc = adc_of(hadc->Instance);
  // Alignment and trigger are CR2 bits already. The whole register is written, so ADON and DMA are
  // cleared here and come back in HAL_ADC_Start_DMA.
  adc.write_cr2((i.ContinuousConvMode == ENABLE ? sim::Adc::kCont : 0U) | i.ExternalTrigConv | i.DataAlign);
  hadc->State = HAL_ADC_STATE_READY;
  return HAL_OK;
}

HAL_StatusTypeDef HAL_ADC_ConfigChannel(ADC_HandleTypeDef *hadc, ADC_ChannelConfTypeDef *sConfig) {
  if (hadc == nullptr || hadc->Instance == nullptr || sConfig == nullptr) {
    return HAL_ERROR;
  }
  record("HAL_ADC_ConfigChannel", adc_name(hadc->Instance),
         {{"Channel", sConfig->Channel}, {"Rank", sConfig->Rank}, {"SamplingTime", sConfig->SamplingTime}});
  sim::Adc &adc = adc_of(hadc->Instance);
  adc.set_channel(sConfig->Channel);
  // The model takes the conversion time in board cycles, worked out from the clock tree as it
  // stands now. Rank is recorded but not passed to the model.
  adc.set_conversion_cycles(conversion_cycles(sConfig->SamplingTime));
  return HAL_OK;
}

HAL_StatusTypeDef HAL_ADC_Start_DMA(ADC_HandleTypeDef *hadc, uint32_t *pData, uint32_t Length) {
  if (hadc == nullptr || hadc->Instance == nullptr || hadc->DMA_Handle == nullptr) {
    return HAL_ERROR;
  }
  if ((hadc->State & HAL_ADC_STATE_REG_BUSY) != 0) {
    return HAL_BUSY;
  }
  record("HAL_ADC_Start_DMA", adc_name(hadc->Instance), {{"Length", Length}});
  sim::Adc &adc = adc_of(hadc->Instance);
  adc.write_cr2(adc.cr2() | sim::Adc::kAdon);
  clear_bits(hadc->State, (HAL_ADC_STATE_READY | HAL_ADC_STATE_REG_EOC));
  set_bits(hadc->State, HAL_ADC_STATE_REG_BUSY);
  hadc->ErrorCode = HAL_ADC_ERROR_NONE;
  DMA_HandleTypeDef *const hdma = hadc->DMA_Handle;
  // The callbacks must be in place before start_dma, which enables the interrupts that lead to
  // them.
  hdma->XferCpltCallback = adc_dma_complete;
  hdma->XferHalfCpltCallback = adc_dma_half;
  hdma->XferErrorCallback = adc_dma_error;
  // Length counts transfers, not bytes; the width of each comes from the alignments given to
  // HAL_DMA_Init.
  start_dma(hdma, kAdc1DrAddress, address_of(pData), Length,
            DmaChannel::kTcie | DmaChannel::kHtie | DmaChannel::kTeie);
  // Requests are enabled and conversions started only once the channel is armed, so the first
  // result already has a transfer waiting for it.
  adc.write_cr2(adc.cr2() | sim::Adc::kDma);
  adc.start();
  return HAL_OK;
}

void HAL_ADC_IRQHandler(ADC_HandleTypeDef *hadc) {
  if (hadc == nullptr || hadc->Instance == nullptr) {
    return;
  }
  sim::Adc &adc = adc_of(hadc->Instance);
  if ((adc.cr1() & sim::Adc::kEocie) != 0 && (adc.sr() & sim::Adc::kEoc) != 0) {
    // Writing 0 clears a flag in SR and writing 1 leaves it, so the complement touches just these
    // two.
    adc.write_sr(~(sim::Adc::kEoc | sim::Adc::kStrt));
    set_bits(hadc->State, HAL_ADC_STATE_REG_EOC);
    HAL_ADC_ConvCpltCallback(hadc);
  }
}

// ---------------------------------------------------------------- TIM

HAL_StatusTypeDef HAL_TIM_Base_Init(TIM_HandleTypeDef *htim) {
  if (htim == nullptr || htim->Instance == nullptr) {
    return HAL_ERROR;
  }
  if (htim->State == HAL_STATE_RESET) {
    HAL_TIM_Base_MspInit(htim);
  }
  const TIM_Base_InitTypeDef &i = htim->Init;
  record("HAL_TIM_Base_Init", "TIM6",
         {{"Prescaler", i.Prescaler},
          {"CounterMode", i.CounterMode},
          {"Period", i.Period},
          {"ClockDivision", i.ClockDivision},
          {"RepetitionCounter", i.RepetitionCounter},
          {"AutoReloadPreload", i.AutoReloadPreload}});
  sim::BasicTimer &tim = hw().tim6;
  // APB1 timers run at twice PCLK1 when the APB1 divider is not 1.
  const std::uint32_t timer_clock = g_clocks.pclk1 * (g_clocks.apb1_divider == 1U ? 1U : 2U);
  // With PCLK1 at 32 MHz and a divider of 2, the timer runs at 64 MHz and one of its clocks is one
  // board cycle. Undivided at 8 MHz, it would be 8.
  tim.set_clock(board_cycles_per(timer_clock));
  tim.write_arr(i.Period);
  tim.write_psc(i.Prescaler);
  // The prescaler loads at an update: UG makes one, and raises UIF.
  tim.generate_update();
  htim->State = HAL_STATE_READY;
  return HAL_OK;
}

HAL_StatusTypeDef HAL_TIM_Base_Start_IT(TIM_HandleTypeDef *htim) {
  if (htim == nullptr || htim->Instance == nullptr) {
    return HAL_ERROR;
  }
  // Only an initialised timer that is not yet started passes. A second start gets HAL_ERROR, not
  // HAL_BUSY.
  if (htim->State != HAL_STATE_READY) {
    return HAL_ERROR;
  }
  record("HAL_TIM_Base_Start_IT", "TIM6");
  htim->State = HAL_STATE_BUSY;
  sim::BasicTimer &tim = hw().tim6;
  // The UIF raised in HAL_TIM_Base_Init may still be set, in which case the first period callback
  // can come as soon as UIE is on, before a full period has passed.
  tim.write_dier(tim.dier() | sim::BasicTimer::kUie);
  tim.write_cr1(tim.cr1() | sim::BasicTimer::kCen);
  return HAL_OK;
}

// The API's signature; TIM6 is the only timer of this board.
// cppcheck-suppress constParameter
HAL_StatusTypeDef HAL_TIMEx_MasterConfigSynchronization(TIM_HandleTypeDef *htim, TIM_MasterConfigTypeDef *sMasterConfig) {
  if (htim == nullptr || sMasterConfig == nullptr) {
    return HAL_ERROR;
  }
  record("HAL_TIMEx_MasterConfigSynchronization", "TIM6",
         {{"MasterOutputTrigger", sMasterConfig->MasterOutputTrigger}, {"MasterSlaveMode", sMasterConfig->MasterSlaveMode}});
  hw().tim6.set_cr2(sMasterConfig->MasterOutputTrigger);
  return HAL_OK;
}

void HAL_TIM_IRQHandler(TIM_HandleTypeDef *htim) {
  if (htim == nullptr || htim->Instance == nullptr) {
    return;
  }
  sim::BasicTimer &tim = hw().tim6;
  if ((tim.sr() & sim::BasicTimer::kUif) != 0 && (tim.dier() & sim::BasicTimer::kUie) != 0) {
    // Cleared before the callback, so an update that arrives while it runs counts as a new one.
    tim.write_sr(~sim::BasicTimer::kUif);
    HAL_TIM_PeriodElapsedCallback(htim);
  }
}

// ---------------------------------------------------------------- UART

HAL_StatusTypeDef HAL_UART_Init(UART_HandleTypeDef *huart) {
  if (huart == nullptr || huart->Instance == nullptr) {
    return HAL_ERROR;
  }
  if (huart->gState == HAL_UART_STATE_RESET) {
    HAL_UART_MspInit(huart);
  }
  const UART_InitTypeDef &i = huart->Init;
  record("HAL_UART_Init", usart_name(huart->Instance),
         {{"BaudRate", i.BaudRate},
          {"WordLength", i.WordLength},
          {"StopBits", i.StopBits},
          {"Parity", i.Parity},
          {"Mode", i.Mode},
          {"HwFlowCtl", i.HwFlowCtl},
          {"OverSampling", i.OverSampling}});
  Usart &port = usart_of(huart->Instance);
  // USART1 is clocked from APB2, the other ports from APB1.
  const std::uint32_t pclk = huart->Instance->unit == 1 ? g_clocks.pclk2 : g_clocks.pclk1;
  // 16x oversampling: BRR is the bit time in bus clocks, rounded.
  const std::uint32_t brr = i.BaudRate == 0 ? 0U : (pclk + i.BaudRate / 2U) / i.BaudRate;
  // The port is switched off while its rate changes; the last CR1 write turns it on again with the
  // directions Mode asks for.
  port.write_cr1(0);
  // At 32 MHz and 115200 baud, BRR is (32000000 + 57600) / 115200 = 278. Each bus clock is 2 board
  // cycles, so a bit lasts 556 of them.
  port.write_brr(brr, static_cast<sim::Cycles>(brr) * board_cycles_per(pclk));
  port.write_cr3(0);
  port.write_cr1(Usart::kUe | (i.Mode & (Usart::kTe | Usart::kRe)));
  huart->ErrorCode = HAL_UART_ERROR_NONE;
  huart->gState = HAL_UART_STATE_READY;
  huart->RxState = HAL_UART_STATE_READY;
  return HAL_OK;
}

// Waits on the port's flags, not on the tick, so it also completes inside a
// handler; the timeout counts ticks, which stand still there.
HAL_StatusTypeDef HAL_UART_Transmit(UART_HandleTypeDef *huart, const uint8_t *pData, uint16_t Size, uint32_t Timeout) {
  if (huart == nullptr || huart->Instance == nullptr) {
    return HAL_ERROR;
  }
  if (huart->gState != HAL_UART_STATE_READY) {
    return HAL_BUSY;
  }
  if (pData == nullptr || Size == 0) {
    return HAL_ERROR;
  }
  huart->ErrorCode = HAL_UART_ERROR_NONE;
  // Held for the whole call. Handlers can run while it waits, and a transmit started from one gets
  // HAL_BUSY instead of mixing its bytes into this message.
  huart->gState = HAL_UART_STATE_BUSY_TX;
  Usart &port = usart_of(huart->Instance);
  host::HostBoard &b = host::board();
  const uint32_t start = HAL_GetTick();
  const auto wait_for = [&](std::uint32_t flag) {
    while ((port.read_sr() & flag) == 0) {
      // The limit covers the whole message, since start is taken once. The comparison is strict,
      // so a Timeout of 0 still waits until the tick changes.
      if (Timeout != HAL_MAX_DELAY && (HAL_GetTick() - start) > Timeout) {
        return false;
      }
      b.wait_event();
    }
    return true;
  };
  for (uint16_t n = 0; n < Size; ++n) {
    if (!wait_for(Usart::kTxe)) {
      // The port is ready for another transmit after a timeout, though bytes already written to it
      // may still be going out.
      huart->gState = HAL_UART_STATE_READY;
      return HAL_TIMEOUT;
    }
    port.write_dr(pData[n]);
  }
  // After the last byte TXE shows only that the data register is empty. TC shows that the shift
  // register has finished too, so HAL_OK means the message has left.
  if (!wait_for(Usart::kTc)) {
    huart->gState = HAL_UART_STATE_READY;
    return HAL_TIMEOUT;
  }
  huart->gState = HAL_UART_STATE_READY;
  return HAL_OK;
}

HAL_StatusTypeDef HAL_UART_Transmit_DMA(UART_HandleTypeDef *huart, const uint8_t *pData, uint16_t Size) {
  if (huart == nullptr || huart->Instance == nullptr) {
    return HAL_ERROR;
  }
  if (huart->gState != HAL_UART_STATE_READY) {
    return HAL_BUSY;
  }
  if (pData == nullptr || Size == 0 || huart->hdmatx == nullptr) {
    return HAL_ERROR;
  }
  huart->ErrorCode = HAL_UART_ERROR_NONE;
  huart->gState = HAL_UART_STATE_BUSY_TX;
  DMA_HandleTypeDef *const hdma = huart->hdmatx;
  hdma->XferCpltCallback = uart_dma_tx_complete;
  // start_dma is not given HTIE for this transfer, so there is no half event to handle. Setting
  // null also removes a callback left from earlier use of the handle.
  hdma->XferHalfCpltCallback = nullptr;
  hdma->XferErrorCallback = uart_dma_error;
  Usart &port = usart_of(huart->Instance);
  start_dma(hdma, usart_dr_address(huart->Instance), address_of(pData), Size, DmaChannel::kTcie | DmaChannel::kTeie);
  // A TC left from an earlier transmission would end this one too soon, once uart_dma_tx_complete
  // enables TCIE. It is cleared before DMAT lets the first byte through.
  port.write_sr(~Usart::kTc);
  port.write_cr3(port.cr3() | Usart::kDmat);
  return HAL_OK;
}

HAL_StatusTypeDef HAL_UART_Receive_DMA(UART_HandleTypeDef *huart, uint8_t *pData, uint16_t Size) {
  if (huart == nullptr || huart->Instance == nullptr) {
    return HAL_ERROR;
  }
  // Reception has a state of its own, so it can start while a transmit is in progress.
  if (huart->RxState != HAL_UART_STATE_READY) {
    return HAL_BUSY;
  }
  if (pData == nullptr || Size == 0 || huart->hdmarx == nullptr) {
    return HAL_ERROR;
  }
  // ErrorCode serves both directions, so starting a reception also clears what a transmit has
  // noted.
  huart->ErrorCode = HAL_UART_ERROR_NONE;
  huart->RxState = HAL_UART_STATE_BUSY_RX;
  DMA_HandleTypeDef *const hdma = huart->hdmarx;
  hdma->XferCpltCallback = uart_dma_rx_complete;
  hdma->XferHalfCpltCallback = nullptr;
  hdma->XferErrorCallback = uart_dma_error;
  Usart &port = usart_of(huart->Instance);
  start_dma(hdma, usart_dr_address(huart->Instance), address_of(pData), Size, DmaChannel::kTcie | DmaChannel::kTeie);
  // A byte already waiting (and an overrun) goes: SR read, then DR read.
  (void)port.read_sr();
  (void)port.read_dr();
  // RXNEIE stays off: the bytes go by DMA and only errors interrupt.
  port.write_cr1(port.cr1() | Usart::kPeie);
  // DMAR comes after the discarding read above; set earlier, it could let the stale byte become
  // the first one in the buffer.
  port.write_cr3(port.cr3() | Usart::kEie | Usart::kDmar);
  return HAL_OK;
}

void HAL_UART_IRQHandler(UART_HandleTypeDef *huart) {
  if (huart == nullptr || huart->Instance == nullptr) {
    return;
  }
  Usart &port = usart_of(huart->Instance);
  // One sample for all tests below, and the first half of the sequence that clears the error
  // flags; the DR read completes it.
  const std::uint32_t sr = port.read_sr();
  const std::uint32_t cr1 = port.cr1();
  const std::uint32_t cr3 = port.cr3();
  const std::uint32_t errors = sr & (Usart::kPe | Usart::kFe | Usart::kNe | Usart::kOre);

  // An error counts only while an interrupt that reports it is enabled, so a flag raised with
  // reception closed does not end up in ErrorCode.
  if (errors != 0 && ((cr3 & Usart::kEie) != 0 || (cr1 & (Usart::kRxneie | Usart::kPeie)) != 0)) {
    if ((sr & Usart::kPe) != 0 && (cr1 & Usart::kPeie) != 0) {
      set_bits(huart->ErrorCode, HAL_UART_ERROR_PE);
    }
    if ((sr & Usart::kFe) != 0 && (cr3 & Usart::kEie) != 0) {
      set_bits(huart->ErrorCode, HAL_UART_ERROR_FE);
    }
    if ((sr & Usart::kNe) != 0 && (cr3 & Usart::kEie) != 0) {
      set_bits(huart->ErrorCode, HAL_UART_ERROR_NE);
    }
    // An overrun is reported under either enable, unlike framing and noise errors, which need EIE.
    if ((sr & Usart::kOre) != 0 && ((cr1 & Usart::kRxneie) != 0 || (cr3 & Usart::kEie) != 0)) {
      set_bits(huart->ErrorCode, HAL_UART_ERROR_ORE);
    }
    (void)port.read_dr();  // after the SR read: clears the error flags
    if (huart->ErrorCode != HAL_UART_ERROR_NONE) {
      // A reception by DMA ends on the error: receiver idle, channel stopped.
      const bool dma_rx = (cr3 & Usart::kDmar) != 0;
      end_rx(huart);
      // The channel is stopped before the callback, so the application may start a new reception
      // from there. end_rx alone would leave it enabled.
      if (dma_rx) {
        stop_dma(huart->hdmarx);
      }
      HAL_UART_ErrorCallback(huart);
    }
    // A transmission that ended at the same moment is not lost: reading DR does not clear TC, so
    // with TCIE on it brings another entry.
    return;
  }
  if ((sr & Usart::kTc) != 0 && (cr1 & Usart::kTcie) != 0) {
    // TC stays set after the transmission, so TCIE must go off or the interrupt would return at
    // once.
    port.write_cr1(port.cr1() & ~Usart::kTcie);
    // Ready before the callback, so that the callback can start the next transmission.
    huart->gState = HAL_UART_STATE_READY;
    HAL_UART_TxCpltCallback(huart);
  }
}

}  // extern "C"
