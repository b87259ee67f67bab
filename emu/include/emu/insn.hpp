// One Thumb or Thumb-2 instruction decoded once: what it does (a function of its own), its operands in named
// fields, and what the cycle model needs to know of it. The core keeps one per code address until that code is
// written again, so decoding does the work that does not depend on the registers.
#pragma once

#include <cstdint>

#include "emu/cpu.hpp"

namespace emu {

struct Insn;
using Exec = void (*)(Cpu &cpu, const Insn &in);

// What the cycle model prices (emu/timing.hpp gives each its cycles; the pipelining and flash rules use the
// register masks below).
enum class Kind : std::uint8_t {
  alu,             // data processing, shifts, MUL, extend, bit-field, saturate, CLZ, RBIT, REV, ADR, MOVW/MOVT
  multiply_acc,    // MLA, MLS
  long_multiply,   // SMULL, UMULL (early termination: Cpu::extra_cycles)
  long_mult_acc,   // SMLAL, UMLAL (early termination: Cpu::extra_cycles)
  divide,          // SDIV, UDIV (early termination: Cpu::extra_cycles)
  load,            // LDR, LDRB, LDRH, LDRSB, LDRSH, any addressing mode but register offset, literal included
  load_reg,        // the same with a register offset
  store,           // STR, STRB, STRH with an immediate offset (pre/post-indexed included)
  store_reg,       // the same with a register offset
  load_pair,       // LDRD
  store_pair,      // STRD
  load_multiple,   // LDM, POP (imm: the register list)
  store_multiple,  // STM, PUSH (imm: the register list)
  load_exclusive,  // LDREX, LDREXB, LDREXH
  store_exclusive, // STREX, STREXB, STREXH
  branch,          // B, BL, BX, BLX: always taken
  cond_branch,     // B<cond>, CBZ, CBNZ: taken or not
  table_branch,    // TBB, TBH
  it,              // IT
  mrs,             // MRS
  msr,             // MSR
  cps,             // CPSID, CPSIE
  hint,            // NOP, YIELD, SEV, CLREX
  wait,            // WFI, WFE
  barrier,         // DMB, DSB
  isb,             // ISB
  exception,       // SVC, BKPT, UDF and undefined encodings
};

namespace insn_flag {
constexpr std::uint8_t set_flags = 1U << 0U;         // the S bit: the instruction sets the flags
constexpr std::uint8_t set_flags_outside_it = 1U << 1U;  // 16-bit forms that set the flags outside an IT block only
constexpr std::uint8_t add = 1U << 2U;               // load/store: offset added (U), else subtracted
constexpr std::uint8_t index = 1U << 3U;             // load/store: pre-indexed (P); clear: post-indexed
constexpr std::uint8_t writeback = 1U << 4U;         // load/store: base written back (W)
}  // namespace insn_flag

struct Insn {
  Exec exec = nullptr;
  // The immediate as the encoding defines it, already expanded (ThumbExpandImm, sign-extended branch offsets,
  // zero-extended offsets), or the register list of LDM/STM/PUSH/POP, or the mask/firstcond of IT (imm = the
  // 8 bits firstcond:mask), or SYSm for MRS/MSR.
  std::uint32_t imm = 0;
  // With imm's expansion, the carry out ThumbExpandImm_C gives (for the logical immediates that set flags): 0 or
  // 1, or 2 when the expansion leaves the carry flag unchanged.
  std::uint8_t imm_carry = 2;
  std::uint8_t size = 2;                     // bytes: 2 or 4
  std::uint8_t rd = 0, rn = 0, rm = 0, ra = 0;  // ra: Ra, Rt2, RdHi or RdLo as the encoding names its fourth
  std::uint8_t shift_type = 0;               // SRType of a shifted register operand: 0 LSL, 1 LSR, 2 ASR, 3 ROR (RRX: ROR #0)
  std::uint8_t shift_n = 0;                  // its amount (DecodeImmShift's, so LSR #32 is 32)
  std::uint8_t flags = 0;                    // insn_flag bits
  std::uint8_t cond = cond::al;              // B<cond>'s condition
  Kind kind = Kind::alu;
  // For the pipelining rules: the registers the address of a load or store uses (base, index; 0 for a literal
  // load), and the registers the instruction writes (PC included when it branches by writing a register).
  std::uint16_t address_regs = 0;
  std::uint16_t dest_regs = 0;
  // Set by the core after decoding (timing::annotate): the cost at zero wait states, branch refill excluded, and
  // the kind's pipelining class (timing::pipe bits), so that the run loop tests bits instead of kinds.
  std::uint8_t cycles = 1;
  std::uint8_t pipe = 0;
  // The run loop's own (insn_seq bits; decoding leaves them 0): whether the instruction after this one in the
  // same code page runs straight after it, and then its cost at zero wait states with the pipelining against
  // this one, worked out once the first time that happens.
  std::uint8_t seq = 0;
  std::uint8_t next_cost = 0;
};

namespace insn_seq {
constexpr std::uint8_t straight = 1U << 0U;    // never changes the pc, no data-dependent cycles: the fast path
                                               // may run it
constexpr std::uint8_t wide_flash = 1U << 1U;  // 32-bit, fetched from flash (or its alias): the pair stall applies
constexpr std::uint8_t linked = 1U << 2U;      // next_cost holds the straight successor's cost
constexpr std::uint8_t unlinked = 1U << 3U;    // the successor never runs on the fast path after this one
constexpr std::uint8_t branches = 1U << 4U;    // may change the pc (no data-dependent cycles either): the fast
                                               // path runs it with Cpu::next_pc set and looks at it after
}  // namespace insn_seq

// The instruction at an address, from its first halfword and the one after it (ignored when the first is 16-bit).
// An encoding the Cortex-M3 does not have decodes to an instruction that raises Event::undefined.
Insn decode(std::uint16_t hw1, std::uint16_t hw2);

// A halfword whose top five bits are 0b11101, 0b11110 or 0b11111 starts a 32-bit instruction.
constexpr bool is_wide(std::uint16_t first) { return (first >> 11U) >= 0x1DU; }

// The instruction families, each in a file of its own; each returns false for an encoding it does not own.
// Data processing (isa_data.cpp): 16-bit shifts, add/subtract, move/compare, ALU operations, hi-register ADD,
// MOV, CMP, ADR, ADD/SUB SP, extend, reverse; 32-bit modified and plain immediates, shifted registers,
// register-controlled shifts, extends, bit-field, saturate, CLZ, RBIT, REV, multiplies and divides.
bool decode_data16(std::uint16_t hw, Insn &out);
bool decode_data32(std::uint16_t hw1, std::uint16_t hw2, Insn &out);
// Memory and control (isa_memory.cpp, isa_control.cpp): loads and stores of every form, LDM/STM/PUSH/POP,
// exclusives, CLREX; B, B<cond>, BL, BX, BLX, CBZ/CBNZ, TBB/TBH, IT, hints, barriers, MRS/MSR, CPS, SVC, BKPT,
// UDF.
bool decode_memory16(std::uint16_t hw, Insn &out);
bool decode_memory32(std::uint16_t hw1, std::uint16_t hw2, Insn &out);
bool decode_control16(std::uint16_t hw, Insn &out);
bool decode_control32(std::uint16_t hw1, std::uint16_t hw2, Insn &out);

// The undefined instruction: raises Event::undefined.
void exec_undefined(Cpu &cpu, const Insn &in);

// Runs one decoded instruction at `pc`: inside an IT block its condition first (a condition-failed instruction
// does nothing but take its issue cycle), then the instruction, then ITSTATE advanced. The outputs (next_pc,
// event, extra_cycles) are set afresh. Returns false for a condition-failed instruction.
inline bool step_insn(Cpu &cpu, const Insn &in, std::uint32_t pc) {
  cpu.r[15] = pc + 4U;
  cpu.next_pc = pc + in.size;
  cpu.event = Event::none;
  cpu.extra_cycles = 0;
  const std::uint8_t it = cpu.itstate;
  if ((it & 0xFU) == 0) {
    in.exec(cpu, in);
    return true;
  }
  const bool run = cpu.passed(static_cast<std::uint8_t>(it >> 4U));
  if (run) {
    in.exec(cpu, in);
  }
  // ITAdvance(); an exception return or fault replaces ITSTATE anyway.
  cpu.itstate = Cpu::it_advanced(it);
  return run;
}

}  // namespace emu
