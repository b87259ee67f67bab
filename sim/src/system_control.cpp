/*
 * Models the system control block, through which firmware sets priorities, asks for a reset and
 * reads fault causes. Most registers are plain words behind write masks, while ICSR and AIRCR are
 * put together on each read. Interrupt state belongs to the interrupt controller, so write hooks
 * pass priority and SysTick changes on to it. PendSV and the reset request are kept here as flags,
 * and raise_fault() records faults reported by other code.
 */
#include "sim/system_control.hpp"

namespace sim {

namespace {

constexpr std::uint32_t kVectKey = 0x05FAU << 16;
// Reads show a different key from the one writes need. Firmware that reads AIRCR, changes a bit
// and writes it back must replace the top half, or the write is ignored.
constexpr std::uint32_t kVectKeyStat = 0xFA05U << 16;
constexpr std::uint32_t kSysResetReq = 1U << 2;
constexpr std::uint32_t kPrigroup = 0x7U << 8;
// ICSR.
constexpr std::uint32_t kVectActive = 0x1FFU;
constexpr std::uint32_t kRetToBase = 1U << 11;
constexpr unsigned kVectPendingShift = 12;
constexpr std::uint32_t kVectPending = 0x1FFU << kVectPendingShift;  // 20:12
constexpr std::uint32_t kIsrPending = 1U << 22;
constexpr std::uint32_t kPendStClr = 1U << 25;
constexpr std::uint32_t kPendStSet = 1U << 26;
constexpr std::uint32_t kPendSvClr = 1U << 27;
constexpr std::uint32_t kPendSvSet = 1U << 28;
constexpr std::uint32_t kTbloff = 0x3FFF'FE00U;  // VTOR 29:9
// A priority byte written as 0xFF reads back as 0xF0.
constexpr std::uint32_t kPriorityBits = 0xF0F0'F0F0U;
constexpr std::uint32_t kCcrWritable = 0x31BU;  // STKALIGN, BFHFNMIGN, DIV_0_TRP, UNALIGN_TRP, USERSETMPEND, NONBASETHRDENA

}  // namespace

// CPUID is a read-only word; ICSR and AIRCR are made from the NVIC's state
// and the key; CFSR and HFSR are rc_w1. Each priority byte keeps its top
// four bits (the ones this part implements).
constexpr RegisterMap<SystemControlBlock, 14> SystemControlBlock::kRegisters{
    std::array<Register<SystemControlBlock>, 14>{{
        {.offset = kCpuid, .word = &SystemControlBlock::cpuid_, .reset = kCpuidValue},
        {.offset = kIcsr, .value = &SystemControlBlock::icsr, .on_write = &SystemControlBlock::icsr_written},
        {.offset = kVtor, .word = &SystemControlBlock::vtor_, .rw = kTbloff},
        {.offset = kAircr, .value = &SystemControlBlock::aircr, .on_write = &SystemControlBlock::aircr_written},
        {.offset = kScr, .word = &SystemControlBlock::scr_, .rw = 0x16U},
        {.offset = kCcr, .word = &SystemControlBlock::ccr_, .rw = kCcrWritable},
        {.offset = kShpr1, .word = &SystemControlBlock::shpr1_, .rw = kPriorityBits},
        {.offset = kShpr1 + 4, .word = &SystemControlBlock::shpr2_, .rw = kPriorityBits},
        {.offset = kShpr3, .word = &SystemControlBlock::shpr3_, .rw = kPriorityBits,
         .on_write = &SystemControlBlock::shpr3_written},
        // The fault enables; the active bits are the core's.
        {.offset = kShcsr, .word = &SystemControlBlock::shcsr_, .rw = 0x0007'0000U},
        {.offset = kCfsr, .word = &SystemControlBlock::cfsr_, .w1c = 0xFFFF'FFFFU},
        {.offset = kHfsr, .word = &SystemControlBlock::hfsr_, .w1c = 0xFFFF'FFFFU},
        {.offset = kMmfar, .word = &SystemControlBlock::mmfar_, .rw = 0xFFFF'FFFFU},
        {.offset = kBfar, .word = &SystemControlBlock::bfar_, .rw = 0xFFFF'FFFFU},
    }}};

SystemControlBlock::SystemControlBlock(InterruptController &nvic) : nvic_(nvic) { kRegisters.reset(*this); }

std::uint32_t SystemControlBlock::peek(std::uint32_t offset) const {
  return registers::peek<kRegisters>(*this, offset);
}

void SystemControlBlock::write(std::uint32_t offset, std::uint32_t value) {
  registers::write<kRegisters>(*this, offset, value);
}

std::uint32_t SystemControlBlock::icsr() const {
  const int active = nvic_.current_exception();
  const int pending = nvic_.pending_exception();
  // Both fields hold exception numbers. With SysTick (15) running and pending again, they give
  // 0x00F and 0xF000.
  std::uint32_t value = (static_cast<std::uint32_t>(active) & kVectActive) |
                        ((static_cast<std::uint32_t>(pending) << kVectPendingShift) & kVectPending);
  // RETTOBASE: the running exception is the only one active.
  bool only = active != 0;
  // Stops at the first other active source. Several sources may map to the running exception's
  // number, so numbers are compared, not sources. With nothing active the flag stays clear.
  for (int s = 0; only && s < InterruptController::kSources; ++s) {
    only = !(nvic_.active(s) && InterruptController::exception_of(s) != active);
  }
  if (only) {
    value |= kRetToBase;
  }
  // Starts at source 1, so source 0 pending by itself does not set ISRPENDING.
  for (int s = 1; s < InterruptController::kSources; ++s) {
    if (nvic_.pending(s)) {
      value |= kIsrPending;
      break;
    }
  }
  if (nvic_.pending(InterruptController::kSysTick)) {
    value |= kPendStSet;
  }
  // PendSV comes from the local flag, whereas SysTick's pending state is asked of the controller.
  if (pendsv_) {
    value |= kPendSvSet;
  }
  return value;
}

void SystemControlBlock::icsr_written(std::uint32_t, std::uint32_t written) {
  // When set and clear are written together, set wins; the PendSV pair below follows the same
  // rule.
  if ((written & kPendStSet) != 0) {
    nvic_.set_pending(InterruptController::kSysTick);
  } else if ((written & kPendStClr) != 0) {
    nvic_.clear_pending(InterruptController::kSysTick);
  }
  if ((written & kPendSvSet) != 0) {
    pendsv_ = true;
  } else if ((written & kPendSvClr) != 0) {
    pendsv_ = false;
  }
}

std::uint32_t SystemControlBlock::aircr() const { return kVectKeyStat | (aircr_ & kPrigroup); }

void SystemControlBlock::aircr_written(std::uint32_t, std::uint32_t written) {
  if ((written & 0xFFFF'0000U) != kVectKey) {
    return;  // without the key the write is ignored
  }
  // Keeps PRIGROUP alone, so the reset request bit never reads back as set. The field is stored
  // before prigroup() is called, because that works from the object's state.
  aircr_ = written & kPrigroup;
  nvic_.set_priority_grouping(prigroup());
  if ((written & kSysResetReq) != 0) {
    // Only noted here; the write itself returns normally and resets nothing.
    reset_requested_ = true;
  }
}

// SHPR3's top byte is SysTick's (exception 15).
void SystemControlBlock::shpr3_written(std::uint32_t, std::uint32_t) {
  // shpr3_ has already been masked, so the controller gets the implemented bits only: 0xFF written
  // arrives as 0xF0.
  nvic_.set_priority(InterruptController::kSysTick, static_cast<std::uint8_t>(shpr3_ >> 24));
}

void SystemControlBlock::raise_fault(std::uint32_t cfsr, std::uint32_t hfsr, std::uint32_t bfar, std::uint32_t mmfar) {
  // Causes are OR-ed in, so they add up over several faults until firmware writes ones to clear
  // them.
  cfsr_ |= cfsr;
  hfsr_ |= hfsr;
  // The address is taken only with its valid bit. A fault without one leaves the address of an
  // earlier fault in place.
  if ((cfsr & (1U << 15)) != 0) {  // BFARVALID
    bfar_ = bfar;
  }
  if ((cfsr & (1U << 7)) != 0) {  // MMARVALID
    mmfar_ = mmfar;
  }
}

}  // namespace sim
