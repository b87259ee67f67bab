#include "sim/system_control.hpp"

namespace sim {

namespace {

constexpr std::uint32_t kVectKey = 0x05FAU << 16;
constexpr std::uint32_t kVectKeyStat = 0xFA05U << 16;
constexpr std::uint32_t kSysResetReq = 1U << 2;
constexpr std::uint32_t kPrigroup = 0x7U << 8;
// ICSR.
constexpr std::uint32_t kRetToBase = 1U << 11;
constexpr unsigned kVectPendingShift = 12;
constexpr std::uint32_t kIsrPending = 1U << 22;
constexpr std::uint32_t kPendStClr = 1U << 25;
constexpr std::uint32_t kPendStSet = 1U << 26;
constexpr std::uint32_t kPendSvClr = 1U << 27;
constexpr std::uint32_t kPendSvSet = 1U << 28;
constexpr std::uint32_t kCcrWritable = 0x31BU;  // STKALIGN, BFHFNMIGN, DIV_0_TRP, UNALIGN_TRP, USERSETMPEND, NONBASETHRDENA

}  // namespace

std::uint32_t SystemControlBlock::peek(std::uint32_t offset) const {
  switch (offset) {
    case kCpuid:
      return kCpuidValue;
    case kIcsr: {
      const int active = nvic_.current_exception();
      const int pending = nvic_.pending_exception();
      std::uint32_t value = static_cast<std::uint32_t>(active) | (static_cast<std::uint32_t>(pending) << kVectPendingShift);
      // RETTOBASE: the running exception is the only one active.
      bool only = active != 0;
      for (int s = 0; only && s < InterruptController::kSources; ++s) {
        only = !(nvic_.active(s) && InterruptController::exception_of(s) != active);
      }
      if (only) {
        value |= kRetToBase;
      }
      for (int s = 1; s < InterruptController::kSources; ++s) {
        if (nvic_.pending(s)) {
          value |= kIsrPending;
          break;
        }
      }
      if (nvic_.pending(InterruptController::kSysTick)) {
        value |= kPendStSet;
      }
      if (pendsv_) {
        value |= kPendSvSet;
      }
      return value;
    }
    case kVtor:
      return vtor_;
    case kAircr:
      return kVectKeyStat | (aircr_ & kPrigroup);
    case kScr:
      return scr_;
    case kCcr:
      return ccr_;
    case kShcsr:
      return shcsr_;
    case kCfsr:
      return cfsr_;
    case kHfsr:
      return hfsr_;
    case kMmfar:
      return mmfar_;
    case kBfar:
      return bfar_;
    default:
      if (offset >= kShpr1 && offset <= kShpr3) {
        const std::size_t first = offset - kShpr1;
        return static_cast<std::uint32_t>(shpr_.at(first)) | (static_cast<std::uint32_t>(shpr_.at(first + 1)) << 8) |
               (static_cast<std::uint32_t>(shpr_.at(first + 2)) << 16) |
               (static_cast<std::uint32_t>(shpr_.at(first + 3)) << 24);
      }
      return 0;
  }
}

void SystemControlBlock::write(std::uint32_t offset, std::uint32_t value) {
  switch (offset) {
    case kIcsr:
      if ((value & kPendStSet) != 0) {
        nvic_.set_pending(InterruptController::kSysTick);
      } else if ((value & kPendStClr) != 0) {
        nvic_.clear_pending(InterruptController::kSysTick);
      }
      if ((value & kPendSvSet) != 0) {
        pendsv_ = true;
      } else if ((value & kPendSvClr) != 0) {
        pendsv_ = false;
      }
      break;
    case kVtor:
      vtor_ = value & 0x3FFF'FF80U;
      break;
    case kAircr:
      if ((value & 0xFFFF'0000U) != kVectKey) {
        break;  // without the key the write is ignored
      }
      aircr_ = value & kPrigroup;
      nvic_.set_priority_grouping(prigroup());
      if ((value & kSysResetReq) != 0) {
        reset_requested_ = true;
      }
      break;
    case kScr:
      scr_ = value & 0x16U;
      break;
    case kCcr:
      ccr_ = value & kCcrWritable;
      break;
    case kShcsr:
      shcsr_ = value & 0x0007'0000U;  // the fault enables; the active bits are the core's
      break;
    case kCfsr:
      cfsr_ &= ~value;
      break;
    case kHfsr:
      hfsr_ &= ~value;
      break;
    case kMmfar:
      mmfar_ = value;
      break;
    case kBfar:
      bfar_ = value;
      break;
    default:
      if (offset >= kShpr1 && offset <= kShpr3) {
        const std::size_t first = offset - kShpr1;
        for (std::size_t i = 0; i < 4; ++i) {
          shpr_.at(first + i) = static_cast<std::uint8_t>((value >> (8 * i)) & 0xF0U);
        }
        // SHPR3's top byte is SysTick's (exception 15).
        nvic_.set_priority(InterruptController::kSysTick, shpr_.at(11));
      }
      break;
  }
}

void SystemControlBlock::raise_fault(std::uint32_t cfsr, std::uint32_t hfsr, std::uint32_t bfar, std::uint32_t mmfar) {
  cfsr_ |= cfsr;
  hfsr_ |= hfsr;
  if ((cfsr & (1U << 15)) != 0) {  // BFARVALID
    bfar_ = bfar;
  }
  if ((cfsr & (1U << 7)) != 0) {  // MMARVALID
    mmfar_ = mmfar;
  }
}

}  // namespace sim
