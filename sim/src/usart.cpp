/*
 * Models a serial port: its registers, both data paths and its interrupt line. A byte to send goes
 * through put_tdr() into the shift register, or waits in tdr_ while that is busy, and the listener
 * hears of it when its character time ends. Incoming characters wait in incoming_ until they are
 * due, and land() then moves them to rdr_. Both paths share one scheduler deadline. update() turns
 * the resulting flags into DMA requests and the interrupt level.
 */
#include "sim/usart.hpp"

#include <algorithm>

namespace sim {

// The words' reset values come from here; bits outside a row's rules are
// read only (set by the model) or reserved (read 0).
constexpr RegisterMap<Usart, 7> Usart::kRegisters{std::array<Register<Usart>, 7>{{
    {.offset = kSrOffset, .word = &Usart::sr_, .reset = kTxe | kTc, .w0c = kRxne | kTc,
     .on_read = &Usart::sr_read, .on_write = &Usart::sr_written},
    {.offset = kDrOffset, .pollable = false, .value = &Usart::dr_value, .on_read = &Usart::dr_read,
     .on_write = &Usart::dr_written},
    {.offset = kBrrOffset, .word = &Usart::brr_, .rw = 0xFFFFU, .on_write = &Usart::brr_written},
    {.offset = kCr1Offset, .word = &Usart::cr1_, .rw = 0x3FFFU, .on_write = &Usart::cr1_written},
    {.offset = kCr2Offset, .word = &Usart::cr2_, .rw = 0x7F6FU},  // 4 and 7 reserved
    {.offset = kCr3Offset, .word = &Usart::cr3_, .rw = 0x7FFU, .on_write = &Usart::cr3_written},
    {.offset = kGtprOffset, .word = &Usart::gtpr_, .rw = 0xFFFFU},
}}};

Usart::Usart(Scheduler &scheduler, InterruptController &nvic, int irq_source, int index, const Rcc &rcc, Clock clock)
    : Model(scheduler), nvic_(nvic), source_(irq_source), index_(index), rcc_(rcc), clock_(clock) {
  kRegisters.reset(*this);
}

// Runs the read hooks, so reading DR takes the byte; peek() is const and disturbs nothing.
std::uint32_t Usart::read(std::uint32_t offset) { return registers::read<kRegisters>(*this, offset); }
std::uint32_t Usart::peek(std::uint32_t offset) const { return registers::peek<kRegisters>(*this, offset); }
void Usart::write(std::uint32_t offset, std::uint32_t value) { registers::write<kRegisters>(*this, offset, value); }
bool Usart::pollable(std::uint32_t offset) const { return registers::pollable<kRegisters>(offset); }

void Usart::dr_read() {
  if (sr_read_) {
    // "SR read followed by DR read" clears the error and idle flags.
    sr_ &= ~(kPe | kFe | kNe | kOre | kIdle);
  }
  // One SR read serves one DR access. Without this, a later DR read could clear errors that
  // firmware has not seen.
  sr_read_ = false;
  sr_ &= ~kRxne;
  update();
}

void Usart::dr_written(std::uint32_t, std::uint32_t written) {
  sr_read_ = false;
  if (put_tdr(written)) {
    update();
  }
}

bool Usart::put_tdr(std::uint32_t value) {
  // With the port or transmitter off the byte is dropped, no flag changes, and the false result
  // tells the caller so.
  if ((cr1_ & kUe) == 0 || (cr1_ & kTe) == 0) {
    return false;
  }
  sr_ &= ~kTc;
  const auto byte = static_cast<std::uint8_t>(value);
  // An idle shift register takes the byte at once and TXE stays set, so a second byte may follow
  // immediately; that one waits in tdr_ and clears TXE.
  if (!shifting_) {
    load_shift(byte, now());
  } else {
    // A write while TXE is clear overwrites the waiting byte, as on the chip.
    tdr_ = byte;
    sr_ &= ~kTxe;
  }
  return true;
}

void Usart::sr_written(std::uint32_t, std::uint32_t) { update(); }

void Usart::cr1_written(std::uint32_t, std::uint32_t) {
  if ((cr1_ & kUe) == 0 || (cr1_ & kTe) == 0) {
    // Switching off abandons the character in progress, so the listener is not told of it. Setting
    // TXE also discards a waiting byte.
    shifting_ = false;
    tx_end_ = kNever;
    sr_ |= kTxe | kTc;
    reschedule();
  }
  update();
}

void Usart::cr3_written(std::uint32_t, std::uint32_t) { update(); }

void Usart::brr_written(std::uint32_t, std::uint32_t) {
  const std::uint32_t hz = clock_ == Clock::apb2 ? rcc_.pclk2_hz() : rcc_.pclk1_hz();
  // A bit lasts BRR periods of the bus clock in force at this write.
  bit_cycles_ = step_cycles(brr_, hz);
}

Cycles Usart::queue(Cycles start, Cycles duration, std::uint8_t byte, std::optional<RxError> error) {
  // Characters cannot overlap or start in the past. With the line busy until 500, one asked for at
  // 300 and lasting 100 ends at 600.
  const Cycles begin = std::max({start, rx_free_, now()});
  const Cycles end = begin + duration;
  incoming_.push_back(Incoming{end, byte, error});
  rx_free_ = end;
  reschedule();
  return end;
}

Cycles Usart::inject(std::uint8_t byte, Cycles start, Cycles duration) {
  return queue(start, duration, byte, std::nullopt);
}

Cycles Usart::inject_error(RxError error, Cycles start, Cycles duration) { return queue(start, duration, 0, error); }

// Takes the byte without the SR-then-DR sequence, so error flags stay set.
std::uint32_t Usart::dma_read() {
  sr_read_ = false;
  sr_ &= ~kRxne;
  return rdr_;
}

void Usart::dma_write(std::uint32_t value) { (void)put_tdr(value); }

void Usart::load_shift(std::uint8_t byte, Cycles start) {
  shift_ = byte;
  shifting_ = true;
  // Counted from start, not from now, so a waiting byte follows the previous one without a gap.
  tx_end_ = start + character_cycles();
  sr_ |= kTxe;
  reschedule();
}

void Usart::reschedule() {
  // The front is the earliest, since queue() starts each character no sooner than the last one's
  // end.
  const Cycles rx = incoming_.empty() ? kNever : incoming_.front().end;
  schedule(std::min(tx_end_, rx));
}

void Usart::on_deadline(Cycles now) {
  if (shifting_ && tx_end_ <= now) {
    // Saved first, because load_shift() overwrites shift_ and tx_end_.
    const std::uint8_t sent = shift_;
    const Cycles end = tx_end_;
    // TXE clear means a byte is waiting. TC rises only when none is, after the last character has
    // left.
    if ((sr_ & kTxe) == 0) {
      load_shift(tdr_, end);
    } else {
      shifting_ = false;
      tx_end_ = kNever;
      sr_ |= kTc;
    }
    if (listener_ != nullptr) {
      listener_->on_usart_tx(*this, sent, end);
    }
  }
  while (!incoming_.empty() && incoming_.front().end <= now) {
    const Incoming in = incoming_.front();
    // Removed before land() calls the listener, which may queue more characters.
    incoming_.pop_front();
    land(in);
  }
  reschedule();
  update();
}

void Usart::land(const Incoming &in) {
  // The listener hears of the character even with the receiver off, since it did cross the line.
  if (listener_ != nullptr) {
    if (in.error) {
      listener_->on_usart_rx_error(*this, *in.error, in.end);
    } else {
      listener_->on_usart_rx(*this, in.byte, in.end);
    }
  }
  if ((cr1_ & kUe) == 0 || (cr1_ & kRe) == 0) {
    return;
  }
  // RXNE still set means the last byte is unread: that byte is kept, the new one is lost and ORE
  // marks it.
  if (in.error == RxError::overrun || (sr_ & kRxne) != 0) {
    sr_ |= kOre;
  } else {
    // A damaged character reaches DR like a good one, flagged (its byte is
    // 0x00 as queued).
    rdr_ = in.byte;
    sr_ |= kRxne;
    if (in.error) {
      sr_ |= *in.error == RxError::framing ? kFe : kNe;
    }
  }
  update();
}

void Usart::update() {
  // A DMA request may move data through this port and come back here; the inner call returns and
  // the outer one finishes the work.
  if (in_update_) {
    return;
  }
  in_update_ = true;
  // Served before the interrupt level is worked out, so a byte that DMA has taken raises no
  // receive interrupt.
  if ((cr3_ & kDmar) != 0 && (sr_ & kRxne) != 0 && rx_dma_ != nullptr) {
    (void)rx_dma_->request();
  }
  // With an idle shifter, the first item goes straight through and the second fills tdr_ and
  // clears TXE, which ends the loop; so does a refused request.
  if (tx_dma_ != nullptr) {
    // Each item moved may free TXE again (into an idle shift register).
    while ((cr3_ & kDmat) != 0 && (sr_ & kTxe) != 0 && tx_dma_->request()) {
    }
  }
  in_update_ = false;
  // Recomputed from the flags each time, so clearing a flag also lowers the line. RXNEIE covers
  // overrun as well, while framing and noise errors need both EIE and DMAR.
  const bool high = ((cr1_ & kTxeie) != 0 && (sr_ & kTxe) != 0) || ((cr1_ & kTcie) != 0 && (sr_ & kTc) != 0) ||
                    ((cr1_ & kRxneie) != 0 && (sr_ & (kRxne | kOre)) != 0) ||
                    ((cr1_ & kPeie) != 0 && (sr_ & kPe) != 0) ||
                    ((cr3_ & kEie) != 0 && (cr3_ & kDmar) != 0 && (sr_ & (kFe | kNe | kOre)) != 0);
  nvic_.set_level(source_, high);
}

}  // namespace sim
