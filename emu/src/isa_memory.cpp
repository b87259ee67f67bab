// Loads and stores: single registers in every addressing mode, LDRD/STRD, LDM/STM/PUSH/POP, the exclusives and
// CLREX, and the memory hints PLD/PLI.
//
// Each addressing mode, width and destination has an execute function of its own (templates below), chosen at
// decode, so that executing one is an address computation, an access and a register write with no test of the
// encoding left. Offsets are stored already signed (a subtracted offset is its two's complement), so that every
// immediate form adds.
#include <array>
#include <bit>
#include <cstdint>
#include <span>

#include "emu/insn.hpp"
#include "emu/isa_memctl.hpp"
#include "emu/memory.hpp"

namespace emu {
namespace {

using memctl::Pattern;

constexpr std::uint32_t field(std::uint32_t x, unsigned hi, unsigned lo) {
  return (x >> lo) & ((2U << (hi - lo)) - 1U);
}
constexpr bool flag(std::uint32_t x, unsigned bit) { return ((x >> bit) & 1U) != 0; }
constexpr std::uint16_t reg_bit(unsigned r) { return static_cast<std::uint16_t>(1U << r); }
constexpr std::uint8_t u8(std::uint32_t x) { return static_cast<std::uint8_t>(x); }

// --- addressing --------------------------------------------------------------------------------------------
// offset: [Rn, #imm]; pre: [Rn, #imm]!; post: [Rn], #imm; reg: [Rn, Rm, LSL #n]; literal: [PC, #imm] from the
// word-aligned PC.
enum class Mode : std::uint8_t { offset, pre, post, reg, literal };
enum class Width : std::uint8_t { word, byte, sbyte, half, shalf };
// Where a loaded word goes: a register, SP (bits 1:0 dropped), or the PC (an interworking branch).
enum class Dest : std::uint8_t { reg, sp, pc };

constexpr unsigned size_of(Width w) {
  if (w == Width::word) {
    return 4;
  }
  return w == Width::byte || w == Width::sbyte ? 1U : 2U;
}

template <Mode M>
inline std::uint32_t address_of(const Cpu &cpu, const Insn &in) {
  if constexpr (M == Mode::offset || M == Mode::pre) {
    return cpu.r[in.rn] + in.imm;
  } else if constexpr (M == Mode::post) {
    return cpu.r[in.rn];
  } else if constexpr (M == Mode::reg) {
    return cpu.r[in.rn] + (cpu.r[in.rm] << in.shift_n);
  } else {
    return (cpu.r[15] & ~3U) + in.imm;
  }
}

// A written-back base may be SP, whose bits 1:0 do not exist.
inline void write_base(Cpu &cpu, unsigned n, std::uint32_t value) { cpu.r[n] = n == 13 ? value & ~3U : value; }

template <Mode M>
inline void write_back(Cpu &cpu, const Insn &in, std::uint32_t address) {
  if constexpr (M == Mode::pre) {
    write_base(cpu, in.rn, address);
  } else if constexpr (M == Mode::post) {
    write_base(cpu, in.rn, address + in.imm);
  }
}

template <Width W>
inline std::uint32_t extend(std::uint32_t v) {
  if constexpr (W == Width::sbyte) {
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int8_t>(v)));
  } else if constexpr (W == Width::shalf) {
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int16_t>(v)));
  } else {
    return v;
  }
}

// Single halfword and word accesses may be unaligned unless CCR.UNALIGN_TRP is set.
template <unsigned Size>
inline bool trapped(const Cpu &cpu, std::uint32_t address) {
  if constexpr (Size == 1) {
    return false;
  } else {
    return (address & (Size - 1U)) != 0 && cpu.unalign_trap;
  }
}

// --- single loads and stores -------------------------------------------------------------------------------
template <Mode M, Width W, Dest D>
void exec_load(Cpu &cpu, const Insn &in) {
  constexpr unsigned size = size_of(W);
  const std::uint32_t address = address_of<M>(cpu, in);
  if (trapped<size>(cpu, address)) {
    cpu.event = Event::unaligned;
    return;
  }
  std::uint32_t value = 0;
  if (!cpu.mem->read(address, size, value)) {
    cpu.event = Event::bus_fault;
    return;
  }
  write_back<M>(cpu, in, address);
  if constexpr (D == Dest::pc) {
    cpu.branch_exchange(value);
  } else if constexpr (D == Dest::sp) {
    cpu.r[13] = value & ~3U;
  } else {
    cpu.r[in.rd] = extend<W>(value);
  }
}

