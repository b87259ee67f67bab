// The board's address space as the core and the DMA see it: every register
// block at its chip address, the bit-band aliases, and the memory (flash and
// SRAM) that a board provides.
//
// Register blocks are word registers at word offsets. An 8- or 16-bit access
// reaches the word that holds it: a read returns those bytes of the word (with
// the word's read side effects), a write merges the bytes into what the
// register holds without side effects (peek) and writes the word. Write-only
// and write-1-to-clear registers peek as 0, rc_w0 flags peek as they stand,
// so a narrow write leaves the other bytes' flags alone.
//
// The bit-band aliases: word n of 0x42000000 is bit n % 32 of the word at
// 0x40000000 + n / 32 * 4 (byte offset and bit folded together), and the same
// for SRAM at 0x22000000 over 0x20000000. A read returns that bit (the word is
// read, with its side effects); a write reads the word, changes that bit and
// writes the word back, as the chip's bus matrix does.
//
// Clock gating: a unit whose enable bit in RCC is off ignores writes and reads
// as 0, as the chip does; the bus also reports such an access (it is always a
// firmware bug here). An access no block claims is a bus error.
#ifndef BENCH_SIM_BUS_HPP
#define BENCH_SIM_BUS_HPP

#include <array>
#include <cstdint>
#include <functional>
#include <string>

namespace sim {

enum class BusStatus : std::uint8_t { ok, unmapped, unclocked };
enum class AccessKind : std::uint8_t { read, write };

// One access, for fault reports.
struct BusAccess {
  std::uint32_t address = 0;
  unsigned size = 0;
  AccessKind kind = AccessKind::read;
  BusStatus status = BusStatus::ok;
};
// "write of 4 bytes at 0x40013804: no unit there" and the like.
std::string describe(const BusAccess &access);

class RegisterBlock {
 public:
  RegisterBlock() = default;
  RegisterBlock(const RegisterBlock &) = delete;
  RegisterBlock &operator=(const RegisterBlock &) = delete;
  RegisterBlock(RegisterBlock &&) = delete;
  RegisterBlock &operator=(RegisterBlock &&) = delete;
  virtual ~RegisterBlock() = default;

  // A read of the word at `offset` (a multiple of 4), with its side effects.
  virtual std::uint32_t read(std::uint32_t offset) = 0;
  // What the word holds, without side effects: a debugger's view. Write-only
  // fields show what was last written.
  [[nodiscard]] virtual std::uint32_t peek(std::uint32_t offset) const = 0;
  virtual void write(std::uint32_t offset, std::uint32_t value) = 0;
  // Reading the word has no side effect a second time running, and what it
  // reads changes only at a model's event or by a write: a busy wait on it
  // may jump to the next event. Data registers that pop, flags that clear on
  // a read, and free-running counters are not.
  [[nodiscard]] virtual bool pollable(std::uint32_t offset) const {
    (void)offset;
    return false;
  }
};

// Memory outside the register blocks, provided by the board (flash and SRAM
// of the emulated core; on the host board, the firmware's own memory).
class Memory {
 public:
  Memory() = default;
  Memory(const Memory &) = delete;
  Memory &operator=(const Memory &) = delete;
  Memory(Memory &&) = delete;
  Memory &operator=(Memory &&) = delete;
  virtual ~Memory() = default;
  // false: nothing at that address.
  virtual bool read(std::uint32_t address, unsigned size, std::uint32_t &value) = 0;
  virtual bool write(std::uint32_t address, unsigned size, std::uint32_t value) = 0;
};

// Where a unit's clock enable lives: a register word of RCC and its bit.
struct ClockGate {
  const std::uint32_t *enable = nullptr;  // nullptr: always clocked
  std::uint32_t mask = 0;
  [[nodiscard]] bool on() const { return enable == nullptr || (*enable & mask) != 0; }
};

class Bus {
 public:
  static constexpr std::uint32_t kPeripheralBase = 0x4000'0000U;
  static constexpr std::uint32_t kPeripheralAlias = 0x4200'0000U;
  static constexpr std::uint32_t kSramBase = 0x2000'0000U;
  static constexpr std::uint32_t kSramAlias = 0x2200'0000U;
  static constexpr std::uint32_t kAliasSpan = 0x0200'0000U;  // 1 MiB of targets, a word per bit
  static constexpr std::uint32_t kSystemControlBase = 0xE000'E000U;
  static constexpr std::uint32_t kPageBits = 10;  // every peripheral block starts on a 1 KiB boundary
  static constexpr std::uint32_t kPeripheralPages = 256;  // 0x40000000..0x4003FFFF

  // Maps a block over [base, base + size) of the peripheral region (size a
  // whole number of 1 KiB pages), or the core's system control space.
  void map_peripheral(std::uint32_t base, std::uint32_t size, RegisterBlock &block, ClockGate gate = {});
  void map_system_control(RegisterBlock &block) { system_control_ = &block; }
  void set_memory(Memory *memory) { memory_ = memory; }

