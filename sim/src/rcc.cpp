/*
 * Models the clock control registers and derives the bus frequencies from them. Write hooks start
 * or cancel start-up deadlines, and on_deadline() raises the ready flags when these pass.
 * follow_switch() copies the requested source into the switch status once that source is ready,
 * and the core and bus clocks follow the status, not the request. If a rules object is attached,
 * it is told of clock changes after the registers have settled.
 */
#include "sim/rcc.hpp"

#include <algorithm>

namespace sim {

namespace {

// CR.
constexpr std::uint32_t kHsion = 1U << 0;
constexpr std::uint32_t kHsirdy = 1U << 1;
constexpr std::uint32_t kHsitrim = 0x1FU << 3;
constexpr std::uint32_t kHseon = 1U << 16;
constexpr std::uint32_t kHserdy = 1U << 17;
constexpr std::uint32_t kHsebyp = 1U << 18;
constexpr std::uint32_t kCsson = 1U << 19;
constexpr std::uint32_t kPllon = 1U << 24;
constexpr std::uint32_t kPllrdy = 1U << 25;
// The ready flags are left out, so firmware cannot set them; they belong to the model.
constexpr std::uint32_t kCrWritable = kHsion | kHsitrim | kHseon | kHsebyp | kCsson | kPllon;
// This part's factory calibration; any value reads back here.
constexpr std::uint32_t kFactoryHsical = 0x60U << 8;

// CFGR.
constexpr std::uint32_t kSw = 0x3U;
constexpr std::uint32_t kSws = 0x3U << 2;
constexpr unsigned kSwsShift = 2;
constexpr std::uint32_t kCfgrWritable = 0x07FF'FFF3U & ~kSws;  // MCO[26:24] down to HPRE, and SW
constexpr std::uint32_t kSwHsi = 0;
constexpr std::uint32_t kSwHse = 1;
constexpr std::uint32_t kSwPll = 2;

// CSR.
constexpr std::uint32_t kLsion = 1U << 0;
constexpr std::uint32_t kLsirdy = 1U << 1;
constexpr std::uint32_t kRmvf = 1U << 24;
constexpr std::uint32_t kResetFlags = 0xFCU << 24;

// CIR: only the interrupt enables are kept; flags never rise here.
constexpr std::uint32_t kCirEnables = 0x1FU << 8;

constexpr std::uint32_t kAhbWritable = 0x0000'0557U;
constexpr std::uint32_t kApb2Writable = 0x0038'FFFDU;
constexpr std::uint32_t kApb1Writable = 0x3AFE'C9FFU;

}  // namespace

// Reset values as after power-on: HSI on and ready, HSITRIM 16 and this
// part's HSICAL; the SRAM and flash interface clocks on; PORRSTF and PINRSTF.
constexpr RegisterMap<Rcc, 10> Rcc::kRegisters{std::array<Register<Rcc>, 10>{{
    {.offset = kCr, .word = &Rcc::cr_, .reset = kHsion | kHsirdy | (16U << 3) | kFactoryHsical, .rw = kCrWritable,
     .on_write = &Rcc::cr_written},
    {.offset = kCfgr, .word = &Rcc::cfgr_, .rw = kCfgrWritable, .on_write = &Rcc::cfgr_written},
    {.offset = kCir, .word = &Rcc::cir_, .rw = kCirEnables},
    {.offset = kApb2rstr, .word = &Rcc::apb2rstr_, .rw = kApb2Writable},
    {.offset = kApb1rstr, .word = &Rcc::apb1rstr_, .rw = kApb1Writable},
    {.offset = kAhbenr, .word = &Rcc::ahbenr_, .reset = 0x14U, .rw = kAhbWritable},
    {.offset = kApb2enr, .word = &Rcc::apb2enr_, .rw = kApb2Writable},
    {.offset = kApb1enr, .word = &Rcc::apb1enr_, .rw = kApb1Writable},
    {.offset = kBdcr, .word = &Rcc::bdcr_, .rw = 0xFFFF'FFFFU},
    {.offset = kCsr, .word = &Rcc::csr_, .reset = 0x0C00'0000U, .rw = kLsion, .on_write = &Rcc::csr_written},
}}};

Rcc::Rcc(Scheduler &scheduler) : Model(scheduler) { kRegisters.reset(*this); }

std::uint32_t Rcc::peek(std::uint32_t offset) const { return registers::peek<kRegisters>(*this, offset); }
void Rcc::write(std::uint32_t offset, std::uint32_t value) { registers::write<kRegisters>(*this, offset, value); }

// Each ready flag follows its enable after the start-up time, and drops at
// once with it.
void Rcc::cr_written(std::uint32_t old, std::uint32_t) {
  if ((cr_ & kHsion) == 0) {
    cr_ &= ~kHsirdy;
    // Cancels a start-up still under way; otherwise the ready flag would rise with the oscillator
    // off.
    hsi_ready_at_ = kNever;
  } else if ((old & kHsion) == 0) {
    // Timed from the off-to-on edge only: writing CR again with HSION still set does not put off
    // the ready flag.
    hsi_ready_at_ = now() + kHsiStartup;
  }
  if ((cr_ & kPllon) == 0) {
    cr_ &= ~kPllrdy;
    pll_ready_at_ = kNever;
  } else if ((old & kPllon) == 0) {
    pll_ready_at_ = now() + kPllLock;
  }
  if ((cr_ & kHseon) == 0) {
    cr_ &= ~kHserdy;
  }
  reschedule();
  if (rules_ != nullptr) {
    rules_->clocks_changed("RCC_CR", cr_);
  }
}

void Rcc::cfgr_written(std::uint32_t old, std::uint32_t) {
  if (rules_ != nullptr) {
    // Called before follow_switch(), so the rules see the new request next to the old switch
    // status.
    rules_->cfgr_written(old, cfgr_, cr_);
  }
  // Needed even when SW is unchanged, because it also refreshes the core cycle after a new HPRE.
  follow_switch();
  if (rules_ != nullptr) {
    rules_->clocks_changed("RCC_CFGR", cfgr_);
  }
}

// RMVF (write 1, reads 0) clears the reset flags; LSIRDY follows LSION.
void Rcc::csr_written(std::uint32_t old, std::uint32_t written) {
  // Tested in the written value, since RMVF is outside the writable mask and never reaches csr_.
  if ((written & kRmvf) != 0) {
    csr_ &= ~kResetFlags;
  }
  if ((csr_ & kLsion) == 0) {
    csr_ &= ~kLsirdy;
    lsi_ready_at_ = kNever;
  } else if ((old & kLsion) == 0) {
    lsi_ready_at_ = now() + kLsiStartup;
  }
  reschedule();
}

// Three start-ups share the model's single deadline, so the earliest is booked and on_deadline()
// books the next.
void Rcc::reschedule() { schedule(std::min({hsi_ready_at_, pll_ready_at_, lsi_ready_at_})); }

void Rcc::on_deadline(Cycles now) {
  // The three checks are independent because several start-ups may fall due together. Each one is
  // set back to kNever, or reschedule() would book the same past time again and the clock would
  // not advance.
  if (hsi_ready_at_ <= now) {
    cr_ |= kHsirdy;
    hsi_ready_at_ = kNever;
  }
  if (pll_ready_at_ <= now) {
    cr_ |= kPllrdy;
    pll_ready_at_ = kNever;
  }
  if (lsi_ready_at_ <= now) {
    csr_ |= kLsirdy;
    lsi_ready_at_ = kNever;
  }
  // Completes a switch that firmware requested before its source was ready.
  follow_switch();
  reschedule();
  if (rules_ != nullptr) {
    rules_->clocks_changed("RCC_CFGR", cfgr_);
  }
}

// With SW = 2 and PLLRDY set, SWS becomes 2, which is 0x8 in CFGR. If the source is not ready, or
// SW = 3, the old status stays and the old clock keeps running.
void Rcc::follow_switch() {
  const std::uint32_t sw = cfgr_ & kSw;
  bool ready = false;
  switch (sw) {
    case kSwHsi:
      ready = (cr_ & kHsirdy) != 0;
      break;
    case kSwHse:
      ready = (cr_ & kHserdy) != 0;
      break;
    case kSwPll:
      ready = (cr_ & kPllrdy) != 0;
      break;
    default:
      break;
  }
  if (ready) {
    cfgr_ = (cfgr_ & ~kSws) | (sw << kSwsShift);
  }
  update_core_cycle();
}

void Rcc::update_core_cycle() {
  core_cycle_ = step_cycles(1, hclk_hz());
}

std::uint32_t Rcc::sysclk_hz() const {
  switch ((cfgr_ & kSws) >> kSwsShift) {
    case kSwPll:
      return pll_output_hz();
    case kSwHse:
      // Without a crystal this source has no frequency.
      return 0;
    default:
      return kHsiHz;
  }
}

// Follows PLLON, not PLLRDY, so it gives the output frequency while the PLL is still locking.
std::uint32_t Rcc::pll_hz() const { return (cr_ & kPllon) != 0 ? pll_output_hz() : 0U; }

std::uint32_t Rcc::pll_output_hz() const {
  // The factor is the code plus 2, capped at 16: code 0 gives 2, code 7 gives 9, and codes 14 and
  // 15 both give 16.
  const std::uint32_t code = (cfgr_ >> 18) & 0xFU;
  const std::uint32_t mul = code >= 14 ? 16 : code + 2;
  // No crystal: only the HSI / 2 entry gives the PLL a clock.
  return (cfgr_ & (1U << 16)) != 0 ? 0 : kHsiHz / 2 * mul;
}

std::uint32_t Rcc::hclk_hz() const {
  const std::uint32_t code = (cfgr_ >> 4) & 0xFU;
  // Codes below 8 do not divide; 8 halves. The shifts skip 5, so code 11 divides by 16 and code 12
  // by 64.
  static constexpr unsigned kShift[16] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 6, 7, 8, 9};
  return sysclk_hz() >> kShift[code];
}

namespace {
// Codes 0 to 3 do not divide; 4 gives shift 1 (a half) and 7 gives shift 4 (a sixteenth).
constexpr unsigned apb_shift(std::uint32_t code) { return code < 4 ? 0 : code - 3; }
}  // namespace

std::uint32_t Rcc::pclk1_hz() const { return hclk_hz() >> apb_shift((cfgr_ >> 8) & 0x7U); }
std::uint32_t Rcc::pclk2_hz() const { return hclk_hz() >> apb_shift((cfgr_ >> 11) & 0x7U); }

// The timers get twice PCLK1 once APB1 is divided: with a divider of 2 they run at HCLK, with 4 at
// half of it.
std::uint32_t Rcc::tim_apb1_hz() const {
  return apb_shift((cfgr_ >> 8) & 0x7U) == 0 ? pclk1_hz() : 2 * pclk1_hz();
}

// Codes 0 to 3 divide PCLK2 by 2, 4, 6 and 8.
std::uint32_t Rcc::adcclk_hz() const { return pclk2_hz() / (2 * (((cfgr_ >> 14) & 0x3U) + 1)); }

}  // namespace sim
