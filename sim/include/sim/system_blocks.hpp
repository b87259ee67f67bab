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
#include "sim/registers.hpp"

namespace sim {

class FlashInterface final : public RegisterBlock {
 public:
  static constexpr std::uint32_t kAcr = 0x00;
  FlashInterface() { kRegisters.reset(*this); }
  std::uint32_t read(std::uint32_t offset) override { return peek(offset); }
  [[nodiscard]] std::uint32_t peek(std::uint32_t offset) const override {
    return registers::peek<kRegisters>(*this, offset);
  }
  void write(std::uint32_t offset, std::uint32_t value) override { registers::write<kRegisters>(*this, offset, value); }
  // The rules this block tells of ACR writes (none: no rules).
  void check_with(ChipRules *rules) { rules_ = rules; }
  [[nodiscard]] bool pollable(std::uint32_t) const override { return true; }
  [[nodiscard]] std::uint32_t latency() const { return acr_ & 0x7U; }

 private:
  static constexpr std::uint32_t kPrftbe = 1U << 4;
  static constexpr std::uint32_t kPrftbs = 1U << 5;
  static const RegisterMap<FlashInterface, 1> kRegisters;
  // PRFTBS follows PRFTBE at once.
  void acr_written(std::uint32_t old, std::uint32_t) {
    acr_ = (acr_ & ~kPrftbs) | ((acr_ & kPrftbe) != 0 ? kPrftbs : 0U);
    if (rules_ != nullptr) {
      rules_->acr_written(old, acr_);
    }
  }
  std::uint32_t acr_ = 0;
  ChipRules *rules_ = nullptr;
};

// LATENCY, HLFCYA and PRFTBE are written; the prefetch buffer is on at reset.
inline constexpr RegisterMap<FlashInterface, 1> FlashInterface::kRegisters{std::array<Register<FlashInterface>, 1>{{
    {.offset = kAcr, .word = &FlashInterface::acr_, .reset = kPrftbe | kPrftbs, .rw = 0x1FU,
     .on_write = &FlashInterface::acr_written},
}}};

class Afio final : public RegisterBlock {
 public:
  static constexpr std::uint32_t kEvcr = 0x00;
  static constexpr std::uint32_t kMapr = 0x04;
  static constexpr std::uint32_t kExticr1 = 0x08;  // EXTICR1..4: 0x08..0x14
  static constexpr std::uint32_t kMapr2 = 0x1C;
  static constexpr std::uint32_t kSwjCfg = 0x7U << 24;

  std::uint32_t read(std::uint32_t offset) override { return registers::read<kRegisters>(*this, offset); }
  [[nodiscard]] std::uint32_t peek(std::uint32_t offset) const override {
    return registers::peek<kRegisters>(*this, offset);
  }
  void write(std::uint32_t offset, std::uint32_t value) override { registers::write<kRegisters>(*this, offset, value); }
  [[nodiscard]] bool pollable(std::uint32_t) const override { return true; }
  // The last SWJ_CFG written (0 at reset: full SWJ).
  [[nodiscard]] std::uint32_t swj_cfg() const { return (mapr_ & kSwjCfg) >> 24; }

 private:
  static const RegisterMap<Afio, 7> kRegisters;
  std::uint32_t evcr_ = 0;
  std::uint32_t mapr_ = 0;
  std::uint32_t exticr1_ = 0;
  std::uint32_t exticr2_ = 0;
  std::uint32_t exticr3_ = 0;
  std::uint32_t exticr4_ = 0;
  std::uint32_t mapr2_ = 0;
};

// All 0 at reset. MAPR's SWJ_CFG is write only; MAPR2 is kept whole.
inline constexpr RegisterMap<Afio, 7> Afio::kRegisters{std::array<Register<Afio>, 7>{{
    {.offset = kEvcr, .word = &Afio::evcr_, .rw = 0xFFU},
    {.offset = kMapr, .word = &Afio::mapr_, .rw = 0x071F'FFFFU, .wo = kSwjCfg},
    {.offset = kExticr1, .word = &Afio::exticr1_, .rw = 0xFFFFU},
    {.offset = kExticr1 + 4, .word = &Afio::exticr2_, .rw = 0xFFFFU},
    {.offset = kExticr1 + 8, .word = &Afio::exticr3_, .rw = 0xFFFFU},
    {.offset = kExticr1 + 12, .word = &Afio::exticr4_, .rw = 0xFFFFU},
    {.offset = kMapr2, .word = &Afio::mapr2_, .rw = 0xFFFF'FFFFU},
}}};

class Pwr final : public RegisterBlock {
 public:
  static constexpr std::uint32_t kCr = 0x00;
  static constexpr std::uint32_t kCsr = 0x04;
  std::uint32_t read(std::uint32_t offset) override { return peek(offset); }
  [[nodiscard]] std::uint32_t peek(std::uint32_t offset) const override {
    return registers::peek<kRegisters>(*this, offset);
  }
  void write(std::uint32_t offset, std::uint32_t value) override { registers::write<kRegisters>(*this, offset, value); }
  [[nodiscard]] bool pollable(std::uint32_t offset) const override { return registers::pollable<kRegisters>(offset); }

 private:
  static const RegisterMap<Pwr, 2> kRegisters;
  std::uint32_t cr_ = 0;
  std::uint32_t csr_ = 0;
};

// CR's 9 bits are kept; of CSR only EWUP is written (the flags never rise).
inline constexpr RegisterMap<Pwr, 2> Pwr::kRegisters{std::array<Register<Pwr>, 2>{{
    {.offset = kCr, .word = &Pwr::cr_, .rw = 0x1FFU},
    {.offset = kCsr, .word = &Pwr::csr_, .rw = 1U << 8},
}}};

}  // namespace sim

#endif  // BENCH_SIM_SYSTEM_BLOCKS_HPP