  // An access of 1, 2 or 4 bytes at `address` (aligned to its size). The
  // common case, a word of a clocked peripheral, is decided here inline.
  BusStatus read(std::uint32_t address, unsigned size, std::uint32_t &value) {
    if (const Page *page = clocked_word(address, size)) {
      value = page->block->read(address - page->base);
      return BusStatus::ok;
    }
    return read_slow(address, size, value);
  }
  BusStatus write(std::uint32_t address, unsigned size, std::uint32_t value) {
    if (const Page *page = clocked_word(address, size)) {
      page->block->write(address - page->base, value);
      return BusStatus::ok;
    }
    return write_slow(address, size, value);
  }
  // The DMA's accesses: a failure is the channel's transfer error, which the
  // firmware sees, not a fault of the core.
  // Memory (below the peripheral region, outside SRAM's alias) is decided
  // here at once: a DMA into a buffer is the common case.
  BusStatus dma_read(std::uint32_t address, unsigned size, std::uint32_t &value) {
    if (plain_memory(address)) {
      return memory_ != nullptr && (address & (size - 1U)) == 0 && memory_->read(address, size, value)
                 ? BusStatus::ok
                 : BusStatus::unmapped;
    }
    const Quiet quiet(*this);
    return read(address, size, value);
  }
  BusStatus dma_write(std::uint32_t address, unsigned size, std::uint32_t value) {
    if (plain_memory(address)) {
      return memory_ != nullptr && (address & (size - 1U)) == 0 && memory_->write(address, size, value)
                 ? BusStatus::ok
                 : BusStatus::unmapped;
    }
    const Quiet quiet(*this);
    return write(address, size, value);
  }
  // A debugger's read: no side effects, and a unit without its clock shows
  // its registers all the same.
  bool peek(std::uint32_t address, unsigned size, std::uint32_t &value) const;

  // A read of the word at `address` may be skipped over by a busy wait (see
  // RegisterBlock::pollable); false where nothing is mapped.
  [[nodiscard]] bool pollable(std::uint32_t address) const;

  // Called on every access that fails (a bus error or an unclocked unit),
  // before the access completes as the chip completes it.
  void on_fault(std::function<void(const BusAccess &)> handler) { fault_ = std::move(handler); }

  // The block mapped at `address`, if any (tests and the debugger).
  [[nodiscard]] RegisterBlock *block_at(std::uint32_t address) const;

 private:
  static constexpr bool plain_memory(std::uint32_t address) {
    return address < kPeripheralBase && address - kSramAlias >= kAliasSpan;
  }
  struct Quiet {
    explicit Quiet(Bus &on) : bus(on), was(on.reporting_) { on.reporting_ = false; }
    ~Quiet() { bus.reporting_ = was; }
    Quiet(const Quiet &) = delete;
    Quiet &operator=(const Quiet &) = delete;
    Quiet(Quiet &&) = delete;
    Quiet &operator=(Quiet &&) = delete;
    Bus &bus;
    bool was;
  };
  // A page's clock test is one load and one AND: an ungated block's enable
  // word is kAlwaysOn, and a page no block claims reads kNeverOn, so that
  // the fast path needs no test of its own for either.
  static constexpr std::uint32_t kAlwaysOn = 0xFFFF'FFFFU;
  static constexpr std::uint32_t kNeverOn = 0;
  struct Page {
    RegisterBlock *block = nullptr;
    std::uint32_t base = 0;
    std::uint32_t mask = 0;
    const std::uint32_t *enable = &kNeverOn;
    [[nodiscard]] bool on() const { return (*enable & mask) != 0; }
  };

  // The page of a word access to a mapped, clocked block, else nullptr (the
  // slow path sorts out the rest: narrow, unaligned, unclocked, unmapped).
  [[nodiscard]] const Page *clocked_word(std::uint32_t address, unsigned size) const {
    const std::uint32_t offset = address - kPeripheralBase;
    if (size != 4 || (address & 3U) != 0 || offset >= (kPeripheralPages << kPageBits)) {
      return nullptr;
    }
    const Page &page = pages_[offset >> kPageBits];
    return page.on() ? &page : nullptr;
  }

  [[nodiscard]] const Page *page_of(std::uint32_t address) const {
    const std::uint32_t offset = address - kPeripheralBase;
    if (offset >= (kPeripheralPages << kPageBits)) {
      return nullptr;
    }
    const Page &page = pages_[offset >> kPageBits];
    return page.block != nullptr ? &page : nullptr;
  }
  BusStatus read_slow(std::uint32_t address, unsigned size, std::uint32_t &value);
  BusStatus write_slow(std::uint32_t address, unsigned size, std::uint32_t value);
  BusStatus read_word(std::uint32_t address, std::uint32_t &value, unsigned size);
  BusStatus write_word(std::uint32_t address, std::uint32_t value, std::uint32_t lanes, unsigned size);
  BusStatus alias_read(std::uint32_t address, std::uint32_t &value);
  BusStatus alias_write(std::uint32_t address, std::uint32_t value);
  BusStatus fail(std::uint32_t address, unsigned size, AccessKind kind, BusStatus status);

  std::array<Page, kPeripheralPages> pages_{};
  RegisterBlock *system_control_ = nullptr;
  Memory *memory_ = nullptr;
  std::function<void(const BusAccess &)> fault_;
  bool reporting_ = true;
};

}  // namespace sim

#endif  // BENCH_SIM_BUS_HPP
