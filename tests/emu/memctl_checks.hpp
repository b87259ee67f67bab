// What the memory and control families' tests share: one instruction run against the memory map, and the rules
// every decode table keeps.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <span>

#include "emu/cpu.hpp"
#include "emu/insn.hpp"
#include "emu/isa_memctl.hpp"
#include "emu/memory.hpp"
#include "fake_system.hpp"

namespace emu::test {

// A core without its run loop: the registers, the memory map, and one instruction stepped at a time.
class Machine {
 public:
  static constexpr std::uint32_t code = 0x20000100;  // SRAM, word aligned
  static constexpr std::uint32_t data = 0x20001000;
  static constexpr std::uint32_t stack = 0x20002000;

  Machine() {
    cpu.mem = &mem;
    cpu.r[13] = stack;
  }
  Machine(const Machine &) = delete;
  Machine &operator=(const Machine &) = delete;
  ~Machine() = default;

  // Decodes and runs the instruction (hw2 ignored for a 16-bit one) placed at `pc`.
  Insn run(std::uint16_t hw1, std::uint16_t hw2 = 0, std::uint32_t pc = code) {
    set16(pc, hw1);
    if (is_wide(hw1)) {
      set16(pc + 2U, hw2);
    }
    const Insn in = decode(hw1, hw2);
    step_insn(cpu, in, pc);
    return in;
  }

  void set16(std::uint32_t address, std::uint16_t v) { std::memcpy(mem.host(address, 2), &v, 2); }
  void set32(std::uint32_t address, std::uint32_t v) { std::memcpy(mem.host(address, 4), &v, 4); }
  [[nodiscard]] std::uint32_t get32(std::uint32_t address) const {
    std::uint32_t v = 0;
    std::memcpy(&v, mem.host(address, 4), 4);
    return v;
  }
  // r0-r14: r15 is the core's to set before each instruction.
  [[nodiscard]] static std::array<std::uint32_t, 15> gprs(const Cpu &c) {
    std::array<std::uint32_t, 15> out{};
    std::copy_n(c.r.begin(), out.size(), out.begin());
    return out;
  }
  [[nodiscard]] std::uint8_t get8(std::uint32_t address) const { return *mem.host(address, 1); }

  FakeSystem system;
  Memory mem{system};
  Cpu cpu;
};

// Every entry's example is of its own pattern, is found through that entry (and through decode() as a whole,
// so no earlier family claims it) and decodes; patterns that overlap say which wins by rank, the winner first.
inline void check_table(std::span<const memctl::Pattern> table, bool wide) {
  for (std::size_t i = 0; i < table.size(); ++i) {
    const memctl::Pattern &p = table[i];
    SCOPED_TRACE(p.name);
    EXPECT_EQ(p.match & ~p.mask, 0U);
    EXPECT_EQ(p.example & p.mask, p.match) << "the example is not of its own pattern";
    EXPECT_EQ(memctl::lookup(table, p.example), &p) << "the example is taken by an earlier entry";
    if (!wide) {
      EXPECT_EQ(p.mask >> 16U, 0U);
    }
    Insn in;
    in.size = wide ? 4 : 2;
    EXPECT_TRUE(p.decode(p.example, in));
    EXPECT_NE(in.exec, nullptr);
    const auto hw1 = static_cast<std::uint16_t>(wide ? p.example >> 16U : p.example);
    const auto hw2 = static_cast<std::uint16_t>(wide ? p.example : 0U);
    const Insn full = decode(hw1, hw2);
    EXPECT_EQ(full.exec, in.exec) << "decode() runs something else for the example";
    EXPECT_EQ(full.kind, in.kind);
    for (std::size_t j = i + 1; j < table.size(); ++j) {
      const memctl::Pattern &q = table[j];
      if ((p.mask & q.mask & (p.match ^ q.match)) == 0) {
        EXPECT_GT(p.rank, q.rank) << "overlaps " << q.name << " without winning over it";
      }
    }
  }
}

}  // namespace emu::test