template <Mode M, unsigned Size>
void exec_store(Cpu &cpu, const Insn &in) {
  constexpr std::uint32_t mask = Size == 4 ? 0xFFFFFFFFU : (1U << (8U * Size)) - 1U;
  const std::uint32_t address = address_of<M>(cpu, in);
  if (trapped<Size>(cpu, address)) {
    cpu.event = Event::unaligned;
    return;
  }
  if (!cpu.mem->write(address, Size, cpu.r[in.rd] & mask)) {
    cpu.event = Event::bus_fault;
    return;
  }
  write_back<M>(cpu, in, address);
}

template <Mode M>
Exec load_exec(Width w, Dest d) {
  switch (w) {
    case Width::word:
      if (d == Dest::pc) {
        return &exec_load<M, Width::word, Dest::pc>;
      }
      return d == Dest::sp ? &exec_load<M, Width::word, Dest::sp> : &exec_load<M, Width::word, Dest::reg>;
    case Width::byte: return &exec_load<M, Width::byte, Dest::reg>;
    case Width::sbyte: return &exec_load<M, Width::sbyte, Dest::reg>;
    case Width::half: return &exec_load<M, Width::half, Dest::reg>;
    case Width::shalf: return &exec_load<M, Width::shalf, Dest::reg>;
  }
  return nullptr;
}

template <Mode M>
Exec store_exec(Width w) {
  switch (size_of(w)) {
    case 1: return &exec_store<M, 1>;
    case 2: return &exec_store<M, 2>;
    default: return &exec_store<M, 4>;
  }
}

Exec single_exec(bool load, Mode m, Width w, Dest d) {
  switch (m) {
    case Mode::offset: return load ? load_exec<Mode::offset>(w, d) : store_exec<Mode::offset>(w);
    case Mode::pre: return load ? load_exec<Mode::pre>(w, d) : store_exec<Mode::pre>(w);
    case Mode::post: return load ? load_exec<Mode::post>(w, d) : store_exec<Mode::post>(w);
    case Mode::reg: return load ? load_exec<Mode::reg>(w, d) : store_exec<Mode::reg>(w);
    case Mode::literal: return load ? load_exec<Mode::literal>(w, d) : nullptr;
  }
  return nullptr;
}

// The fields of every single load or store. `offset` is the signed immediate (or the shift of a register offset).
bool single(Insn &out, bool load, Width w, Mode m, unsigned t, unsigned n, unsigned index, std::uint32_t offset) {
  if (load && w != Width::word && (t == 13 || t == 15)) {
    return false;  // Rt 15 is the hint space (carved out in the table); a byte or halfword into SP is unpredictable
  }
  if (!load && n == 15) {
    return false;
  }
  const bool reg = m == Mode::reg;
  const bool wb = m == Mode::pre || m == Mode::post;
  out.rd = u8(t);
  out.rn = u8(n);
  out.rm = u8(index);
  if (reg) {
    out.shift_n = u8(offset);
  } else {
    out.imm = offset;
  }
  out.flags = u8((m != Mode::post ? insn_flag::index : 0U) | (wb ? insn_flag::writeback : 0U) |
                 ((offset & 0x80000000U) == 0 || reg ? insn_flag::add : 0U));
  out.kind = load ? (reg ? Kind::load_reg : Kind::load) : (reg ? Kind::store_reg : Kind::store);
  out.address_regs = m == Mode::literal ? 0 : static_cast<std::uint16_t>(reg_bit(n) | (reg ? reg_bit(index) : 0U));
  out.dest_regs = static_cast<std::uint16_t>((load ? reg_bit(t) : 0U) | (wb ? reg_bit(n) : 0U));
  Dest d = Dest::reg;
  if (t == 15) {
    d = Dest::pc;
  } else if (t == 13) {
    d = Dest::sp;
  }
  out.exec = single_exec(load, m, w, d);
  return out.exec != nullptr;
}

constexpr std::uint32_t negate_unless(bool add, std::uint32_t imm) { return add ? imm : 0U - imm; }

