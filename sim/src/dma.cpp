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

void DmaChannel::write_ccr(std::uint32_t value) {
  const bool was_on = (ccr_ & kEn) != 0;
  ccr_ = value & 0x7FFFU;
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

void DmaChannel::write_cndtr(std::uint32_t value) {
  if ((ccr_ & kEn) != 0) {
    return;
  }
  cndtr_ = value & 0xFFFFU;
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

std::uint32_t DmaController::peek(std::uint32_t offset) const {
  if (offset == kIsr) {
    return isr_;
  }
  if (offset < kFirstChannel || offset >= kFirstChannel + kChannelStride * kChannels) {
    return 0;
  }
  const DmaChannel &ch = channels_.at((offset - kFirstChannel) / kChannelStride);
  switch ((offset - kFirstChannel) % kChannelStride) {
    case 0x0:
      return ch.ccr();
    case 0x4:
      return ch.cndtr();
    case 0x8:
      return ch.cpar();
    case 0xC:
      return ch.cmar();
    default:
      return 0;
  }
}

void DmaController::write(std::uint32_t offset, std::uint32_t value) {
  if (offset == kIfcr) {
    std::uint32_t rest = value & 0x0FFF'FFFFU;
    while (rest != 0) {
      const auto shift = static_cast<unsigned>(std::countr_zero(rest)) & ~3U;
      channels_[shift / 4].clear_flags((rest >> shift) & 0xFU);  // shift < 28: one of the seven
      rest &= ~(0xFU << shift);
    }
    return;
  }
  if (offset < kFirstChannel || offset >= kFirstChannel + kChannelStride * kChannels) {
    return;
  }
  DmaChannel &ch = channels_.at((offset - kFirstChannel) / kChannelStride);
  switch ((offset - kFirstChannel) % kChannelStride) {
    case 0x0:
      ch.write_ccr(value);
      break;
    case 0x4:
      ch.write_cndtr(value);
      break;
    case 0x8:
      ch.write_cpar(value);
      break;
    case 0xC:
      ch.write_cmar(value);
      break;
    default:
      break;
  }
}

}  // namespace sim
