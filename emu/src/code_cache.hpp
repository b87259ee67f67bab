// Decoded instructions kept per code address: pages of 1 KiB of flash (and its boot alias) or SRAM, each made on
// the first fetch from it and dropped when its code is written (by the loader, a debugger, or a store to SRAM).
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>

#include "emu/insn.hpp"
#include "emu/memory.hpp"
#include "emu/timing.hpp"

namespace emu {

class CodeCache {
 public:
  static constexpr std::uint32_t page_size = 1U << Memory::page_shift;
  static constexpr std::uint32_t slots = page_size / 2;

  explicit CodeCache(Memory &memory) : memory_(memory) {}

  // The decoded instruction at pc (even), or null when pc is not in flash, its alias or SRAM.
  [[gnu::always_inline]] Insn *at(std::uint32_t pc) {
    std::uint32_t i = 0;
    if (pc - map::flash < map::flash_size) {
      i = (pc - map::flash) >> Memory::page_shift;
    } else if (pc - map::sram < map::sram_size) {
      i = 2 * flash_pages + ((pc - map::sram) >> Memory::page_shift);
    } else {
      return at_alias(pc);
    }
    Insn *page = pages_[i].get();
    if (page == nullptr) {
      return new_page(i, pc);
    }
    Insn &in = page[(pc & (page_size - 1U)) >> 1U];
    return in.exec != nullptr ? &in : fill(in, pc);
  }

  // Links `in` (at `at`, just run and gone on to the next instruction) to that next instruction when both are
  // in one page and the next is straight: Insn::next_cost gets its cost after `in`. False when they can't be
  // linked, or not yet (the next one is not decoded).
  static bool link_successor(Insn &in, std::uint32_t at) {
    if ((in.seq & insn_seq::unlinked) != 0) {
      return false;
    }
    const std::uint32_t next = at + in.size;
    if (((next ^ at) >> Memory::page_shift) != 0) {
      in.seq |= insn_seq::unlinked;
      return false;
    }
    const Insn &n = (&in)[in.size >> 1U];
    if (n.exec == nullptr) {
      return false;
    }
    const int cost = n.cycles - timing::pipelining_bits(in.pipe, in.dest_regs, n);
    if ((n.seq & (insn_seq::straight | insn_seq::branches)) == 0 || cost < 0 || cost > 0xFF) {
      in.seq |= insn_seq::unlinked;
      return false;
    }
    in.next_cost = static_cast<std::uint8_t>(cost);
    in.seq |= insn_seq::linked;
    return true;
  }

  // Forget what was decoded from [address, address + n): an instruction that starts 2 bytes before may reach in.
  void forget(std::uint32_t address, std::size_t n) {
    const std::uint32_t first = address >= 2 ? address - 2U : 0U;
    const auto last = static_cast<std::uint32_t>(address + (n == 0 ? 0 : n - 1));
    for (std::uint32_t a = first & ~(page_size - 1U); a <= last && a >= (first & ~(page_size - 1U)); a += page_size) {
      drop(a);
      drop(alias_of(a));
    }
  }
  void forget_all() {
    for (auto &p : pages_) {
      p.reset();
    }
    memory_.clear_code_pages();
  }

 private:
  static constexpr std::uint32_t flash_pages = map::flash_size / page_size;
  static constexpr std::uint32_t sram_pages = map::sram_size / page_size;
  static constexpr std::uint32_t none = 0xFFFFFFFFU;

  // Flash at 0x08000000 pages [0, flash_pages); its boot alias at 0 the next as many; SRAM after them.
  static std::uint32_t index_of(std::uint32_t address) {
    if (map::within(address, map::flash, map::flash_size)) {
      return (address - map::flash) / page_size;
    }
    if (map::within(address, 0, map::flash_size)) {
      return flash_pages + address / page_size;
    }
    if (map::within(address, map::sram, map::sram_size)) {
      return 2 * flash_pages + (address - map::sram) / page_size;
    }
    return none;
  }
  static std::uint32_t alias_of(std::uint32_t address) {
    if (map::within(address, map::flash, map::flash_size)) {
      return address - map::flash;
    }
    if (map::within(address, 0, map::flash_size)) {
      return address + map::flash;
    }
    return address;
  }
  void drop(std::uint32_t address) {
    const std::uint32_t i = index_of(address);
    if (i == none || !pages_[i]) {
      return;
    }
    pages_[i].reset();
  }
  // Flash's boot alias at 0 (the reset vector's code before the starter jumps to 0x08000000).
  [[gnu::noinline]] Insn *at_alias(std::uint32_t pc) {
    if (pc >= map::flash_size) {
      return nullptr;
    }
    const std::uint32_t i = flash_pages + (pc >> Memory::page_shift);
    Insn *page = pages_[i].get();
    if (page == nullptr) {
      return new_page(i, pc);
    }
    Insn &in = page[(pc & (page_size - 1U)) >> 1U];
    return in.exec != nullptr ? &in : fill(in, pc);
  }
  [[gnu::noinline]] Insn *new_page(std::uint32_t i, std::uint32_t pc) {
    pages_[i] = std::make_unique<Insn[]>(slots);
    memory_.mark_code_page(pc);
    return fill(pages_[i][(pc & (page_size - 1U)) >> 1U], pc);
  }
  [[gnu::noinline]] Insn *fill(Insn &in, std::uint32_t pc) {
    std::uint16_t hw[2] = {0, 0};
    const std::uint8_t *p = memory_.host(pc, 2);
    if (p == nullptr) {
      return nullptr;
    }
    std::memcpy(&hw[0], p, 2);
    if (const std::uint8_t *q = memory_.host(pc + 2U, 2)) {
      std::memcpy(&hw[1], q, 2);
    }
    in = decode(hw[0], hw[1]);
    in.seq = static_cast<std::uint8_t>(fast_class(in) | (in.size == 4 && pc < map::sram ? insn_seq::wide_flash : 0U));
    return &in;
  }
  // What the run loop's fast path may run: an instruction whose cost is its table cost plus its memory waits,
  // and whose events are those of a data instruction (a fault, SEV); straight when it always goes on to the next.
  static std::uint8_t fast_class(const Insn &in) {
    switch (in.kind) {
      case Kind::exception:
      case Kind::wait:
      case Kind::msr:
      case Kind::cps:
      case Kind::long_multiply:
      case Kind::long_mult_acc:
      case Kind::divide:
        return 0;
      case Kind::branch:
      case Kind::cond_branch:
      case Kind::table_branch:
      case Kind::isb:
        return insn_seq::branches;
      default:
        return (in.dest_regs & 0x8000U) == 0 && (in.pipe & timing::pipe::refills) == 0 ? insn_seq::straight
                                                                                       : insn_seq::branches;
    }
  }

  Memory &memory_;
  std::array<std::unique_ptr<Insn[]>, 2 * flash_pages + sram_pages> pages_{};

};

}  // namespace emu