// 16-bit: [Rn, Rm]; [Rn, #imm5 * size]; [SP, #imm8 * 4]; [PC, #imm8 * 4].
template <bool Load, Width W>
bool d16_reg(std::uint32_t e, Insn &out) {
  return single(out, Load, W, Mode::reg, field(e, 2, 0), field(e, 5, 3), field(e, 8, 6), 0);
}
template <bool Load, Width W>
bool d16_imm(std::uint32_t e, Insn &out) {
  return single(out, Load, W, Mode::offset, field(e, 2, 0), field(e, 5, 3), 0, field(e, 10, 6) * size_of(W));
}
template <bool Load>
bool d16_sp(std::uint32_t e, Insn &out) {
  return single(out, Load, Width::word, Mode::offset, field(e, 10, 8), 13, 0, field(e, 7, 0) * 4U);
}
bool d16_literal(std::uint32_t e, Insn &out) {
  return single(out, true, Width::word, Mode::literal, field(e, 10, 8), 15, 0, field(e, 7, 0) * 4U);
}

// 32-bit: Rn at 19:16, Rt at 15:12.
template <bool Load, Width W>
bool d32_imm12(std::uint32_t e, Insn &out) {
  return single(out, Load, W, Mode::offset, field(e, 15, 12), field(e, 19, 16), 0, field(e, 11, 0));
}
// The imm8 forms: P (bit 10), U (9), W (8). P=1 U=1 W=0 is the unprivileged LDRT/STRT family, a plain access
// here since the firmware's thread mode is privileged.
template <bool Load, Width W>
bool d32_imm8(std::uint32_t e, Insn &out) {
  const bool p = flag(e, 10);
  const bool w = flag(e, 8);
  if (!p && !w) {
    return false;
  }
  Mode m = Mode::offset;
  if (!p) {
    m = Mode::post;
  } else if (w) {
    m = Mode::pre;
  }
  return single(out, Load, W, m, field(e, 15, 12), field(e, 19, 16), 0, negate_unless(flag(e, 9), field(e, 7, 0)));
}
template <bool Load, Width W>
bool d32_reg(std::uint32_t e, Insn &out) {
  return single(out, Load, W, Mode::reg, field(e, 15, 12), field(e, 19, 16), field(e, 3, 0), field(e, 5, 4));
}
template <Width W>
bool d32_literal(std::uint32_t e, Insn &out) {
  return single(out, true, W, Mode::literal, field(e, 15, 12), 15, 0, negate_unless(flag(e, 23), field(e, 11, 0)));
}

// PLD, PLI and the unallocated hints of the byte and halfword load space: nothing to do, and they never fault.
void exec_nothing(Cpu & /*cpu*/, const Insn & /*in*/) {}

bool d32_hint(std::uint32_t e, Insn &out) {
  const unsigned n = field(e, 19, 16);
  out.rn = u8(n);
  out.kind = Kind::hint;
  out.exec = exec_nothing;
  out.address_regs = n == 15 ? 0 : reg_bit(n);
  return true;
}

// --- LDRD, STRD --------------------------------------------------------------------------------------------
// Rt in rd, Rt2 in ra. Word aligned whatever CCR says.
template <Mode M>
void exec_ldrd(Cpu &cpu, const Insn &in) {
  const std::uint32_t address = address_of<M>(cpu, in);
  if ((address & 3U) != 0) {
    cpu.event = Event::unaligned;
    return;
  }
  std::uint32_t lo = 0;
  std::uint32_t hi = 0;
  if (!cpu.mem->read(address, 4, lo) || !cpu.mem->read(address + 4U, 4, hi)) {
    cpu.event = Event::bus_fault;
    return;
  }
  write_back<M>(cpu, in, address);
  cpu.r[in.rd] = lo;
  cpu.r[in.ra] = hi;
}

template <Mode M>
void exec_strd(Cpu &cpu, const Insn &in) {
  const std::uint32_t address = address_of<M>(cpu, in);
  if ((address & 3U) != 0) {
    cpu.event = Event::unaligned;
    return;
  }
  if (!cpu.mem->write(address, 4, cpu.r[in.rd]) || !cpu.mem->write(address + 4U, 4, cpu.r[in.ra])) {
    cpu.event = Event::bus_fault;
    return;
  }
  write_back<M>(cpu, in, address);
}

