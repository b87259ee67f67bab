// What the core needs to know of Thumb code without running it: instruction lengths, and which instructions a
// polling pass may hold if skipping identical passes is to stay sound.
#pragma once

#include <cstdint>
#include <span>

namespace emu::thumb {

// A halfword whose top five bits are 0b11101, 0b11110 or 0b11111 starts a 32-bit instruction.
constexpr bool is_wide(std::uint16_t first) { return (first >> 11) >= 0x1D; }

constexpr std::uint16_t wfi = 0xBF30;
// The other hints: libunicorn's Cortex-M3 rejects them as undefined; the core runs them as no-ops.
constexpr bool is_wfe_sev_or_yield(std::uint16_t hw) { return hw == 0xBF20 || hw == 0xBF40 || hw == 0xBF10; }

struct BlockInfo {
  std::uint32_t instructions = 0;
  // Only loads, data processing, compares and branches, calls included: no store, no system op. A call is pure
  // as such (it writes LR, a register); the callee's blocks are judged on their own, so one that pushes is not.
  bool pure = true;
  bool ends_in_wfi = false;  // WFI: the core sleeps until an exception is pending
};

// Decodes the halfwords of one translated block (it may end in the middle of an instruction only at its end,
// which counts as one).
BlockInfo classify(std::span<const std::uint16_t> code);

// True for a 16-bit instruction, or a 32-bit one given both halfwords, that a pure pass may contain.
bool pure16(std::uint16_t hw);
bool pure32(std::uint16_t hw1, std::uint16_t hw2);

// True for an instruction that reads or writes data memory other than a PC-relative literal (those read flash,
// which does not fault): loads, stores, push, pop, table branches.
bool accesses_data(std::uint16_t hw1, std::uint16_t hw2);

}  // namespace emu::thumb
