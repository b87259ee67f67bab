#include "sim/dma.hpp"

#include <bit>


namespace sim {

namespace {

std::uint32_t item_bytes(std::uint32_t size_field) {
  switch (size_field & 3U) {
    case 1:
      return 2;
    case 2:
      return 4;
    default:
      return 1;
  }
}

std::uint32_t width_mask(std::uint32_t bytes) { return bytes >= 4 ? 0xFFFF'FFFFU : (1U << (8 * bytes)) - 1U; }

}  // namespace

void DmaChannel::decode_sizes() {
  pmask_ = width_mask(item_bytes(ccr_ >> 8));
  mbytes_ = item_bytes(ccr_ >> 10);
  mmask_ = width_mask(mbytes_);
}

// Reset values are 0. CCR's bit 15 and up, and CNDTR's upper half, are
// reserved.
constexpr RegisterMap<DmaChannel, 4> DmaChannel::kRegisters{std::array<Register<DmaChannel>, 4>{{
    {.offset = kCcr, .word = &DmaChannel::ccr_, .rw = 0x7FFFU, .on_write = &DmaChannel::ccr_written},
    {.offset = kCndtr, .word = &DmaChannel::cndtr_, .rw = 0xFFFFU, .on_write = &DmaChannel::cndtr_written},
    {.offset = kCpar, .word = &DmaChannel::cpar_, .rw = 0xFFFF'FFFFU},
    {.offset = kCmar, .word = &DmaChannel::cmar_, .rw = 0xFFFF'FFFFU},
}}};

std::uint32_t DmaChannel::read(std::uint32_t offset) { return registers::read<kRegisters>(*this, offset); }
std::uint32_t DmaChannel::peek(std::uint32_t offset) const { return registers::peek<kRegisters>(*this, offset); }
void DmaChannel::write(std::uint32_t offset, std::uint32_t value) {
  registers::write<kRegisters>(*this, offset, value);
}

void DmaChannel::ccr_written(std::uint32_t old, std::uint32_t) {
  const bool was_on = (old & kEn) != 0;
  decode_sizes();
  if (!was_on && (ccr_ & kEn) != 0) {
    index_ = 0;
    transfers_ = 0;
    update_irq();
    if (watcher_) {
      watcher_(Activity::enabled);
    }
    if (peripheral_ != nullptr) {
      peripheral_->dma_channel_enabled();
    }
    return;
  }
  update_irq();
}

void DmaChannel::cndtr_written(std::uint32_t old, std::uint32_t) {
  if ((ccr_ & kEn) != 0) {
    cndtr_ = old;  // read only while the channel is on
    return;
  }
  programmed_ = cndtr_;
  // Half the block, rounded down; a one-item block's half-way point is its
  // one transfer.
  half_ = programmed_ >= 2 ? programmed_ / 2 : 1U;
}

bool DmaChannel::request() {
  if ((ccr_ & kEn) == 0 || cndtr_ == 0 || peripheral_ == nullptr) {
    return false;
  }
  const std::uint32_t address = cmar_ + ((ccr_ & kMinc) != 0 ? index_ * mbytes_ : 0U);
  BusStatus status = BusStatus::unmapped;
  if ((ccr_ & kDir) == 0) {
    const std::uint32_t value = peripheral_->dma_read() & pmask_;
    if (bus_ != nullptr) {
      status = bus_->dma_write(address, mbytes_, value & mmask_);
    }
  } else {
    std::uint32_t value = 0;
    if (bus_ != nullptr) {
      status = bus_->dma_read(address, mbytes_, value);
    }
    if (status == BusStatus::ok) {
      peripheral_->dma_write(value & pmask_);
    }
  }
  if (status != BusStatus::ok) {
    // A bus error: the channel stops.
    ccr_ &= ~kEn;
    flags_ |= kTeif | kGif;
    update_irq();
    return false;
  }
  ++index_;
  ++transfers_;
  --cndtr_;
  if (index_ == half_) {
    flags_ |= kHtif | kGif;
  }
  if (cndtr_ == 0) {
    flags_ |= kTcif | kGif;
    if ((ccr_ & kCirc) != 0) {
      cndtr_ = programmed_;
      index_ = 0;
    }
  }
  update_irq();
  if (watcher_) {
    watcher_(Activity::transfer);
  }
  return true;
}

// ISR is read only (the channels keep it); IFCR holds nothing: each 1
// written clears its channel's flag.
// IFCR's row first: the write the interrupt handlers make most is then
// found by the first compare.
constexpr RegisterMap<DmaController, 2> DmaController::kRegisters{std::array<Register<DmaController>, 2>{{
    {.offset = kIfcr, .on_write = &DmaController::ifcr_written},
    {.offset = kIsr, .word = &DmaController::isr_},
}}};

// The hot write of the DMA interrupt handlers: kept inline in write().
[[gnu::always_inline]] inline void DmaController::ifcr_written(std::uint32_t, std::uint32_t written) {
  std::uint32_t rest = written & 0x0FFF'FFFFU;
  while (rest != 0) {
    const auto shift = static_cast<unsigned>(std::countr_zero(rest)) & ~3U;
    channels_[shift / 4].clear_flags((rest >> shift) & 0xFU);  // shift < 28: one of the seven
    rest &= ~(0xFU << shift);
  }
}

std::uint32_t DmaController::read(std::uint32_t offset) {
  if (offset < kFirstChannel) {
    return registers::read<kRegisters>(*this, offset);
  }
  DmaChannel *ch = channel_at(offset);
  return ch != nullptr ? ch->read(within(offset)) : 0U;
}

std::uint32_t DmaController::peek(std::uint32_t offset) const {
  if (offset < kFirstChannel) {
    return registers::peek<kRegisters>(*this, offset);
  }
  const DmaChannel *ch = channel_at(offset);
  return ch != nullptr ? ch->peek(within(offset)) : 0U;
}

void DmaController::write(std::uint32_t offset, std::uint32_t value) {
  if (registers::write<kRegisters>(*this, offset, value)) {
    return;
  }
  if (DmaChannel *ch = channel_at(offset)) {
    ch->write(within(offset), value);
  }
}

}  // namespace sim