// P (bit 24), U (23), W (21); P=0 W=0 is the exclusives' space, not matched here.
bool dual(std::uint32_t e, Insn &out, bool load, bool literal) {
  const unsigned t = field(e, 15, 12);
  const unsigned t2 = field(e, 11, 8);
  const unsigned n = literal ? 15U : field(e, 19, 16);
  const bool p = flag(e, 24);
  const bool w = flag(e, 21);
  if (t == 13 || t == 15 || t2 == 13 || t2 == 15 || (n == 15 && (!load || w || !literal))) {
    return false;  // unpredictable: SP or PC in the pair, a PC base written back or stored through
  }
  const bool wb = w;
  Mode m = Mode::offset;
  if (literal) {
    m = Mode::literal;
  } else if (!p) {
    m = Mode::post;
  } else if (w) {
    m = Mode::pre;
  }
  out.rd = u8(t);
  out.ra = u8(t2);
  out.rn = u8(n);
  out.imm = negate_unless(flag(e, 23), field(e, 7, 0) * 4U);
  out.flags = u8((p ? insn_flag::index : 0U) | (wb ? insn_flag::writeback : 0U) |
                 (flag(e, 23) ? insn_flag::add : 0U));
  out.kind = load ? Kind::load_pair : Kind::store_pair;
  out.address_regs = literal ? 0 : reg_bit(n);
  out.dest_regs = static_cast<std::uint16_t>((load ? reg_bit(t) | reg_bit(t2) : 0U) | (wb ? reg_bit(n) : 0U));
  switch (m) {
    case Mode::offset: out.exec = load ? &exec_ldrd<Mode::offset> : &exec_strd<Mode::offset>; break;
    case Mode::pre: out.exec = load ? &exec_ldrd<Mode::pre> : &exec_strd<Mode::pre>; break;
    case Mode::post: out.exec = load ? &exec_ldrd<Mode::post> : &exec_strd<Mode::post>; break;
    default: out.exec = &exec_ldrd<Mode::literal>; break;
  }
  return true;
}
template <bool Load>
bool d32_dual(std::uint32_t e, Insn &out) {
  return dual(e, out, Load, false);
}
bool d32_ldrd_literal(std::uint32_t e, Insn &out) { return dual(e, out, true, true); }

// --- LDM, STM, PUSH, POP -----------------------------------------------------------------------------------
// imm is the register list; the list's size in bytes is kept in shift_n (these have no shift), so that the
// decrementing forms find their lowest address without counting. Registers go lowest to the lowest address.
template <bool Decrement, bool Writeback, bool Pc>
void exec_ldm(Cpu &cpu, const Insn &in) {
  const std::uint32_t start = Decrement ? cpu.r[in.rn] - in.shift_n : cpu.r[in.rn];
  if ((start & 3U) != 0) {
    cpu.event = Event::unaligned;
    return;
  }
  // All of them read before any register is written: a fault part way leaves the registers as they were.
  std::array<std::uint32_t, 16> loaded{};
  std::uint32_t address = start;
  for (std::uint32_t list = in.imm; list != 0; list &= list - 1U) {
    if (!cpu.mem->read(address, 4, loaded[static_cast<unsigned>(std::countr_zero(list))])) {
      cpu.event = Event::bus_fault;
      return;
    }
    address += 4U;
  }
  if constexpr (Writeback) {
    cpu.r[in.rn] = Decrement ? start : address;  // first: a base in the list (no writeback then) takes its load
  }
  for (std::uint32_t list = in.imm & 0x7FFFU; list != 0; list &= list - 1U) {
    const auto i = static_cast<unsigned>(std::countr_zero(list));
    cpu.r[i] = loaded[i];
  }
  if constexpr (Pc) {
    cpu.branch_exchange(loaded[15]);
  }
}

template <bool Decrement, bool Writeback>
void exec_stm(Cpu &cpu, const Insn &in) {
  const std::uint32_t start = Decrement ? cpu.r[in.rn] - in.shift_n : cpu.r[in.rn];
  if ((start & 3U) != 0) {
    cpu.event = Event::unaligned;
    return;
  }
  std::uint32_t address = start;
  for (std::uint32_t list = in.imm; list != 0; list &= list - 1U) {
    if (!cpu.mem->write(address, 4, cpu.r[static_cast<unsigned>(std::countr_zero(list))])) {
      cpu.event = Event::bus_fault;
      return;
    }
    address += 4U;
  }
  if constexpr (Writeback) {
    cpu.r[in.rn] = Decrement ? start : address;  // after: a base in the list is stored as it was
  }
}

template <bool Decrement>
Exec ldm_exec(bool wb, bool pc) {
  if (wb) {
    return pc ? &exec_ldm<Decrement, true, true> : &exec_ldm<Decrement, true, false>;
  }
  return pc ? &exec_ldm<Decrement, false, true> : &exec_ldm<Decrement, false, false>;
}

