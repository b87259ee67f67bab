/*
 * Routes an access by its address to a register block, a bit-band alias or plain memory, and
 * returns how it went. The slow paths check alignment, pick the region and shift narrow data into
 * or out of its byte lane; read_word and write_word then find the block and check its clock.
 * Failures go through fail, which tells the fault handler. pollable and peek look up the same map,
 * but ignore clock gates and report nothing.
 */
#include "sim/bus.hpp"

#include <cstdio>
#include <stdexcept>

namespace sim {

namespace {

// Size 4 is a case of its own because shifting a 32-bit value by 32 is undefined. Size 1 gives
// 0xFF, size 2 gives 0xFFFF.
constexpr std::uint32_t size_mask(unsigned size) { return size >= 4 ? 0xFFFF'FFFFU : (1U << (8U * size)) - 1U; }

// One compare tests both ends: an address below base wraps to a huge difference and fails too.
constexpr bool in(std::uint32_t address, std::uint32_t base, std::uint32_t span) { return address - base < span; }

constexpr std::uint32_t kSystemControlSpan = 0x1000U;

// The word and bit that a bit-band alias address stands for.
struct AliasBit {
  bool peripheral;     // the peripheral region's alias, else SRAM's
  std::uint32_t word;  // the target word's address
  unsigned bit;
};
// The address must already be known to lie in one of the two alias regions. Each alias word stands
// for one bit: at alias offset 0x84, n is 33, so the target is the word at base + 4, bit 1.
constexpr AliasBit alias_bit(std::uint32_t address) {
  const bool peripheral = address >= Bus::kPeripheralAlias;
  const std::uint32_t n = (address - (peripheral ? Bus::kPeripheralAlias : Bus::kSramAlias)) >> 2;
  return AliasBit{peripheral, (peripheral ? Bus::kPeripheralBase : Bus::kSramBase) + (n >> 5) * 4U, n & 31U};
}

}  // namespace

std::string describe(const BusAccess &access) {
  char text[96];
  const char *what = access.status == BusStatus::unclocked ? "its unit's clock is off" : "no unit there";
  (void)std::snprintf(text, sizeof text, "%s of %u byte%s at 0x%08X: %s",
                      access.kind == AccessKind::read ? "read" : "write", access.size, access.size == 1 ? "" : "s",
                      access.address, what);
  return text;
}

// Takes whole pages only and throws otherwise. The pages keep pointers to the block and to the
// gate's enable word, so both must outlive the mapping. Mapping a page again replaces its earlier
// entry.
void Bus::map_peripheral(std::uint32_t base, std::uint32_t size, RegisterBlock &block, ClockGate gate) {
  const std::uint32_t page_size = 1U << kPageBits;
  if ((base - kPeripheralBase) % page_size != 0 || size == 0 || size % page_size != 0 ||
      base - kPeripheralBase + size > (kPeripheralPages << kPageBits)) {
    throw std::invalid_argument("register block outside the peripheral pages");
  }
  for (std::uint32_t p = (base - kPeripheralBase) >> kPageBits; p < (base - kPeripheralBase + size) >> kPageBits; ++p) {
    // A block without a gate points at a constant that is always on, so its page has a word to
    // test like the others.
    pages_.at(p) = gate.enable != nullptr ? Page{&block, base, gate.mask, gate.enable}
                                          : Page{&block, base, kAlwaysOn, &kAlwaysOn};
  }
}

RegisterBlock *Bus::block_at(std::uint32_t address) const {
  if (in(address, kSystemControlBase, kSystemControlSpan)) {
    return system_control_;
  }
  const Page *page = page_of(address);
  return page != nullptr ? page->block : nullptr;
}

// The status comes back whether or not a handler is set or reporting is on, so callers can return
// this call directly.
BusStatus Bus::fail(std::uint32_t address, unsigned size, AccessKind kind, BusStatus status) {
  if (fault_ && reporting_) {
    fault_(BusAccess{address, size, kind, status});
  }
  return status;
}

// Gives the whole aligned word that holds the address; the caller picks out its bytes. The size
// serves only the fault report. A failed read leaves value at 0.
BusStatus Bus::read_word(std::uint32_t address, std::uint32_t &value, unsigned size) {
  if (const Page *page = page_of(address)) {
    if (!page->on()) {
      value = 0;
      return fail(address, size, AccessKind::read, BusStatus::unclocked);
    }
    value = page->block->read((address & ~3U) - page->base);
    return BusStatus::ok;
  }
  if (system_control_ != nullptr && in(address, kSystemControlBase, kSystemControlSpan)) {
    value = system_control_->read((address & ~3U) - kSystemControlBase);
    return BusStatus::ok;
  }
  value = 0;
  return fail(address, size, AccessKind::read, BusStatus::unmapped);
}

// Expects value already shifted into place, with lanes marking the bits the access covers. As in
// read_word, size is only for the report.
BusStatus Bus::write_word(std::uint32_t address, std::uint32_t value, std::uint32_t lanes, unsigned size) {
  RegisterBlock *block = nullptr;
  std::uint32_t offset = 0;
  if (const Page *page = page_of(address)) {
    if (!page->on()) {
      return fail(address, size, AccessKind::write, BusStatus::unclocked);
    }
    block = page->block;
    offset = (address & ~3U) - page->base;
  } else if (system_control_ != nullptr && in(address, kSystemControlBase, kSystemControlSpan)) {
    block = system_control_;
    offset = (address & ~3U) - kSystemControlBase;
  } else {
    return fail(address, size, AccessKind::write, BusStatus::unmapped);
  }
  if (lanes != 0xFFFF'FFFFU) {
    // A narrow write keeps the register's other bytes. They come from peek, which is const, and
    // not from read, which may change the block. With lanes 0x0000FF00 only bits 8 to 15 come from
    // value.
    value = (block->peek(offset) & ~lanes) | (value & lanes);
  }
  block->write(offset, value);
  return BusStatus::ok;
}

// A failure on the peripheral side is reported by read_word with the target word's address, one on
// the SRAM side with the alias address.
BusStatus Bus::alias_read(std::uint32_t address, std::uint32_t &value) {
  const AliasBit alias = alias_bit(address);
  std::uint32_t word = 0;
  BusStatus status = BusStatus::ok;
  if (alias.peripheral) {
    status = read_word(alias.word, word, 4);
  } else if (memory_ == nullptr || !memory_->read(alias.word, 4, word)) {
    status = fail(address, 4, AccessKind::read, BusStatus::unmapped);
  }
  value = (word >> alias.bit) & 1U;
  return status;
}

// Works as a read, a change of one bit and a write of the whole word. Only bit 0 of value counts,
// so writing 2 clears the bit.
BusStatus Bus::alias_write(std::uint32_t address, std::uint32_t value) {
  const AliasBit alias = alias_bit(address);
  const std::uint32_t bit = 1U << alias.bit;
  std::uint32_t word = 0;
  if (alias.peripheral) {
    // This is a real read of the register, with whatever effects the block gives it. If it fails,
    // nothing is written and the fault is reported as a read.
    const BusStatus status = read_word(alias.word, word, 4);
    if (status != BusStatus::ok) {
      return status;
    }
    return write_word(alias.word, (value & 1U) != 0 ? word | bit : word & ~bit, 0xFFFF'FFFFU, 4);
  }
  if (memory_ == nullptr || !memory_->read(alias.word, 4, word) ||
      !memory_->write(alias.word, 4, (value & 1U) != 0 ? word | bit : word & ~bit)) {
    return fail(address, 4, AccessKind::write, BusStatus::unmapped);
  }
  return BusStatus::ok;
}

// The alignment test needs a size that is a power of two: for size 4 it checks the low two bits.
// The register regions are tried before memory, so a hole between units is a fault and never
// reaches memory_.
BusStatus Bus::read_slow(std::uint32_t address, unsigned size, std::uint32_t &value) {
  if ((address & (size - 1U)) != 0) {
    value = 0;
    return fail(address, size, AccessKind::read, BusStatus::unmapped);
  }
  if (in(address, kPeripheralBase, kAliasSpan) || in(address, kSystemControlBase, kSystemControlSpan)) {
    std::uint32_t word = 0;
    const BusStatus status = read_word(address, word, size);
    // Moves the addressed byte or halfword down to bit 0: a byte at offset 2 of 0x11223344 gives
    // 0x22.
    value = (word >> (8U * (address & 3U))) & size_mask(size);
    return status;
  }
  if (in(address, kPeripheralAlias, kAliasSpan) || in(address, kSramAlias, kAliasSpan)) {
    return alias_read(address & ~3U, value);
  }
  if (memory_ != nullptr && memory_->read(address, size, value)) {
    return BusStatus::ok;
  }
  value = 0;
  return fail(address, size, AccessKind::read, BusStatus::unmapped);
}

BusStatus Bus::write_slow(std::uint32_t address, unsigned size, std::uint32_t value) {
  if ((address & (size - 1U)) != 0) {
    return fail(address, size, AccessKind::write, BusStatus::unmapped);
  }
  if (in(address, kPeripheralBase, kAliasSpan) || in(address, kSystemControlBase, kSystemControlSpan)) {
    const unsigned shift = 8U * (address & 3U);
    // Value and mask move together into the lane. Byte 0x5A at offset 3 becomes 0x5A000000 with
    // lanes 0xFF000000.
    return write_word(address, (value & size_mask(size)) << shift, size_mask(size) << shift, size);
  }
  if (in(address, kPeripheralAlias, kAliasSpan) || in(address, kSramAlias, kAliasSpan)) {
    return alias_write(address & ~3U, value);
  }
  if (memory_ != nullptr && memory_->write(address, size, value & size_mask(size))) {
    return BusStatus::ok;
  }
  return fail(address, size, AccessKind::write, BusStatus::unmapped);
}

bool Bus::pollable(std::uint32_t address) const {
  if (system_control_ != nullptr && in(address, kSystemControlBase, kSystemControlSpan)) {
    return system_control_->pollable((address & ~3U) - kSystemControlBase);
  }
  if (const Page *page = page_of(address)) {
    return page->block->pollable((address & ~3U) - page->base);
  }
  if (in(address, kPeripheralAlias, kAliasSpan)) {
    // The target word lies in the peripheral region and not in the alias, so this calls itself
    // once at most.
    return pollable(alias_bit(address).word);
  }
  return false;
}

// Looks without disturbing: blocks are asked through their const peek, and a unit whose clock is
// off still shows its registers. On a misaligned address the result is false and value is 0.
bool Bus::peek(std::uint32_t address, unsigned size, std::uint32_t &value) const {
  value = 0;
  if ((address & (size - 1U)) != 0) {
    return false;
  }
  const RegisterBlock *block = nullptr;
  std::uint32_t base = 0;
  if (system_control_ != nullptr && in(address, kSystemControlBase, kSystemControlSpan)) {
    block = system_control_;
    base = kSystemControlBase;
  } else if (const Page *page = page_of(address)) {
    block = page->block;
    base = page->base;
  }
  if (block != nullptr) {
    value = (block->peek((address & ~3U) - base) >> (8U * (address & 3U))) & size_mask(size);
    return true;
  }
  if (in(address, kPeripheralAlias, kAliasSpan)) {
    const AliasBit alias = alias_bit(address);
    std::uint32_t word = 0;
    if (!peek(alias.word, 4, word)) {
      return false;
    }
    value = (word >> alias.bit) & 1U;
    return true;
  }
  return memory_ != nullptr && memory_->read(address, size, value);
}

}  // namespace sim
