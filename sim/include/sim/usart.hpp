// A USART of the STM32F103 (USART1, USART2, UART4) in asynchronous 8N1 mode,
// with its registers named as in the reference manual (SR, DR, BRR, CR1, CR3).
//
// Supported: real character time (10 bit times of the programmed bit time,
// set from BRR by the platform); a transmit data register and a shift
// register, so TXE is set as soon as a byte moves on into the shift register
// and TC only when the shift register has emptied with nothing behind it;
// bytes leave on the line at their stop-bit end. Reception of characters that
// arrive at their own (the sender's) rate: RXNE when a byte reaches DR,
// overrun (ORE, the new byte lost, DR keeps the old one) when it arrives with
// RXNE still set. The interrupt line from TXE/TXEIE, TC/TCIE, RXNE or
// ORE/RXNEIE, and FE/NE/ORE with EIE while DMAR is set. The DMA request lines:
// DMAR while RXNE, DMAT while TXE. The clear sequences: RXNE by a DR read;
// PE/FE/NE/ORE/IDLE by an SR read followed by a DR read; TC by a DR write or
// by writing 0 to it; TXE by a DR write.
// A damaged character (framing error, noise) is moved into DR like a good
// one, with FE or NE set beside RXNE, so DMA stores it; its data bits read
// 0x00 here. An injected overrun sets ORE directly (the byte is lost).
// Registers: SR (reads count for the SR-then-DR sequence; writing 0 clears
// RXNE and TC, the other flags ignore writes), DR, BRR (the bit time is BRR
// cycles of the port's bus clock as it stands when BRR is written), CR1,
// CR2 and GTPR (kept; CR2's bits 4 and 7 are reserved and read 0), CR3.
// Only the core's DR read ends the SR-then-DR clear sequence: a DR read by DMA clears RXNE alone, so FE, NE
// and ORE stay after an SR read followed by a DMA read (and that SR read no
// longer counts). Parity, 9-bit words, 2 stop bits,
// break, idle-line detection, LIN, IrDA, smartcard, synchronous mode and
// flow control are not modelled. TE/RE switched off mid-character stop the
// line at once. The 16x receive sampling is not modelled: a character lands
// whole at its stop-bit end.
#ifndef BENCH_SIM_USART_HPP
#define BENCH_SIM_USART_HPP

#include <cstdint>
#include <deque>
#include <optional>

#include "sim/board.hpp"
#include "sim/bus.hpp"
#include "sim/dma.hpp"
#include "sim/rcc.hpp"
#include "sim/nvic.hpp"
#include "sim/registers.hpp"
#include "sim/scheduler.hpp"

namespace sim {

class Usart;

// What happens on the USART's pins, for whoever watches the line.
class UsartListener {
 public:
  virtual ~UsartListener() = default;
  // A byte left the board; its stop bit ended at `t`.
  virtual void on_usart_tx(const Usart &usart, std::uint8_t byte, Cycles t) = 0;
  // A byte arrived on the line (armed or not); its stop bit ended at `t`.
  virtual void on_usart_rx(const Usart &usart, std::uint8_t byte, Cycles t) = 0;
  // A damaged character arrived (armed or not); it ended at `t`.
  virtual void on_usart_rx_error(const Usart &usart, RxError error, Cycles t) = 0;
};

class Usart final : public Model, public DmaPeripheral, public RegisterBlock {
 public:
  // SR.
  static constexpr std::uint32_t kPe = 1U << 0;
  static constexpr std::uint32_t kFe = 1U << 1;
  static constexpr std::uint32_t kNe = 1U << 2;
  static constexpr std::uint32_t kOre = 1U << 3;
  static constexpr std::uint32_t kIdle = 1U << 4;
  static constexpr std::uint32_t kRxne = 1U << 5;
  static constexpr std::uint32_t kTc = 1U << 6;
  static constexpr std::uint32_t kTxe = 1U << 7;
  // CR1.
  static constexpr std::uint32_t kRe = 1U << 2;
  static constexpr std::uint32_t kTe = 1U << 3;
  static constexpr std::uint32_t kIdleie = 1U << 4;
  static constexpr std::uint32_t kRxneie = 1U << 5;
  static constexpr std::uint32_t kTcie = 1U << 6;
  static constexpr std::uint32_t kTxeie = 1U << 7;
  static constexpr std::uint32_t kPeie = 1U << 8;
  static constexpr std::uint32_t kUe = 1U << 13;
  // CR3.
  static constexpr std::uint32_t kEie = 1U << 0;
  static constexpr std::uint32_t kDmar = 1U << 6;
  static constexpr std::uint32_t kDmat = 1U << 7;