bool multiple(Insn &out, bool load, bool decrement, unsigned n, std::uint32_t list, bool wb) {
  if (list == 0 || n == 15 || (list & reg_bit(13)) != 0) {
    return false;  // unpredictable: nothing to transfer, a PC base, SP in the list
  }
  out.rn = u8(n);
  out.imm = list;
  out.shift_n = u8(4 * std::popcount(list));
  out.flags = wb ? insn_flag::writeback : 0;
  out.kind = load ? Kind::load_multiple : Kind::store_multiple;
  out.address_regs = reg_bit(n);
  out.dest_regs = static_cast<std::uint16_t>((load ? list : 0U) | (wb ? reg_bit(n) : 0U));
  const bool pc = (list & 0x8000U) != 0;
  if (load) {
    out.exec = decrement ? ldm_exec<true>(wb, pc) : ldm_exec<false>(wb, pc);
  } else if (decrement) {
    out.exec = wb ? &exec_stm<true, true> : &exec_stm<true, false>;
  } else {
    out.exec = wb ? &exec_stm<false, true> : &exec_stm<false, false>;
  }
  return true;
}

// 16-bit LDM writes the base back unless the base is in the list; STM always does.
bool d16_ldm(std::uint32_t e, Insn &out) {
  const unsigned n = field(e, 10, 8);
  const std::uint32_t list = field(e, 7, 0);
  return multiple(out, true, false, n, list, (list & reg_bit(n)) == 0);
}
bool d16_stm(std::uint32_t e, Insn &out) { return multiple(out, false, false, field(e, 10, 8), field(e, 7, 0), true); }
bool d16_push(std::uint32_t e, Insn &out) {
  return multiple(out, false, true, 13, field(e, 7, 0) | (field(e, 8, 8) << 14U), true);
}
bool d16_pop(std::uint32_t e, Insn &out) {
  return multiple(out, true, false, 13, field(e, 7, 0) | (field(e, 8, 8) << 15U), true);
}
// LDM/STM{IA,DB}.W, PUSH.W and POP.W (SP with writeback): W at bit 21.
template <bool Load, bool Decrement>
bool d32_multiple(std::uint32_t e, Insn &out) {
  std::uint32_t list = field(e, 15, 0);
  if (!Load) {
    list &= ~0x8000U;  // the PC can't be stored; its bit is one that should be zero
  }
  return multiple(out, Load, Decrement, field(e, 19, 16), list, flag(e, 21));
}

// --- exclusives --------------------------------------------------------------------------------------------
// LDREX opens the local monitor at its address; STREX stores only while it is open there, writes its status
// (0 stored, 1 not) and closes it either way. Alignment is checked first, always.
template <unsigned Size>
void exec_ldrex(Cpu &cpu, const Insn &in) {
  const std::uint32_t address = cpu.r[in.rn] + in.imm;
  if ((address & (Size - 1U)) != 0) {
    cpu.event = Event::unaligned;
    return;
  }
  std::uint32_t value = 0;
  if (!cpu.mem->read(address, Size, value)) {
    cpu.event = Event::bus_fault;
    return;
  }
  cpu.exclusive_open = true;
  cpu.exclusive_address = address;
  cpu.r[in.rd] = value;
}

// Rt in rd, the status register Rd in ra.
template <unsigned Size>
void exec_strex(Cpu &cpu, const Insn &in) {
  constexpr std::uint32_t mask = Size == 4 ? 0xFFFFFFFFU : (1U << (8U * Size)) - 1U;
  const std::uint32_t address = cpu.r[in.rn] + in.imm;
  if ((address & (Size - 1U)) != 0) {
    cpu.event = Event::unaligned;
    return;
  }
  const bool pass = cpu.exclusive_open && cpu.exclusive_address == address;
  cpu.exclusive_open = false;
  if (pass && !cpu.mem->write(address, Size, cpu.r[in.rd] & mask)) {
    cpu.event = Event::bus_fault;
    return;
  }
  cpu.r[in.ra] = pass ? 0U : 1U;
}

void exec_clrex(Cpu &cpu, const Insn & /*in*/) { cpu.exclusive_open = false; }

template <unsigned Size>
bool d32_ldrex(std::uint32_t e, Insn &out) {
  const unsigned t = field(e, 15, 12);
  const unsigned n = field(e, 19, 16);
  if (t == 13 || t == 15 || n == 15) {
    return false;
  }
  out.rd = u8(t);
  out.rn = u8(n);
  out.imm = Size == 4 ? field(e, 7, 0) * 4U : 0U;
  out.kind = Kind::load_exclusive;
  out.address_regs = reg_bit(n);
  out.dest_regs = reg_bit(t);
  out.exec = &exec_ldrex<Size>;
  return true;
}

