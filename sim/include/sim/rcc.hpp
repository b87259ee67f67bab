// Reset and clock control of the STM32F103 (RCC), with the clock tree that
// the other models take their rates from.
//
// Supported: CR with HSION/HSIRDY, HSEON/HSERDY, PLLON/PLLRDY (each ready flag
// follows its enable after the oscillator's start-up time below, and drops at
// once when it is switched off), HSITRIM; CFGR with SW and SWS (SWS follows
// SW at once when the chosen source is ready, and stays otherwise), HPRE,
// PPRE1, PPRE2, ADCPRE, PLLSRC, PLLXTPRE, PLLMUL, USBPRE, MCO; CIR's clear
// bits (write 1, read 0); the enable registers AHBENR, APB2ENR and APB1ENR,
// which gate the units on the bus; CSR's reset flags and LSI. Reset values as
// after power-on.
// The board has no crystal: HSEON never brings HSERDY. Not modelled: the
// ready interrupts, the clock security system, the unit resets of APB1RSTR
// and APB2RSTR (kept only), the backup domain (BDCR kept only), MCO output.
// A unit takes a new clock rate at its next character, conversion or period.
#ifndef BENCH_SIM_RCC_HPP
#define BENCH_SIM_RCC_HPP

#include <cstdint>

#include "sim/bus.hpp"
#include "sim/chip_rules.hpp"
#include "sim/registers.hpp"
#include "sim/scheduler.hpp"

namespace sim {

class Rcc final : public Model, public RegisterBlock {
 public:
  // Register offsets.
  static constexpr std::uint32_t kCr = 0x00;
  static constexpr std::uint32_t kCfgr = 0x04;
  static constexpr std::uint32_t kCir = 0x08;
  static constexpr std::uint32_t kApb2rstr = 0x0C;
  static constexpr std::uint32_t kApb1rstr = 0x10;
  static constexpr std::uint32_t kAhbenr = 0x14;
  static constexpr std::uint32_t kApb2enr = 0x18;
  static constexpr std::uint32_t kApb1enr = 0x1C;
  static constexpr std::uint32_t kBdcr = 0x20;
  static constexpr std::uint32_t kCsr = 0x24;

  // Oscillator rates and start-up times (datasheet: tsu(HSI) 1 to 2 us,
  // tLOCK of the PLL at most 200 us, tsu(LSI) about 85 us).
  static constexpr std::uint32_t kHsiHz = 8'000'000;
  static constexpr Cycles kHsiStartup = 128;       // 2 us
  static constexpr Cycles kPllLock = 12'800;       // 200 us
  static constexpr Cycles kLsiStartup = 5'440;     // 85 us

  explicit Rcc(Scheduler &scheduler);

  // RegisterBlock: the rows of kRegisters (rcc.cpp). No read has a side
  // effect, and every flag changes at an oscillator's event: all pollable.
  std::uint32_t read(std::uint32_t offset) override { return peek(offset); }
  [[nodiscard]] std::uint32_t peek(std::uint32_t offset) const override;
  void write(std::uint32_t offset, std::uint32_t value) override;
  [[nodiscard]] bool pollable(std::uint32_t) const override { return true; }

  // The gate of a unit: its bit in AHBENR, APB2ENR or APB1ENR.
  [[nodiscard]] ClockGate ahb_gate(unsigned bit) const { return ClockGate{&ahbenr_, 1U << bit}; }
  [[nodiscard]] ClockGate apb2_gate(unsigned bit) const { return ClockGate{&apb2enr_, 1U << bit}; }
  [[nodiscard]] ClockGate apb1_gate(unsigned bit) const { return ClockGate{&apb1enr_, 1U << bit}; }

  // The clock rules this model tells of CR and CFGR writes and of a switch
  // taking effect (none: no rules).
  void check_with(ChipRules *rules) { rules_ = rules; }

  // The clock tree in force, in Hz.
  [[nodiscard]] std::uint32_t sysclk_hz() const;
  // The PLL's output while PLLON is set, selected or not (0 when off).
  [[nodiscard]] std::uint32_t pll_hz() const;
  [[nodiscard]] std::uint32_t hclk_hz() const;
  [[nodiscard]] std::uint32_t pclk1_hz() const;
  [[nodiscard]] std::uint32_t pclk2_hz() const;
  // Timers on APB1 run at twice PCLK1 when APB1 is divided.
  [[nodiscard]] std::uint32_t tim_apb1_hz() const;
  [[nodiscard]] std::uint32_t adcclk_hz() const;
  // Board cycles per HCLK cycle, kept up to date: the core's clock, asked at
  // every access of the host board.
  [[nodiscard]] Cycles core_cycle() const { return core_cycle_; }

 private:
  static const RegisterMap<Rcc, 10> kRegisters;
  void cr_written(std::uint32_t old, std::uint32_t written);
  void cfgr_written(std::uint32_t old, std::uint32_t written);
  void csr_written(std::uint32_t old, std::uint32_t written);

  void on_deadline(Cycles now) override;
  void reschedule();
  void follow_switch();
  void update_core_cycle();
  [[nodiscard]] std::uint32_t pll_output_hz() const;

  // The register words, at their reset values from kRegisters.
  std::uint32_t cr_ = 0;
  std::uint32_t cfgr_ = 0;
  std::uint32_t cir_ = 0;
  std::uint32_t apb2rstr_ = 0;
  std::uint32_t apb1rstr_ = 0;
  std::uint32_t ahbenr_ = 0;
  std::uint32_t apb2enr_ = 0;
  std::uint32_t apb1enr_ = 0;
  std::uint32_t bdcr_ = 0;
  std::uint32_t csr_ = 0;
  // Board time at which each oscillator becomes ready (kNever: not coming).
  Cycles hsi_ready_at_ = kNever;
  Cycles pll_ready_at_ = kNever;
  Cycles lsi_ready_at_ = kNever;
  Cycles core_cycle_ = 8;
  ChipRules *rules_ = nullptr;
};

// Board cycles (of the 64 MHz board clock) that `counts` periods of a clock of
// `hz` last, rounded to the nearest cycle.
constexpr Cycles board_cycles(std::uint64_t counts, std::uint32_t hz) {
  return hz == 0 ? kNever : (counts * 64'000'000ULL + hz / 2) / hz;
}
// The same as a model's step: at least one cycle, also for a clock that is
// stopped (0 Hz) or faster than the board clock resolves.
constexpr Cycles step_cycles(std::uint64_t counts, std::uint32_t hz) {
  const Cycles cycles = board_cycles(counts, hz);
  return cycles == 0 || cycles == kNever ? 1 : cycles;
}

}  // namespace sim

#endif  // BENCH_SIM_RCC_HPP
