// The small system units of the STM32F103 that hold settings only: the flash
// interface (FLASH_ACR), AFIO (EVCR, MAPR with SWJ_CFG) and PWR (CR, CSR).
//
// FLASH: ACR's LATENCY, HLFCYA and PRFTBE, with PRFTBS following PRFTBE at
// once. Programming and option bytes (KEYR, SR, CR, AR, OBR, WRPR) are not
// modelled: they read 0 and ignore writes. Wait states cost no board time
// here (the emulated core charges them); the chip's rules on ACR are held by
// ChipRules.
// AFIO: EVCR, the remap fields of MAPR, EXTICR1..4 and MAPR2 are kept, with
// no effect on pins (no pin of this board is remapped). SWJ_CFG is write-only:
// it reads 0, and peek shows what was written. Its effect (the debug pins
// freed) is not modelled.
// PWR: CR and CSR are kept; no low-power mode, voltage detector or backup
// domain access is modelled.
#ifndef BENCH_SIM_SYSTEM_BLOCKS_HPP
#define BENCH_SIM_SYSTEM_BLOCKS_HPP

#include <array>
#include <cstdint>

#include "sim/bus.hpp"
#include "sim/chip_rules.hpp"

namespace sim {

class FlashInterface final : public RegisterBlock {
 public:
  static constexpr std::uint32_t kAcr = 0x00;
  std::uint32_t read(std::uint32_t offset) override { return peek(offset); }
  [[nodiscard]] std::uint32_t peek(std::uint32_t offset) const override { return offset == kAcr ? acr_ : 0; }
  void write(std::uint32_t offset, std::uint32_t value) override {
    if (offset == kAcr) {
      const std::uint32_t old = acr_;
      const std::uint32_t settable = value & 0x1FU;  // LATENCY, HLFCYA, PRFTBE
      acr_ = settable | ((settable & kPrftbe) != 0 ? kPrftbs : 0U);
      if (rules_ != nullptr) {
        rules_->acr_written(old, acr_);
      }
    }
  }
  // The rules this block tells of ACR writes (none: no rules).
  void check_with(ChipRules *rules) { rules_ = rules; }
  [[nodiscard]] bool pollable(std::uint32_t) const override { return true; }
  [[nodiscard]] std::uint32_t latency() const { return acr_ & 0x7U; }

 private:
  static constexpr std::uint32_t kPrftbe = 1U << 4;
  static constexpr std::uint32_t kPrftbs = 1U << 5;
  std::uint32_t acr_ = kPrftbe | kPrftbs;
  ChipRules *rules_ = nullptr;
};

class Afio final : public RegisterBlock {
 public:
  static constexpr std::uint32_t kEvcr = 0x00;
  static constexpr std::uint32_t kMapr = 0x04;
  static constexpr std::uint32_t kMapr2 = 0x1C;
  static constexpr std::uint32_t kSwjCfg = 0x7U << 24;

  std::uint32_t read(std::uint32_t offset) override { return offset == kMapr ? mapr_ & ~kSwjCfg : peek(offset); }
  [[nodiscard]] std::uint32_t peek(std::uint32_t offset) const override {
    if (offset == kMapr) {
      return mapr_;
    }
    return offset <= kMapr2 ? regs_.at(offset / 4) : 0U;
  }
  void write(std::uint32_t offset, std::uint32_t value) override {
    if (offset == kMapr) {
      mapr_ = value & 0x071F'FFFFU;
    } else if (offset <= kMapr2) {
      regs_.at(offset / 4) = value;
    }
  }
  [[nodiscard]] bool pollable(std::uint32_t) const override { return true; }
  // The last SWJ_CFG written (0 at reset: full SWJ).
  [[nodiscard]] std::uint32_t swj_cfg() const { return (mapr_ & kSwjCfg) >> 24; }

 private:
  std::uint32_t mapr_ = 0;
  std::array<std::uint32_t, 8> regs_{};
};

class Pwr final : public RegisterBlock {
 public:
  std::uint32_t read(std::uint32_t offset) override { return peek(offset); }
  [[nodiscard]] std::uint32_t peek(std::uint32_t offset) const override {
    return offset == 0 ? cr_ : offset == 4 ? csr_ : 0U;
  }
  void write(std::uint32_t offset, std::uint32_t value) override {
    if (offset == 0) {
      cr_ = value & 0x1FFU;
    } else if (offset == 4) {
      csr_ = value & (1U << 8);  // EWUP
    }
  }

 private:
  std::uint32_t cr_ = 0;
  std::uint32_t csr_ = 0;
};

}  // namespace sim

#endif  // BENCH_SIM_SYSTEM_BLOCKS_HPP