template <unsigned Size>
bool d32_strex(std::uint32_t e, Insn &out) {
  const unsigned t = field(e, 15, 12);
  const unsigned n = field(e, 19, 16);
  const unsigned d = Size == 4 ? field(e, 11, 8) : field(e, 3, 0);
  if (d == 13 || d == 15 || t == 13 || t == 15 || n == 15 || d == n || d == t) {
    return false;
  }
  out.rd = u8(t);
  out.ra = u8(d);
  out.rn = u8(n);
  out.imm = Size == 4 ? field(e, 7, 0) * 4U : 0U;
  out.kind = Kind::store_exclusive;
  out.address_regs = reg_bit(n);
  out.dest_regs = reg_bit(d);
  out.exec = &exec_strex<Size>;
  return true;
}

bool d32_clrex(std::uint32_t /*e*/, Insn &out) {
  out.kind = Kind::hint;
  out.exec = exec_clrex;
  return true;
}

// --- the tables ----------------------------------------------------------------------------------------------
constexpr Width w8 = Width::byte, s8 = Width::sbyte, w16 = Width::half, s16 = Width::shalf, w32 = Width::word;

// clang-format off
constexpr Pattern memory16_table[] = {
  // mask  match   name                               decoder                      example rank
  {0xFE00, 0x5000, "STR (register)",                  d16_reg<false, w32>,         0x5088, 0},  // str r0, [r1, r2]
  {0xFE00, 0x5200, "STRH (register)",                 d16_reg<false, w16>,         0x5288, 0},
  {0xFE00, 0x5400, "STRB (register)",                 d16_reg<false, w8>,          0x5488, 0},
  {0xFE00, 0x5600, "LDRSB (register)",                d16_reg<true, s8>,           0x5688, 0},
  {0xFE00, 0x5800, "LDR (register)",                  d16_reg<true, w32>,          0x5888, 0},
  {0xFE00, 0x5A00, "LDRH (register)",                 d16_reg<true, w16>,          0x5A88, 0},
  {0xFE00, 0x5C00, "LDRB (register)",                 d16_reg<true, w8>,           0x5C88, 0},
  {0xFE00, 0x5E00, "LDRSH (register)",                d16_reg<true, s16>,          0x5E88, 0},
  {0xF800, 0x6000, "STR (immediate)",                 d16_imm<false, w32>,         0x6048, 0},  // str r0, [r1, #4]
  {0xF800, 0x6800, "LDR (immediate)",                 d16_imm<true, w32>,          0x6848, 0},
  {0xF800, 0x7000, "STRB (immediate)",                d16_imm<false, w8>,          0x7048, 0},  // strb r0, [r1, #1]
  {0xF800, 0x7800, "LDRB (immediate)",                d16_imm<true, w8>,           0x7848, 0},
  {0xF800, 0x8000, "STRH (immediate)",                d16_imm<false, w16>,         0x8048, 0},  // strh r0, [r1, #2]
  {0xF800, 0x8800, "LDRH (immediate)",                d16_imm<true, w16>,          0x8848, 0},
  {0xF800, 0x9000, "STR (SP relative)",               d16_sp<false>,               0x9002, 0},  // str r0, [sp, #8]
  {0xF800, 0x9800, "LDR (SP relative)",               d16_sp<true>,                0x9802, 0},
  {0xF800, 0x4800, "LDR (literal)",                   d16_literal,                 0x4802, 0},  // ldr r0, [pc, #8]
  {0xFE00, 0xB400, "PUSH",                            d16_push,                    0xB510, 0},  // push {r4, lr}
  {0xFE00, 0xBC00, "POP",                             d16_pop,                     0xBD10, 0},  // pop {r4, pc}
  {0xF800, 0xC000, "STM",                             d16_stm,                     0xC105, 0},  // stmia r1!, {r0, r2}
  {0xF800, 0xC800, "LDM",                             d16_ldm,                     0xC905, 0},  // ldmia r1!, {r0, r2}
};

