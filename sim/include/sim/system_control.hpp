// The Cortex-M3's system control space at 0xE000E000: SysTick, the NVIC's
// register file and the system control block (SCB), as one bus block.
//
// SCB, supported: CPUID (r1p1, as on the STM32F103), ICSR (VECTACTIVE 8:0,
// RETTOBASE, VECTPENDING 20:12, ISRPENDING, PENDSTSET/PENDSTCLR for SysTick,
// PENDSVSET/PENDSVCLR kept for a core that takes PendSV), VTOR (TBLOFF
// bits 29:9, as this part's programming manual gives it: 512-byte steps),
// AIRCR (writes need the key 0x05FA; PRIGROUP feeds the NVIC; reads show
// VECTKEYSTAT 0xFA05; SYSRESETREQ is latched for the board to act on), SCR, CCR (reset 0 on r1p1: STKALIGN off), SHPR1-3 (SysTick's priority
// goes to the NVIC), SHCSR, and the fault status registers CFSR (write 1 to
// clear), HFSR (write 1 to clear), MMFAR, BFAR, which a core that raises
// faults sets through raise_fault().
// Not modelled: the debug registers (DHCSR and the like), ACTLR, CPACR.
#ifndef BENCH_SIM_SYSTEM_CONTROL_HPP
#define BENCH_SIM_SYSTEM_CONTROL_HPP

#include <array>
#include <cstdint>

#include "sim/bus.hpp"
#include "sim/nvic.hpp"
#include "sim/registers.hpp"
#include "sim/timers.hpp"

namespace sim {

class SystemControlBlock {
 public:
  // Offsets within the system control space.
  static constexpr std::uint32_t kCpuid = 0xD00;
  static constexpr std::uint32_t kIcsr = 0xD04;
  static constexpr std::uint32_t kVtor = 0xD08;
  static constexpr std::uint32_t kAircr = 0xD0C;
  static constexpr std::uint32_t kScr = 0xD10;
  static constexpr std::uint32_t kCcr = 0xD14;
  static constexpr std::uint32_t kShpr1 = 0xD18;
  static constexpr std::uint32_t kShpr3 = 0xD20;
  static constexpr std::uint32_t kShcsr = 0xD24;
  static constexpr std::uint32_t kCfsr = 0xD28;
  static constexpr std::uint32_t kHfsr = 0xD2C;
  static constexpr std::uint32_t kMmfar = 0xD34;
  static constexpr std::uint32_t kBfar = 0xD38;
  static constexpr std::uint32_t kCpuidValue = 0x411F'C231U;  // ARM Cortex-M3 r1p1
  static constexpr std::uint32_t kStkalign = 1U << 9;

  explicit SystemControlBlock(InterruptController &nvic);

  // The rows of kRegisters (system_control.cpp); no read has a side effect.
  [[nodiscard]] std::uint32_t peek(std::uint32_t offset) const;
  void write(std::uint32_t offset, std::uint32_t value);

  [[nodiscard]] std::uint32_t vtor() const { return vtor_; }
  [[nodiscard]] unsigned prigroup() const { return (aircr_ >> 8) & 7U; }
  [[nodiscard]] std::uint32_t ccr() const { return ccr_; }
  [[nodiscard]] bool reset_requested() const { return reset_requested_; }
  // The priority byte of system exception 4..15.
  [[nodiscard]] std::uint8_t system_priority(int exception) const {
    const auto n = static_cast<unsigned>(exception - 4);
    const std::uint32_t word = n < 4 ? shpr1_ : n < 8 ? shpr2_ : shpr3_;
    return static_cast<std::uint8_t>(word >> (8 * (n % 4)));
  }
  [[nodiscard]] bool pendsv_pending() const { return pendsv_; }
  void clear_pendsv() { pendsv_ = false; }
  // A core reports a fault: the status bits to set in CFSR/HFSR and, where
  // the bits say so, the faulting address.
  void raise_fault(std::uint32_t cfsr, std::uint32_t hfsr, std::uint32_t bfar, std::uint32_t mmfar);

 private:
  static const RegisterMap<SystemControlBlock, 14> kRegisters;
  [[nodiscard]] std::uint32_t icsr() const;
  void icsr_written(std::uint32_t old, std::uint32_t written);
  [[nodiscard]] std::uint32_t aircr() const;
  void aircr_written(std::uint32_t old, std::uint32_t written);
  void shpr3_written(std::uint32_t old, std::uint32_t written);

  InterruptController &nvic_;
  // The register words, at their reset values from kRegisters.
  std::uint32_t cpuid_ = 0;
  std::uint32_t vtor_ = 0;
  std::uint32_t aircr_ = 0;  // PRIGROUP only
  std::uint32_t scr_ = 0;
  std::uint32_t ccr_ = 0;
  std::uint32_t shcsr_ = 0;
  std::uint32_t cfsr_ = 0;
  std::uint32_t hfsr_ = 0;
  std::uint32_t mmfar_ = 0;
  std::uint32_t bfar_ = 0;
  // SHPR1..3: the priority bytes of exceptions 4..15.
  std::uint32_t shpr1_ = 0;
  std::uint32_t shpr2_ = 0;
  std::uint32_t shpr3_ = 0;
  bool pendsv_ = false;
  bool reset_requested_ = false;
};

class SystemControlSpace final : public RegisterBlock {
 public:
  static constexpr std::uint32_t kSysTick = 0x010;
  static constexpr std::uint32_t kSysTickEnd = 0x020;

  SystemControlSpace(SysTickTimer &systick, InterruptController &nvic, SystemControlBlock &scb)
      : systick_(systick), nvic_(nvic), scb_(scb) {}

  std::uint32_t read(std::uint32_t offset) override {
    if (offset >= kSysTick && offset < kSysTickEnd) {
      return systick_.read(offset - kSysTick);
    }
    return peek(offset);
  }
  [[nodiscard]] std::uint32_t peek(std::uint32_t offset) const override {
    if (offset >= kSysTick && offset < kSysTickEnd) {
      return systick_.peek(offset - kSysTick);
    }
    if (offset >= InterruptController::kIser && offset < InterruptController::kIprEnd) {
      return nvic_.peek(offset);
    }
    return scb_.peek(offset);
  }
  // SysTick's own table says which of its words may be polled.
  [[nodiscard]] bool pollable(std::uint32_t offset) const override {
    return !(offset >= kSysTick && offset < kSysTickEnd) || systick_.pollable(offset - kSysTick);
  }
  void write(std::uint32_t offset, std::uint32_t value) override {
    if (offset >= kSysTick && offset < kSysTickEnd) {
      systick_.write(offset - kSysTick, value);
    } else if ((offset >= InterruptController::kIser && offset < InterruptController::kIprEnd) ||
               offset == InterruptController::kStir) {
      nvic_.write(offset, value);
    } else {
      scb_.write(offset, value);
    }
  }

 private:
  SysTickTimer &systick_;
  InterruptController &nvic_;
  SystemControlBlock &scb_;
};

}  // namespace sim

#endif  // BENCH_SIM_SYSTEM_CONTROL_HPP
