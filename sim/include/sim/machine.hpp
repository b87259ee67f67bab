// The board's hardware: the scheduler, the clock tree, the interrupt
// controller and every register block of the STM32F103 that the firmware
// uses, on one bus at their chip addresses, wired as on the board (DMA1
// request map: ADC1 on channel 1, USART1 TX/RX on 4/5, USART2 RX/TX on 6/7).
// It knows nothing of the firmware or of the platform API: a core (native or
// emulated) reaches the registers through bus(), outside devices drive the
// lines and the analog input. The board supplies the memory behind the bus.
#ifndef BENCH_SIM_MACHINE_HPP
#define BENCH_SIM_MACHINE_HPP

#include <array>
#include <cstdint>
#include <vector>

#include "sim/adc.hpp"
#include "sim/board.hpp"
#include "sim/bus.hpp"
#include "sim/chip_rules.hpp"
#include "sim/dma.hpp"
#include "sim/gpio.hpp"
#include "sim/nvic.hpp"
#include "sim/rcc.hpp"
#include "sim/scheduler.hpp"
#include "sim/system_blocks.hpp"
#include "sim/system_control.hpp"
#include "sim/timers.hpp"
#include "sim/usart.hpp"

namespace sim {

// Device lines (IRQ numbers) of the units modelled here.
inline constexpr int kIrqDma1Channel1 = 11;  // channels 1..7: 11..17
inline constexpr int kIrqAdc1_2 = 18;
inline constexpr int kIrqUsart1 = 37;
inline constexpr int kIrqUsart2 = 38;
inline constexpr int kIrqAdc3 = 47;
inline constexpr int kIrqUart4 = 52;
inline constexpr int kIrqTim6 = 54;

// Chip addresses of the blocks.
namespace address {
inline constexpr std::uint32_t kTim6 = 0x4000'1000U;
inline constexpr std::uint32_t kUsart2 = 0x4000'4400U;
inline constexpr std::uint32_t kUart4 = 0x4000'4C00U;
inline constexpr std::uint32_t kPwr = 0x4000'7000U;
inline constexpr std::uint32_t kAfio = 0x4001'0000U;
inline constexpr std::uint32_t kGpioA = 0x4001'0800U;  // B, C, D follow 0x400 apart
inline constexpr std::uint32_t kAdc1 = 0x4001'2400U;
inline constexpr std::uint32_t kAdc2 = 0x4001'2800U;
inline constexpr std::uint32_t kUsart1 = 0x4001'3800U;
inline constexpr std::uint32_t kAdc3 = 0x4001'3C00U;
inline constexpr std::uint32_t kDma1 = 0x4002'0000U;
inline constexpr std::uint32_t kRcc = 0x4002'1000U;
inline constexpr std::uint32_t kFlash = 0x4002'2000U;
inline constexpr std::uint32_t kSysTick = 0xE000'E010U;
inline constexpr std::uint32_t kNvic = 0xE000'E100U;
inline constexpr std::uint32_t kScb = 0xE000'ED00U;
}  // namespace address

// Where a machine reports what happens on its lines and pins.
class MachineEvents {
 public:
  virtual ~MachineEvents() = default;
  virtual void on_line_byte(const LineByte &byte) = 0;
  virtual void on_pin_change(const PinChange &change) = 0;
  virtual void on_line_error(const LineError &error) = 0;
};

class Machine final : private UsartListener, private GpioListener {
 public:
  Machine();
  Machine(const Machine &) = delete;
  Machine &operator=(const Machine &) = delete;
  Machine(Machine &&) = delete;
  Machine &operator=(Machine &&) = delete;
  ~Machine() override = default;

  [[nodiscard]] Cycles now() const { return scheduler.now(); }

  void set_events(MachineEvents *events) { events_ = events; }

  Bus &bus() { return bus_; }
  [[nodiscard]] const Bus &bus() const { return bus_; }

  // The USART behind a line of the board (console: USART1, module: USART2).
  Usart &usart(Line line) { return line == Line::console ? usart1 : usart2; }
  [[nodiscard]] const Usart &usart(Line line) const { return line == Line::console ? usart1 : usart2; }
  // Channel n of DMA1, n = 1..7.
  DmaChannel &dma1(int n) { return dma1_.at(static_cast<std::size_t>(n - 1)); }
  [[nodiscard]] const DmaChannel &dma1(int n) const { return dma1_.at(static_cast<std::size_t>(n - 1)); }
  // Port 'A'..'D'.
  GpioPort &gpio(char port) { return gpio_.at(static_cast<std::size_t>(port - 'A')); }
  [[nodiscard]] const GpioPort &gpio(char port) const { return gpio_.at(static_cast<std::size_t>(port - 'A')); }

  // The core's clock: board cycles per cycle of HCLK (8 on the 8 MHz HSI, 1
  // at 64 MHz).
  [[nodiscard]] Cycles core_cycle() const { return rcc.core_cycle(); }

  // The first kPinHistoryKept changes of an output pin, for tests that look
  // back at the start; the rest only go to the observers, so a board left
  // running does not grow. pin_changes() counts them all.
  static constexpr std::size_t kPinHistoryKept = 4096;
  [[nodiscard]] const std::vector<PinChange> &pin_history() const { return pin_history_; }
  [[nodiscard]] std::uint64_t pin_changes() const { return pin_changes_; }

  // Declared in this order: the models' tie order at equal deadlines.
  Scheduler scheduler;
  // The chip's rules, held by RCC, the flash interface and the converters; a
  // board decides what a break does (on_break).
  ChipRules rules{scheduler};
  Rcc rcc;
  InterruptController nvic;
  SystemControlBlock scb;
  SysTickTimer systick;
  BasicTimer tim6;
  Adc adc1;
  Adc adc2;
  Adc adc3;
  Usart usart1;
  Usart usart2;
  Usart uart4;
  FlashInterface flash;
  Afio afio;
  Pwr pwr;

 private:
  void on_usart_tx(const Usart &usart, std::uint8_t byte, Cycles t) override;
  void on_usart_rx(const Usart &usart, std::uint8_t byte, Cycles t) override;
  void on_usart_rx_error(const Usart &usart, RxError error, Cycles t) override;
  void on_pin_change(const GpioPort &port, std::uint8_t pin, bool level) override;

  std::array<DmaChannel, 7> dma1_;
  DmaController dma1_registers_;
  std::array<GpioPort, 4> gpio_;
  SystemControlSpace system_control_;
  Bus bus_;
  std::vector<PinChange> pin_history_;
  std::uint64_t pin_changes_ = 0;
  MachineEvents *events_ = nullptr;
};

}  // namespace sim

#endif  // BENCH_SIM_MACHINE_HPP