// hw1 << 16 | hw2. Loads: hw1 = 1111 100 S U size 1 Rn (S sign, U add / imm12 form); stores: 1111 1000 U size 0 Rn.
constexpr Pattern memory32_table[] = {
  // mask      match       name                               decoder                      example     rank
  // The memory hints: Rt = 1111 in the byte and halfword load space.
  {0xFE5FF000, 0xF81FF000, "PLD/PLI/hint (literal)",          d32_hint,                    0xF89FF004, 3},  // pld [pc, #4]
  {0xFED0F000, 0xF890F000, "PLD/PLI/hint (imm12)",            d32_hint,                    0xF891F004, 2},  // pld [r1, #4]
  {0xFED0FF00, 0xF810FC00, "PLD/PLI/hint (imm8)",             d32_hint,                    0xF811FC04, 2},  // pld [r1, #-4]
  {0xFED0FFC0, 0xF810F000, "PLD/PLI/hint (register)",         d32_hint,                    0xF811F033, 2},  // pld [r1, r3, lsl #3]
  // Literal loads: Rn = 1111 out of every load form.
  {0xFF7F0000, 0xF85F0000, "LDR (literal)",                   d32_literal<w32>,            0xF85F1008, 1},  // ldr.w r1, [pc, #-8]
  {0xFF7F0000, 0xF81F0000, "LDRB (literal)",                  d32_literal<w8>,             0xF89F2004, 1},
  {0xFF7F0000, 0xF91F0000, "LDRSB (literal)",                 d32_literal<s8>,             0xF99F2004, 1},
  {0xFF7F0000, 0xF83F0000, "LDRH (literal)",                  d32_literal<w16>,            0xF8BF2004, 1},
  {0xFF7F0000, 0xF93F0000, "LDRSH (literal)",                 d32_literal<s16>,            0xF9BF2004, 1},
  {0xFFF00000, 0xF8D00000, "LDR (imm12)",                     d32_imm12<true, w32>,        0xF8D12004, 0},  // ldr.w r2, [r1, #4]
  {0xFFF00000, 0xF8900000, "LDRB (imm12)",                    d32_imm12<true, w8>,         0xF8912004, 0},
  {0xFFF00000, 0xF9900000, "LDRSB (imm12)",                   d32_imm12<true, s8>,         0xF9912004, 0},
  {0xFFF00000, 0xF8B00000, "LDRH (imm12)",                    d32_imm12<true, w16>,        0xF8B12004, 0},
  {0xFFF00000, 0xF9B00000, "LDRSH (imm12)",                   d32_imm12<true, s16>,        0xF9B12004, 0},
  {0xFFF00800, 0xF8500800, "LDR/LDRT (imm8)",                 d32_imm8<true, w32>,         0xF8512D04, 0},  // ldr r2, [r1, #-4]!
  {0xFFF00800, 0xF8100800, "LDRB/LDRBT (imm8)",               d32_imm8<true, w8>,          0xF8112B01, 0},  // ldrb r2, [r1], #1
  {0xFFF00800, 0xF9100800, "LDRSB/LDRSBT (imm8)",             d32_imm8<true, s8>,          0xF9112C01, 0},  // ldrsb r2, [r1, #-1]
  {0xFFF00800, 0xF8300800, "LDRH/LDRHT (imm8)",               d32_imm8<true, w16>,         0xF8312F02, 0},  // ldrh r2, [r1, #2]!
  {0xFFF00800, 0xF9300800, "LDRSH/LDRSHT (imm8)",             d32_imm8<true, s16>,         0xF9312E02, 0},  // ldrsht r2, [r1, #2]
  {0xFFF00FC0, 0xF8500000, "LDR (register)",                  d32_reg<true, w32>,          0xF8512023, 0},  // ldr.w r2, [r1, r3, lsl #2]
  {0xFFF00FC0, 0xF8100000, "LDRB (register)",                 d32_reg<true, w8>,           0xF8112003, 0},
  {0xFFF00FC0, 0xF9100000, "LDRSB (register)",                d32_reg<true, s8>,           0xF9112013, 0},
  {0xFFF00FC0, 0xF8300000, "LDRH (register)",                 d32_reg<true, w16>,          0xF8312003, 0},
  {0xFFF00FC0, 0xF9300000, "LDRSH (register)",                d32_reg<true, s16>,          0xF9312003, 0},
  {0xFFF00000, 0xF8C00000, "STR (imm12)",                     d32_imm12<false, w32>,       0xF8C12004, 0},  // str.w r2, [r1, #4]
  {0xFFF00000, 0xF8800000, "STRB (imm12)",                    d32_imm12<false, w8>,        0xF8812004, 0},
  {0xFFF00000, 0xF8A00000, "STRH (imm12)",                    d32_imm12<false, w16>,       0xF8A12004, 0},
  {0xFFF00800, 0xF8400800, "STR/STRT (imm8)",                 d32_imm8<false, w32>,        0xF84D2D04, 0},  // str r2, [sp, #-4]!
  {0xFFF00800, 0xF8000800, "STRB/STRBT (imm8)",               d32_imm8<false, w8>,         0xF8012901, 0},  // strb r2, [r1], #-1
  {0xFFF00800, 0xF8200800, "STRH/STRHT (imm8)",               d32_imm8<false, w16>,        0xF8212C02, 0},  // strh r2, [r1, #-2]
  {0xFFF00FC0, 0xF8400000, "STR (register)",                  d32_reg<false, w32>,         0xF8412023, 0},  // str.w r2, [r1, r3, lsl #2]
  {0xFFF00FC0, 0xF8000000, "STRB (register)",                 d32_reg<false, w8>,          0xF8012003, 0},
  {0xFFF00FC0, 0xF8200000, "STRH (register)",                 d32_reg<false, w16>,         0xF8212013, 0},
  // hw1 = 1110 100 op 0 W L Rn
  {0xFFD00000, 0xE8800000, "STM.W",                           d32_multiple<false, false>,  0xE8A1000C, 0},  // stmia.w r1!, {r2, r3}
  {0xFFD00000, 0xE8900000, "LDM.W, POP.W",                    d32_multiple<true, false>,   0xE8BD8FF0, 0},  // pop.w {r4-r11, pc}
  {0xFFD00000, 0xE9000000, "STMDB, PUSH.W",                   d32_multiple<false, true>,   0xE92D4FF0, 0},  // push.w {r4-r11, lr}
  {0xFFD00000, 0xE9100000, "LDMDB",                           d32_multiple<true, true>,    0xE911000C, 0},  // ldmdb r1, {r2, r3}
  // hw1 = 1110 100 P U 1 W L Rn; P = 0 W = 0 holds the exclusives and the table branches.
  {0xFF5F0000, 0xE95F0000, "LDRD (literal)",                  d32_ldrd_literal,            0xE9DF2302, 1},  // ldrd r2, r3, [pc, #8]
  {0xFF500000, 0xE9500000, "LDRD (immediate)",                d32_dual<true>,              0xE9D12302, 0},  // ldrd r2, r3, [r1, #8]
  {0xFF700000, 0xE8700000, "LDRD (post-indexed)",             d32_dual<true>,              0xE8F12302, 0},  // ldrd r2, r3, [r1], #8
  {0xFF500000, 0xE9400000, "STRD (immediate)",                d32_dual<false>,             0xE9612302, 0},  // strd r2, r3, [r1, #-8]!
  {0xFF700000, 0xE8600000, "STRD (post-indexed)",             d32_dual<false>,             0xE8612302, 0},  // strd r2, r3, [r1], #-8
  {0xFFF00000, 0xE8400000, "STREX",                           d32_strex<4>,                0xE8412001, 0},  // strex r0, r2, [r1, #4]
  {0xFFF00000, 0xE8500000, "LDREX",                           d32_ldrex<4>,                0xE8512F01, 0},  // ldrex r2, [r1, #4]
  {0xFFF000F0, 0xE8C00040, "STREXB",                          d32_strex<1>,                0xE8C12F40, 0},  // strexb r0, r2, [r1]
  {0xFFF000F0, 0xE8C00050, "STREXH",                          d32_strex<2>,                0xE8C12F50, 0},
  {0xFFF000F0, 0xE8D00040, "LDREXB",                          d32_ldrex<1>,                0xE8D12F4F, 0},  // ldrexb r2, [r1]
  {0xFFF000F0, 0xE8D00050, "LDREXH",                          d32_ldrex<2>,                0xE8D12F5F, 0},
  // In the miscellaneous control space (hw1 = 1111 0011 1011, op at hw2 7:4), beside the barriers.
  {0xFFF0D0F0, 0xF3B08020, "CLREX",                           d32_clrex,                   0xF3BF8F2F, 0},
};
// clang-format on

}  // namespace

namespace memctl {
std::span<const Pattern> memory16_patterns() { return memory16_table; }
std::span<const Pattern> memory32_patterns() { return memory32_table; }
}  // namespace memctl

bool decode_memory16(std::uint16_t hw, Insn &out) {
  return memctl::decode_by(memory16_table, hw, out);
}

bool decode_memory32(std::uint16_t hw1, std::uint16_t hw2, Insn &out) {
  return memctl::decode_by(memory32_table, memctl::wide(hw1, hw2), out);
}

}  // namespace emu