  // Register offsets.
  static constexpr std::uint32_t kSrOffset = 0x00;
  static constexpr std::uint32_t kDrOffset = 0x04;
  static constexpr std::uint32_t kBrrOffset = 0x08;
  static constexpr std::uint32_t kCr1Offset = 0x0C;
  static constexpr std::uint32_t kCr2Offset = 0x10;
  static constexpr std::uint32_t kCr3Offset = 0x14;
  static constexpr std::uint32_t kGtprOffset = 0x18;

  enum class Clock : std::uint8_t { apb1, apb2 };  // the bus clock the port runs on
  Usart(Scheduler &scheduler, InterruptController &nvic, int irq_source, int index, const Rcc &rcc, Clock clock);

  // RegisterBlock: the rows of kRegisters (usart.cpp).
  std::uint32_t read(std::uint32_t offset) override;
  [[nodiscard]] std::uint32_t peek(std::uint32_t offset) const override;
  void write(std::uint32_t offset, std::uint32_t value) override;
  [[nodiscard]] bool pollable(std::uint32_t offset) const override;

  [[nodiscard]] int index() const { return index_; }

  [[nodiscard]] std::uint32_t cr1() const { return cr1_; }
  [[nodiscard]] std::uint32_t cr3() const { return cr3_; }
  [[nodiscard]] std::uint32_t brr() const { return brr_; }
  [[nodiscard]] Cycles bit_cycles() const { return bit_cycles_; }
  [[nodiscard]] Cycles character_cycles() const { return 10 * bit_cycles_; }

  // The line side.
  void set_listener(UsartListener *listener) { listener_ = listener; }
  // A character arrives, its start bit at `start` (or when the line is free,
  // if later); it lasts `duration`. Returns its stop-bit end.
  Cycles inject(std::uint8_t byte, Cycles start, Cycles duration);
  Cycles inject_error(RxError error, Cycles start, Cycles duration);

  void connect_dma(DmaChannel *rx, DmaChannel *tx) {
    rx_dma_ = rx;
    tx_dma_ = tx;
  }

  // DmaPeripheral.
  std::uint32_t dma_read() override;
  void dma_write(std::uint32_t value) override;
  void dma_channel_enabled() override { update(); }

 private:
  struct Incoming {
    Cycles end;
    std::uint8_t byte;
    std::optional<RxError> error;  // a damaged character: no byte
  };
  static const RegisterMap<Usart, 7> kRegisters;

  // What the registers do beyond their rows' rules.
  void sr_read() { sr_read_ = true; }
  void sr_written(std::uint32_t old, std::uint32_t written);
  [[nodiscard]] std::uint32_t dr_value() const { return rdr_; }
  void dr_read();
  void dr_written(std::uint32_t old, std::uint32_t written);
  void brr_written(std::uint32_t old, std::uint32_t written);
  void cr1_written(std::uint32_t old, std::uint32_t written);
  void cr3_written(std::uint32_t old, std::uint32_t written);

  void on_deadline(Cycles now) override;
  void reschedule();
  void load_shift(std::uint8_t byte, Cycles start);
  // A byte written to DR (by the core or by DMA) for sending; false when the
  // transmitter is off and the byte is dropped.
  bool put_tdr(std::uint32_t value);
  void land(const Incoming &in);
  // Recomputes the interrupt line and serves the DMA requests.
  void update();
  Cycles queue(Cycles start, Cycles duration, std::uint8_t byte, std::optional<RxError> error);

  InterruptController &nvic_;
  int source_;
  int index_;
  const Rcc &rcc_;
  Clock clock_;
  UsartListener *listener_ = nullptr;
  DmaChannel *rx_dma_ = nullptr;
  DmaChannel *tx_dma_ = nullptr;
  bool in_update_ = false;

  // The register words, at their reset values from kRegisters.
  std::uint32_t sr_ = 0;
  std::uint32_t cr1_ = 0;
  std::uint32_t cr2_ = 0;
  std::uint32_t cr3_ = 0;
  std::uint32_t gtpr_ = 0;
  std::uint32_t brr_ = 0;
  Cycles bit_cycles_ = 556;
  bool sr_read_ = false;

  std::uint8_t rdr_ = 0;
  std::uint8_t tdr_ = 0;  // valid while TXE is clear
  std::uint8_t shift_ = 0;
  bool shifting_ = false;
  Cycles tx_end_ = kNever;

  std::deque<Incoming> incoming_;
  Cycles rx_free_ = 0;
};

}  // namespace sim

#endif  // BENCH_SIM_USART_HPP
