// One channel of DMA1, with the channel's registers named as in the
// reference manual (CCR, CNDTR, CPAR, CMAR, the channel's 4 bits of ISR/IFCR).
//
// Supported: peripheral-to-memory and memory-to-peripheral, normal and
// circular mode, 8/16/32-bit items on either side (a narrower destination
// takes the low bits), peripheral and memory increment, TC/HT/TE flags with
// their interrupt enables and the channel's interrupt line, CNDTR written only
// while the channel is off. The memory side goes through the board's bus at
// CMAR; an access there that fails is a transfer error: the channel is
// switched off and TE set. The peripheral side is the model wired to the
// channel (the request map of the board), not the address in CPAR, which is
// only kept.
// HT is raised by the transfer that has moved half the block, rounded down. A
// block of one item reaches its half-way point with its one transfer, so that
// transfer raises HT together with TC: the reference manual leaves this case
// to the hardware, and as far as we know the silicon does so, but it is not
// confirmed on a board. It is also the heavier case for the firmware (two
// events where it might see one).
// Shortcuts: a transfer takes no time (it happens at the instant of the
// request); channel priorities do not matter since transfers never overlap;
// no memory-to-memory mode.
// DmaController is DMA1's register block: ISR (read only), IFCR (write 1 to
// clear) and the seven channels' CCR, CNDTR, CPAR, CMAR.
#ifndef BENCH_SIM_DMA_HPP
#define BENCH_SIM_DMA_HPP

#include <cstdint>

#include <array>
#include <functional>

#include "sim/bus.hpp"
#include "sim/nvic.hpp"
#include "sim/registers.hpp"

namespace sim {

// The peripheral end of a DMA request line.
class DmaPeripheral {
 public:
  virtual ~DmaPeripheral() = default;
  // The data register, as the channel reads it (and the read's side effect).
  virtual std::uint32_t dma_read() = 0;
  // The data register, as the channel writes it.
  virtual void dma_write(std::uint32_t value) = 0;
  // The channel was switched on: a request already raised is served now.
  virtual void dma_channel_enabled() = 0;
};

class DmaChannel {
 public:
  // Register offsets within the channel's five words of DMA1.
  static constexpr std::uint32_t kCcr = 0x0;
  static constexpr std::uint32_t kCndtr = 0x4;
  static constexpr std::uint32_t kCpar = 0x8;
  static constexpr std::uint32_t kCmar = 0xC;
  // CCR.
  static constexpr std::uint32_t kEn = 1U << 0;
  static constexpr std::uint32_t kTcie = 1U << 1;
  static constexpr std::uint32_t kHtie = 1U << 2;
  static constexpr std::uint32_t kTeie = 1U << 3;
  static constexpr std::uint32_t kDir = 1U << 4;  // 1: read from memory
  static constexpr std::uint32_t kCirc = 1U << 5;
  static constexpr std::uint32_t kPinc = 1U << 6;
  static constexpr std::uint32_t kMinc = 1U << 7;
  // The channel's flags, shifted down to bit 0 (ISR/IFCR: GIF, TCIF, HTIF, TEIF).
  static constexpr std::uint32_t kGif = 1U << 0;
  static constexpr std::uint32_t kTcif = 1U << 1;
  static constexpr std::uint32_t kHtif = 1U << 2;
  static constexpr std::uint32_t kTeif = 1U << 3;

  DmaChannel(InterruptController &nvic, int irq_source) : nvic_(nvic), source_(irq_source) {}

  void connect(DmaPeripheral *peripheral) { peripheral_ = peripheral; }
  void connect_bus(Bus *bus) { bus_ = bus; }
  // The controller's ISR word, which holds this channel's flags at `shift`.
  void share_flags(std::uint32_t *isr, unsigned shift) {
    isr_ = isr;
    isr_shift_ = shift;
  }

  // The channel's registers (offsets kCcr .. kCmar): the rows of
  // kRegisters (dma.cpp).
  std::uint32_t read(std::uint32_t offset);
  [[nodiscard]] std::uint32_t peek(std::uint32_t offset) const;
  void write(std::uint32_t offset, std::uint32_t value);

  [[nodiscard]] std::uint32_t ccr() const { return ccr_; }
  [[nodiscard]] std::uint32_t cndtr() const { return cndtr_; }
  [[nodiscard]] std::uint32_t cpar() const { return cpar_; }
  [[nodiscard]] std::uint32_t cmar() const { return cmar_; }

  [[nodiscard]] std::uint32_t flags() const { return flags_; }
  // IFCR: each 1 clears its flag; GIF goes only with CGIF, which clears all
  // four.
  void clear_flags(std::uint32_t mask) {
    if ((mask & kGif) != 0) {
      flags_ = 0;
    } else {
      // As on the chip, GIF stays until CGIF clears it.
      flags_ &= ~(mask & (kTcif | kHtif | kTeif));
    }
    update_irq();
  }

  // The wired peripheral raises its request: one item moves if the channel is
  // on and has items left. Returns whether an item moved.
  bool request();

  // Items moved since the channel was last switched on.
  [[nodiscard]] std::uint64_t transfers() const { return transfers_; }

  // For a measuring observer (the receive re-arm margin): told when the
  // channel is switched on (before it serves a request already raised) and
  // after each item it moves. One watcher a channel; an empty one removes it.
  enum class Activity : std::uint8_t { enabled, transfer };
  void watch(std::function<void(Activity)> watcher) { watcher_ = std::move(watcher); }

 private:
  static const RegisterMap<DmaChannel, 4> kRegisters;
  void ccr_written(std::uint32_t old, std::uint32_t written);
  // Ignored while EN = 1.
  void cndtr_written(std::uint32_t old, std::uint32_t written);

  // ISR's copy of the flags, and the line: high while a flag is up with its
  // enable (TCIF/TCIE, HTIF/HTIE and TEIF/TEIE share their bit numbers).
  void update_irq() {
    if (isr_ != nullptr) {
      *isr_ = (*isr_ & ~(0xFU << isr_shift_)) | (flags_ << isr_shift_);
    }
    nvic_.set_level(source_, (flags_ & ccr_ & (kTcif | kHtif | kTeif)) != 0);
  }
  // What CCR's sizes and CNDTR's length mean for each transfer, worked out
  // when they are written rather than at every request.
  void decode_sizes();

  InterruptController &nvic_;
  int source_;
  DmaPeripheral *peripheral_ = nullptr;
  Bus *bus_ = nullptr;
  std::uint32_t *isr_ = nullptr;
  unsigned isr_shift_ = 0;
  std::uint32_t ccr_ = 0;
  std::uint32_t cndtr_ = 0;
  std::uint32_t programmed_ = 0;  // CNDTR as written: the block length
  std::uint32_t half_ = 1;        // the item whose transfer raises HT (1-based)
  std::uint32_t pmask_ = 0xFFU;   // the peripheral item's bits (PSIZE)
  std::uint32_t mbytes_ = 1;      // the memory item's bytes (MSIZE)
  std::uint32_t mmask_ = 0xFFU;
  std::uint32_t cpar_ = 0;
  std::uint32_t cmar_ = 0;
  std::uint32_t index_ = 0;  // items moved in this block
  std::uint32_t flags_ = 0;
  std::uint64_t transfers_ = 0;
  std::function<void(Activity)> watcher_;
};

class DmaController final : public RegisterBlock {
 public:
  static constexpr std::uint32_t kIsr = 0x00;
  static constexpr std::uint32_t kIfcr = 0x04;
  static constexpr std::uint32_t kFirstChannel = 0x08;
  static constexpr std::uint32_t kChannelStride = 0x14;
  static constexpr std::size_t kChannels = 7;

  explicit DmaController(std::array<DmaChannel, kChannels> &channels) : channels_(channels) {
    for (std::size_t n = 0; n < kChannels; ++n) {
      channels_.at(n).share_flags(&isr_, static_cast<unsigned>(4 * n));
    }
  }
  DmaController(const DmaController &) = delete;
  DmaController &operator=(const DmaController &) = delete;
  DmaController(DmaController &&) = delete;
  DmaController &operator=(DmaController &&) = delete;
  ~DmaController() override = default;

  // ISR and IFCR are the rows of kRegisters (dma.cpp); the channels' words
  // are theirs.
  std::uint32_t read(std::uint32_t offset) override;
  [[nodiscard]] std::uint32_t peek(std::uint32_t offset) const override;
  void write(std::uint32_t offset, std::uint32_t value) override;
  // Every word: a channel's count and flags change only as it moves items.
  [[nodiscard]] bool pollable(std::uint32_t) const override { return true; }

 private:
  static const RegisterMap<DmaController, 2> kRegisters;
  void ifcr_written(std::uint32_t old, std::uint32_t written);
  // The channel whose words hold `offset` (nullptr past the seventh), and the
  // offset within them.
  [[nodiscard]] DmaChannel *channel_at(std::uint32_t offset) const {
    const std::uint32_t n = (offset - kFirstChannel) / kChannelStride;
    return offset >= kFirstChannel && n < kChannels ? &channels_[n] : nullptr;
  }
  static std::uint32_t within(std::uint32_t offset) { return (offset - kFirstChannel) % kChannelStride; }

  std::array<DmaChannel, kChannels> &channels_;
  std::uint32_t isr_ = 0;  // the channels' flags, kept by the channels
};

}  // namespace sim

#endif  // BENCH_SIM_DMA_HPP
