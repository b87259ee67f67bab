/*
 * Generates short sequences of Thumb instructions and runs them on both engines in step. generate
 * draws classes from a pool; each class's make function appends encoded items through Gen::emit
 * and may attach callbacks to them. After the items are laid out, place writes the chosen branch
 * offset or table into an item, and during run fixup sets registers and memory just before the
 * item executes, so accesses and jumps land where they should. Random choices come from a Source
 * in both phases, so the order of draws is part of what a seed or a fuzz input means.
 */
#include "thumb_gen.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>

#include "emu/insn.hpp"

namespace emu::oracle {

// --- sources -----------------------------------------------------------------------------------------------------
std::uint32_t Source::below(std::uint32_t n) {
  // A bound of 0 or 1 has a single answer, so it is returned without consuming any input; this
  // also keeps a zero n away from the modulo below.
  if (n <= 1) {
    return 0;
  }
  // Takes only as many bytes as n needs, which makes a fuzz input go further: n = 256 takes one
  // byte and reaches 0 to 255, n = 257 takes two.
  const unsigned bytes = n <= 0x100U ? 1U : n <= 0x10000U ? 2U : 4U;
  return take(bytes) % n;
}

// A register value that favours the places where flags and carries change: of eight draws, one
// gives 0 to 39, one an entry of the edge list, one 0 down to -39, and the other five a full
// random word.
std::uint32_t Source::value() {
  static constexpr std::uint32_t edges[] = {0,          1,          2,          0x7FFFFFFFU, 0x80000000U,
                                            0xFFFFFFFFU, 0x80000001U, 0xFFFFFFFEU, 0x0000FFFFU, 0x00008000U,
                                            0x00007FFFU, 0xFFFF8000U, 0x000000FFU, 0x00000080U, 0x0000007FU,
                                            0xFFFFFF80U, 0x00010000U, 0x40000000U, 0xC0000000U, 31, 32, 33};
  switch (below(8)) {
    case 0: return below(40);
    case 1: return edges[below(std::size(edges))];
    case 2: return 0U - below(40);
    default: return word();
  }
}

// One generator step per call, whatever the width. The four-byte case returns early because a
// shift by 32 on a 32-bit value would be undefined.
std::uint32_t RandomSource::take(unsigned bytes) {
  const auto v = static_cast<std::uint32_t>(rng_());
  return bytes >= 4 ? v : v & ((1U << (8U * bytes)) - 1U);
}

// Assembles bytes little-endian and reads zeros once the input has run out. From then on each draw
// from below() is 0, so a loop that redraws until it sees something different would not end;
// generators have to finish when the same value keeps coming.
std::uint32_t ByteSource::take(unsigned bytes) {
  std::uint32_t v = 0;
  for (unsigned i = 0; i < bytes; ++i) {
    if (pos_ < bytes_.size()) {
      v |= std::uint32_t{bytes_[pos_]} << (8U * i);
    }
    ++pos_;
  }
  return v;
}

// --- run-time view ---------------------------------------------------------------------------------------------
std::uint32_t Runtime::reg(unsigned n) const { return n == 15 ? pair.pc() + 4U : pair.ours.cpu.r[n]; }

// A random place in the window such that the whole access fits. Slots are counted from the
// window's start in steps of align: for size 8 and align 4 the last one starts 8 bytes before the
// end. size must not exceed the window, or the unsigned subtraction wraps.
std::uint32_t Runtime::address(unsigned size, unsigned align) {
  const std::uint32_t slots = (layout::window_size - size) / align + 1U;
  return layout::window + src.below(slots) * align;
}

// The new item goes to the end of the list. Callers finish with the returned reference before they
// emit again, since growing the list may move the items.
Item &Gen::emit(std::uint16_t hw) {
  Item &item = items.emplace_back();
  item.hw1 = hw;
  item.size = 2;
  return item;
}

Item &Gen::emit(std::uint16_t hw1, std::uint16_t hw2) {
  Item &item = items.emplace_back();
  item.hw1 = hw1;
  item.hw2 = hw2;
  item.size = 4;
  return item;
}

namespace {

constexpr std::uint16_t gp = 0x5FFF;   // r0-r12 and lr: what most encodings allow
constexpr std::uint16_t low = 0x00FF;  // r0-r7

std::uint16_t u16(std::uint32_t v) { return static_cast<std::uint16_t>(v); }

// Draws k below the number of allowed registers and walks up to the k-th set bit; k is only
// counted down on allowed registers. With 0x5FFF, k = 13 gives r14, because r13 is passed over. An
// empty set falls through the loop and throws.
unsigned pick(Source &s, std::uint16_t allowed) {
  unsigned k = s.below(static_cast<std::uint32_t>(std::popcount(allowed)));
  for (unsigned r = 0; r < 16; ++r) {
    if (((allowed >> r) & 1U) != 0 && k-- == 0) {
      return r;
    }
  }
  throw std::logic_error("pick from an empty register set");
}

std::uint16_t bit(unsigned r) { return static_cast<std::uint16_t>(1U << r); }

// Load/store sizes and the alignment generated for them: now and then off it, where the architecture allows.
unsigned align_for(Source &s, unsigned size) { return size == 1 || s.one_in(4) ? 1U : size; }

// The base that puts the access at a random window address: address = base + offset.
Fixup base_at(unsigned rn, std::int32_t offset, unsigned size, unsigned align) {
  // Captured by value because the callback runs long after the generator has returned. The
  // subtraction wraps modulo 2^32, which makes negative offsets work: with offset -8 the base
  // becomes a + 8, and the instruction subtracts 8 again.
  return [=](Runtime &rt, const Item &) {
    const std::uint32_t a = rt.address(size, align);
    rt.set(rn, a - static_cast<std::uint32_t>(offset));
  };
}

// address = base + (index << shift), the index as the registers have it.
Fixup base_indexed(unsigned rn, unsigned rm, unsigned shift, unsigned size, unsigned align) {
  // rn and rm must be different registers, as setting the base would otherwise change the index;
  // callers remove rm from the choice of rn. Any index value works by wrapping: with rm =
  // 0xFFFFFFFF and shift 2 the index is -4, so the base is set to a + 4.
  return [=](Runtime &rt, const Item &) {
    const std::uint32_t a = rt.address(size, align);
    rt.set(rn, a - (rt.reg(rm) << shift));
  };
}

// A branch target, and the encodings that reach it.
void wants(Item &item, std::int32_t min, std::int32_t max, unsigned n = 1) {
  // The limits are inclusive and count from the item's own address, not from the PC value the
  // instruction sees, which is 4 higher. An encoding that reaches -256 to 254 from the PC
  // therefore asks for -252 to 258.
  item.targets_wanted = n;
  item.min_offset = min;
  item.max_offset = max;
}

// Distance as the encodings hold it, from the instruction's address plus 4. A backward target
// wraps to two's complement, and the encoders take the bits they need from that: a branch to
// itself gives 0xFFFFFFFC.
std::uint32_t offset_of(std::uint32_t self, std::uint32_t target) { return target - (self + 4U); }

// The conditional form holds 21 bits of offset: sign in bit 20, then J2 from bit 19 and J1 from
// bit 18, stored as they are. This differs from the unconditional form below, which mixes its J
// bits with the sign.
void encode_b_t3(Item &item, unsigned cond, std::uint32_t off) {
  item.hw1 = u16(0xF000U | ((off >> 20U) & 1U) << 10U | cond << 6U | ((off >> 12U) & 0x3FU));
  item.hw2 = u16(0x8000U | ((off >> 18U) & 1U) << 13U | ((off >> 19U) & 1U) << 11U | ((off >> 1U) & 0x7FFU));
}

// The unconditional form holds 25 bits. J1 and J2 are offset bits 23 and 22 exclusive-ored with
// the sign and inverted, so both are 1 for any short branch, forward or backward. With base 0x9000
// and a small forward offset, hw2 starts from 0xB800; with 0xD000 it starts from 0xF800.
void encode_b_t4(Item &item, std::uint16_t hw2_base, std::uint32_t off) {
  const std::uint32_t s = (off >> 24U) & 1U;
  const std::uint32_t j1 = (~(((off >> 23U) & 1U) ^ s)) & 1U;
  const std::uint32_t j2 = (~(((off >> 22U) & 1U) ^ s)) & 1U;
  item.hw1 = u16(0xF000U | s << 10U | ((off >> 12U) & 0x3FFU));
  item.hw2 = u16(hw2_base | j1 << 13U | j2 << 11U | ((off >> 1U) & 0x7FFU));
}

// ThumbExpandImm's input: the replicated byte patterns (never with a zero byte: UNPREDICTABLE) and rotations.
std::uint32_t modified_immediate(Source &s) {
  if (s.one_in(2)) {
    const std::uint32_t pattern = s.below(4);
    std::uint32_t imm8 = s.below(256);
    if (pattern != 0 && imm8 == 0) {
      imm8 = 1 + s.below(255);
    }
    // Bits 9-8 select how the byte is repeated, for example 0x3AB stands for 0xABABABAB.
    return pattern << 8U | imm8;
  }
  // Rotations run from 8 to 31, since a smaller number would set bits 11-10 to zero and read as a
  // byte pattern. The top bit of the rotated byte is implied: 0x400 is 0x80 rotated right by 8,
  // which is 0x80000000.
  return (8U + s.below(24)) << 7U | s.below(128);
}

// The data-processing operations shared by the modified-immediate and shifted-register forms.
struct DpChoice {
  // Register 15 is a marker in two of these fields: as rd it means the result is dropped and only
  // flags are set, as rn it means there is no first operand.
  unsigned op, rd, rn, s;
};
// Chooses among ordinary operations (six draws in ten), compares (two) and moves (two). Keeping
// them apart matters because rd = 15 or rn = 15 changes the meaning of the same op number, and is
// valid only with the ops listed for it.
DpChoice dp_choice(Source &src) {
  static constexpr unsigned normal[] = {0, 1, 2, 3, 4, 8, 10, 11, 13, 14};
  static constexpr unsigned tests[] = {0, 4, 8, 13};  // TST TEQ CMN CMP
  DpChoice c{};
  const unsigned form = src.below(10);
  if (form < 6) {
    c.op = normal[src.below(std::size(normal))];
    c.rd = pick(src, gp);
    c.rn = (c.op == 8 || c.op == 13) && src.one_in(4) ? 13U : pick(src, gp);  // ADD/SUB from SP
    c.s = src.below(2);
  } else if (form < 8) {
    c.op = tests[src.below(std::size(tests))];
    c.rd = 15;
    c.rn = (c.op == 8 || c.op == 13) && src.one_in(4) ? 13U : pick(src, gp);
    // The compare forms exist only with S set; rd = 15 with S clear is UNPREDICTABLE.
    c.s = 1;
  } else {
    // ORR and ORN without a first operand, which is how the encoding spells the two moves.
    c.op = 2 + src.below(2);  // MOV, MVN
    c.rd = pick(src, gp);
    c.rn = 15;
    c.s = src.below(2);
  }
  return c;
}

// --- 16-bit data processing ------------------------------------------------------------------------------------
void shift_imm16(Gen &g) {
  // Three shift types only: the fourth value of this field is the add/subtract group, which
  // add_sub16 covers. An amount of 0 is drawn too; for LSR and ASR it means 32.
  g.emit(u16(g.src.below(3) << 11U | g.src.below(32) << 6U | g.src.below(8) << 3U | g.src.below(8))).cls =
      "shift (immediate, 16)";
}

void add_sub16(Gen &g) {
  g.emit(u16(0x1800U | g.src.below(4) << 9U | g.src.below(8) << 6U | g.src.below(8) << 3U | g.src.below(8))).cls =
      "add/sub (register, imm3, 16)";
}

void imm8_16(Gen &g) {
  // A quarter of the draws take 0 or 0xFF, the ends of the immediate's range.
  const std::uint32_t imm8 = g.src.one_in(4) ? 0xFFU * g.src.below(2) : g.src.below(256);
  g.emit(u16(0x2000U | g.src.below(4) << 11U | g.src.below(8) << 8U | imm8)).cls = "mov/cmp/add/sub (imm8, 16)";
}

Fixup shift_amount(unsigned rm);

void alu16(Gen &g) {
  const unsigned op = g.src.below(16);
  const unsigned rm = g.src.below(8);
  Item &item = g.emit(u16(0x4000U | op << 6U | rm << 3U | g.src.below(8)));
  item.cls = "data processing (register, 16)";
  // For these four the low byte of rm is a shift count, which a random word would seldom put near
  // 32; the other operations take the registers as they are.
  if (op == 2 || op == 3 || op == 4 || op == 7) {  // LSL LSR ASR ROR by register
    item.fixup = shift_amount(rm);
  }
}

void hi_reg16(Gen &g) {
  Source &s = g.src;
  // 0 is ADD, 1 is CMP, 2 is MOV. The remaining value of this field is BX/BLX, made by bx().
  const unsigned op = s.below(3);
  unsigned d = 0;
  unsigned m = 0;
  if (op == 1) {  // CMP: at least one high register, neither the PC
    d = s.below(15);
    m = s.below(15);
    if (d < 8 && m < 8) {
      d += 8;
    }
  } else {
    // The destination stops at r14, because writing the PC is a branch and needs a target; alu_pc
    // makes those. The PC may still be a source here. For SP as destination, SP and PC are
    // replaced as sources so that the fixup below has an ordinary register to align.
    d = s.below(15);
    m = s.below(16);
    if (d == 13 && (m == 13 || m == 15)) {
      m = pick(s, gp);
    }
  }
  Item &item = g.emit(u16(0x4400U | op << 8U | (d >> 3U) << 7U | m << 3U | (d & 7U)));
  item.cls = "add/cmp/mov (high registers, 16)";
  if (op != 1 && d == 13) {
    item.fixup = [m](Runtime &rt, const Item &) { rt.set(m, rt.reg(m) & ~3U); };  // SP stays word aligned
  }
}

void extend16(Gen &g) {
  g.emit(u16(0xB200U | g.src.below(4) << 6U | g.src.below(8) << 3U | g.src.below(8))).cls = "extend (16)";
}

void reverse16(Gen &g) {
  // The missing value 2 is undefined, and not_on_m3 emits it as a case both engines must refuse.
  static constexpr unsigned ops[] = {0, 1, 3};  // REV, REV16, REVSH
  g.emit(u16(0xBA00U | ops[g.src.below(3)] << 6U | g.src.below(8) << 3U | g.src.below(8))).cls = "reverse (16)";
}

// This only computes an address and loads nothing, so any immediate will do without a fixup.
void adr16(Gen &g) { g.emit(u16(0xA000U | g.src.below(8) << 8U | g.src.below(256))).cls = "ADR (16)"; }

// The immediates count words, so SP stays aligned. SP may drift out of the window here; the loads
// and stores that use it set it again in their own fixups.
void sp16(Gen &g) {
  Source &s = g.src;
  switch (s.below(3)) {
    case 0: g.emit(u16(0xA800U | s.below(8) << 8U | s.below(256))).cls = "ADD Rd, SP, #imm (16)"; break;
    case 1: g.emit(u16(0xB000U | s.below(128))).cls = "ADD SP, #imm (16)"; break;
    default: g.emit(u16(0xB080U | s.below(128))).cls = "SUB SP, #imm (16)"; break;
  }
}

// --- 32-bit data processing ------------------------------------------------------------------------------------
void modified_imm32(Gen &g) {
  DpChoice c = dp_choice(g.src);
  std::uint32_t imm12 = modified_immediate(g.src);
  // ADD/SUB SP, SP, #const as compilers use it: with a word multiple, so SP stays aligned.
  if ((c.op == 8 || c.op == 13) && c.rn == 13 && c.rd != 15 && g.src.one_in(3)) {
    c.rd = 13;
    // Both halves give multiples of 4. The first is a plain byte with its low two bits cleared, at
    // most 252. The second rotates by 8 to 24, which leaves the byte at bit 8 or higher: rotation
    // 24 with zero low bits is 0x8000.
    imm12 = g.src.below(2) != 0 ? g.src.below(256) & 0xFCU : (8U + g.src.below(17)) << 7U | g.src.below(128);
  }
  // The 12-bit immediate is spread over three fields: its top bit goes to bit 10 of hw1, the next
  // three to bits 14-12 of hw2, and the low byte stays at the bottom.
  g.emit(u16(0xF000U | (imm12 >> 11U) << 10U | c.op << 5U | c.s << 4U | c.rn),
         u16(((imm12 >> 8U) & 7U) << 12U | c.rd << 8U | (imm12 & 0xFFU)))
      .cls = "data processing (modified immediate, 32)";
}

void plain_imm32(Gen &g) {
  Source &s = g.src;
  const unsigned rd = pick(s, gp);
  const unsigned rn = pick(s, gp);
  switch (s.below(8)) {
    case 0:
    case 1: {  // ADDW, SUBW (from SP, or ADR.W from the PC, now and then)
      std::uint32_t imm12 = s.below(4096);
      // A quarter of the draws use SP and a quarter of the rest the PC. With the PC as base the
      // same encodings are ADR.W, adding or subtracting.
      const unsigned base = s.one_in(4) ? 13U : s.one_in(4) ? 15U : rn;
      unsigned dest = rd;
      if (base == 13 && s.one_in(3)) {  // ADDW/SUBW SP, SP, #imm12: a word multiple keeps SP aligned
        dest = 13;
        imm12 &= ~3U;
      }
      g.emit(u16((s.below(2) != 0 ? 0xF2A0U : 0xF200U) | (imm12 >> 11U) << 10U | base),
             u16(((imm12 >> 8U) & 7U) << 12U | dest << 8U | (imm12 & 0xFFU)))
          .cls = "ADDW/SUBW/ADR (plain immediate, 32)";
      break;
    }
    case 2: {  // MOVW, MOVT
      const std::uint32_t imm16 = s.below(2) != 0 ? s.word() & 0xFFFFU : s.value() & 0xFFFFU;
      g.emit(u16((s.below(2) != 0 ? 0xF2C0U : 0xF240U) | ((imm16 >> 11U) & 1U) << 10U | (imm16 >> 12U)),
             u16(((imm16 >> 8U) & 7U) << 12U | rd << 8U | (imm16 & 0xFFU)))
          .cls = "MOVW/MOVT (32)";
      break;
    }
    case 3:
    case 4: {  // SSAT, USAT, with LSL or ASR (ASR #0 would be SSAT16/USAT16: not on this core)
      const unsigned sh = s.below(2);
      unsigned amount = s.below(32);
      if (sh == 1 && amount == 0) {
        amount = 1 + s.below(31);
      }
      g.emit(u16((s.below(2) != 0 ? 0xF380U : 0xF300U) | sh << 5U | rn),
             u16((amount >> 2U) << 12U | rd << 8U | (amount & 3U) << 6U | s.below(32)))
          .cls = "SSAT/USAT (32)";
      break;
    }
    case 5:
    case 6: {  // SBFX, UBFX
      const unsigned lsb = s.below(32);
      // The width is limited by what is left above lsb, since a field running past bit 31 is
      // UNPREDICTABLE: lsb = 28 allows widthm1 from 0 to 3.
      const unsigned widthm1 = s.below(32 - lsb);
      g.emit(u16((s.below(2) != 0 ? 0xF3C0U : 0xF340U) | rn),
             u16((lsb >> 2U) << 12U | rd << 8U | (lsb & 3U) << 6U | widthm1))
          .cls = "SBFX/UBFX (32)";
      break;
    }
    default: {  // BFI, BFC
      const unsigned lsb = s.below(32);
      // Unlike the extracts, this encoding holds the top bit's position and not the width: lsb =
      // 28 and a draw of 3 give msb = 31. Register 15 as the source turns BFI into BFC.
      const unsigned msb = lsb + s.below(32 - lsb);
      g.emit(u16(0xF360U | (s.one_in(3) ? 15U : rn)), u16((lsb >> 2U) << 12U | rd << 8U | (lsb & 3U) << 6U | msb))
          .cls = "BFI/BFC (32)";
      break;
    }
  }
}

void shifted_reg32(Gen &g) {
  // dp_choice gives r0-r12, lr or the marker 15 as rd, so SP can be read here but not written, and
  // its alignment needs no care.
  const DpChoice c = dp_choice(g.src);
  const unsigned rm = pick(g.src, gp);
  const unsigned type = g.src.below(4);
  const unsigned imm5 = g.src.one_in(4) ? 0U : g.src.below(32);  // #0: LSR/ASR #32, RRX
  g.emit(u16(0xEA00U | c.op << 5U | c.s << 4U | c.rn),
         u16((imm5 >> 2U) << 12U | c.rd << 8U | (imm5 & 3U) << 6U | type << 4U | rm))
      .cls = "data processing (shifted register, 32)";
}

// Shift amounts near the edges (0, 31, 32, 33, 255) now and then: the register's low byte decides.
Fixup shift_amount(unsigned rm) {
  // Replaces only the low byte and keeps the other 24 bits, so an engine that looks at more than
  // the byte gives itself away. The amounts above 31 do the same for one that looks at five bits
  // only: LSL by 33 must give 0, not a shift by 1.
  return [rm](Runtime &rt, const Item &) {
    if (rt.src.one_in(2)) {
      static constexpr std::uint32_t amounts[] = {0, 1, 7, 8, 31, 32, 33, 40, 127, 128, 255};
      rt.set(rm, (rt.reg(rm) & ~0xFFU) | amounts[rt.src.below(std::size(amounts))]);
    }
  };
}

void reg_shift32(Gen &g) {
  const unsigned rm = pick(g.src, gp);
  Item &item = g.emit(u16(0xFA00U | g.src.below(4) << 5U | g.src.below(2) << 4U | pick(g.src, gp)),
                      u16(0xF000U | pick(g.src, gp) << 8U | rm));
  item.cls = "shift (register, 32)";
  item.fixup = shift_amount(rm);
}

void extend32(Gen &g) {
  // The values 2 and 3 left out are the paired-halfword extends that not_on_m3 makes. Register 15
  // in hw1 selects the plain extend; another register there would make it extend-and-add, which
  // belongs to the DSP extension.
  static constexpr unsigned ops[] = {0, 1, 4, 5};  // SXTH UXTH SXTB UXTB
  g.emit(u16(0xFA0FU | ops[g.src.below(4)] << 4U), u16(0xF080U | pick(g.src, gp) << 8U | g.src.below(4) << 4U |
                                                       pick(g.src, gp)))
      .cls = "extend (32)";
}

void misc32(Gen &g) {
  // These encodings carry the source register twice, in hw1 and in hw2. The two must be equal, so
  // rm is drawn once and used in both places.
  const unsigned rm = pick(g.src, gp);
  const unsigned rd = pick(g.src, gp);
  if (g.src.one_in(5)) {
    g.emit(u16(0xFAB0U | rm), u16(0xF080U | rd << 8U | rm)).cls = "CLZ (32)";
  } else {
    g.emit(u16(0xFA90U | rm), u16(0xF080U | rd << 8U | g.src.below(4) << 4U | rm)).cls = "REV/REV16/RBIT/REVSH (32)";
  }
}

void multiply32(Gen &g) {
  Source &s = g.src;
  const unsigned kind = s.below(3);  // MUL, MLA, MLS
  // Register 15 as the accumulator means there is none, which is what makes the instruction MUL.
  // pick(s, gp) cannot return 15, so MLA and MLS keep theirs.
  const unsigned ra = kind == 0 ? 15U : pick(s, gp);
  g.emit(u16(0xFB00U | pick(s, gp)), u16(ra << 12U | pick(s, gp) << 8U | (kind == 2 ? 1U : 0U) << 4U | pick(s, gp)))
      .cls = "MUL/MLA/MLS (32)";
}

void long_multiply32(Gen &g) {
  Source &s = g.src;
  const unsigned rn = pick(s, gp);
  const unsigned rm = pick(s, gp);
  if (s.one_in(3)) {  // SDIV, UDIV: by zero and INT_MIN / -1 now and then
    const unsigned op1 = s.below(2) != 0 ? 3U : 1U;
    Item &item = g.emit(u16(0xFB80U | op1 << 4U | rn), u16(0xF0F0U | pick(s, gp) << 8U | rm));
    item.cls = "SDIV/UDIV (32)";
    // One draw in eight divides by zero and one sets up the quotient that does not fit in 32
    // signed bits. If rn and rm are the same register, the later write wins and that second case
    // becomes -1 / -1.
    item.fixup = [rn, rm](Runtime &rt, const Item &) {
      switch (rt.src.below(8)) {
        case 0: rt.set(rm, 0); break;
        case 1:
          rt.set(rn, 0x80000000U);
          rt.set(rm, 0xFFFFFFFFU);
          break;
        default: break;
      }
    };
    return;
  }
  static constexpr unsigned ops[] = {0, 2, 4, 6};  // SMULL UMULL SMLAL UMLAL
  const unsigned lo = pick(s, gp);
  // The two halves of the result need separate registers; naming the same one twice is
  // UNPREDICTABLE.
  const unsigned hi = pick(s, static_cast<std::uint16_t>(gp & ~bit(lo)));
  g.emit(u16(0xFB80U | ops[s.below(4)] << 4U | rn), u16(lo << 12U | hi << 8U | rm)).cls =
      "long multiply (32)";
}

// --- loads and stores ------------------------------------------------------------------------------------------
constexpr unsigned reg16_sizes[8] = {4, 2, 1, 1, 4, 2, 1, 2};  // STR STRH STRB LDRSB LDR LDRH LDRB LDRSH

void ldst_reg16(Gen &g) {
  Source &s = g.src;
  const unsigned op = s.below(8);
  const unsigned rm = s.below(8);
  // The base must differ from the index, as base_indexed requires. The data register is free to be
  // either of them.
  const unsigned rn = pick(s, static_cast<std::uint16_t>(low & ~bit(rm)));
  Item &item = g.emit(u16(0x5000U | op << 9U | rm << 6U | rn << 3U | s.below(8)));
  item.cls = "load/store (register offset, 16)";
  const unsigned size = reg16_sizes[op];
  item.fixup = base_indexed(rn, rm, 0, size, align_for(s, size));
}

void ldst_imm16(Gen &g) {
  Source &s = g.src;
  const unsigned kind = s.below(3);  // word, byte, halfword
  const unsigned imm5 = s.below(32);
  const unsigned rn = s.below(8);
  static constexpr std::uint16_t bases[] = {0x6000, 0x7000, 0x8000};
  static constexpr unsigned sizes[] = {4, 1, 2};
  Item &item = g.emit(u16(bases[kind] | s.below(2) << 11U | imm5 << 6U | rn << 3U | s.below(8)));
  item.cls = "load/store (immediate, 16)";
  // The immediate counts units of the access size, so the byte offset is scaled: 31 means 124 for
  // a word but 31 for a byte.
  item.fixup = base_at(rn, static_cast<std::int32_t>(imm5 * sizes[kind]), sizes[kind], align_for(s, sizes[kind]));
}

void ldst_sp16(Gen &g) {
  const unsigned imm8 = g.src.below(256);
  Item &item = g.emit(u16(0x9000U | g.src.below(2) << 11U | g.src.below(8) << 8U | imm8));
  item.cls = "load/store (SP-relative, 16)";
  // Kept word aligned, with no draw from align_for, because the base is SP itself.
  item.fixup = base_at(13, static_cast<std::int32_t>(imm8 * 4U), 4, 4);
}

// There is no base register to set: the address is the word-aligned PC plus up to 1020 bytes, so
// this loads whatever flash holds after it.
void literal16(Gen &g) {
  g.emit(u16(0x4800U | g.src.below(8) << 8U | g.src.below(256))).cls = "LDR (literal, 16)";
}

// Places a block of count words in the window. For the descending forms the base starts just above
// the block: with count 3 it is a + 12, the words go to a, a + 4 and a + 8, and writeback leaves
// the base at a.
Fixup multiple_at(unsigned rn, unsigned count, bool decrement) {
  return [=](Runtime &rt, const Item &) {
    const std::uint32_t a = rt.address(4 * count, 4);
    rt.set(rn, decrement ? a + 4 * count : a);
  };
}

void ldm_stm16(Gen &g) {
  Source &s = g.src;
  const unsigned load = s.below(2);
  const unsigned rn = s.below(8);
  unsigned list = 1 + s.below(255);
  // A base that is stored but is not the lowest register in the list has an unknown stored value,
  // so it is taken out. The lower register that triggered this stays, so the list cannot become
  // empty: rn = 2 with {r1, r2} becomes {r1}.
  if (load == 0 && ((list >> rn) & 1U) != 0 && (list & (bit(rn) - 1U)) != 0) {
    list &= ~bit(rn);  // STM stores the base only as the lowest register
  }
  Item &item = g.emit(u16(0xC000U | load << 11U | rn << 8U | list));
  item.cls = "LDM/STM (16)";
  item.fixup = multiple_at(rn, static_cast<unsigned>(std::popcount(list)), false);
}

void push_pop16(Gen &g) {
  Source &s = g.src;
  const unsigned extra = s.below(2);  // LR for PUSH; POP's PC is among the branches
  // The list may be empty only when LR is pushed with it. The POP branch below has no LR, so it
  // ignores extra and turns an empty list into {r0}; PUSH and POP therefore count their registers
  // separately.
  const unsigned list = (extra != 0 ? s.below(256) : 1 + s.below(255));
  const unsigned count = static_cast<unsigned>(std::popcount(list)) + extra;
  if (s.below(2) != 0) {
    Item &item = g.emit(u16(0xB400U | extra << 8U | list));
    item.cls = "PUSH (16)";
    item.fixup = multiple_at(13, count, true);
  } else {
    Item &item = g.emit(u16(0xBC00U | (list == 0 ? 1U : list)));
    item.cls = "POP (16)";
    item.fixup = multiple_at(13, static_cast<unsigned>(std::popcount(list == 0 ? 1U : list)), false);
  }
}

struct Width {
  unsigned size;
  std::uint16_t hw1;  // imm8/register form; | 0x80 for the imm12 form
};
// STRB STRH STR LDRB LDRH LDR LDRSB LDRSH
constexpr Width widths[] = {{1, 0xF800}, {2, 0xF820}, {4, 0xF840}, {1, 0xF810},
                            {2, 0xF830}, {4, 0xF850}, {1, 0xF910}, {2, 0xF930}};

void ldst_imm12(Gen &g) {
  Source &s = g.src;
  const unsigned form = s.below(std::size(widths));
  const Width &w = widths[form];
  const unsigned rn = pick(s, gp);
  const unsigned imm12 = s.one_in(2) ? s.below(4096) : s.below(64);
  // There is no writeback in this form, so the data register may equal the base; the base is then
  // stored as the fixup left it.
  const std::uint16_t stored = form == 2 ? 0x7FFF : gp;  // STR.W may store SP
  Item &item = g.emit(u16(w.hw1 | 0x80U | rn), u16(pick(s, stored) << 12U | imm12));
  item.cls = "load/store (imm12, 32)";
  item.fixup = base_at(rn, static_cast<std::int32_t>(imm12), w.size, align_for(s, w.size));
}

void ldst_imm8(Gen &g) {
  Source &s = g.src;
  // The bits are index, add and writeback, from the top. The two combinations without index and
  // without writeback are left out, as they are undefined in this form.
  static constexpr unsigned puw[] = {0b100, 0b110, 0b101, 0b111, 0b001, 0b011};  // 110: the unprivileged forms
  // Now and then a word from SP with a word multiple: PUSH.W/POP.W of one register (STR Rt, [SP, #-4]!,
  // LDR Rt, [SP], #4) and their kin.
  const bool stack = s.one_in(6);
  const Width &w = stack ? widths[s.below(2) != 0 ? 2 : 5] : widths[s.below(std::size(widths))];
  const unsigned mode = puw[s.below(std::size(puw))];
  const unsigned rn = stack ? 13U : pick(s, gp);
  const bool wback = (mode & 1U) != 0;
  // With writeback the data register must not be the base: both would be written by one load, and
  // the encoding is UNPREDICTABLE.
  const unsigned rt = pick(s, wback ? static_cast<std::uint16_t>(gp & ~bit(rn)) : gp);
  const unsigned imm8 = stack ? 4U * s.below(64) : s.below(256);
  const bool index = (mode & 4U) != 0;
  const bool add = (mode & 2U) != 0;
  Item &item = g.emit(u16(w.hw1 | rn), u16(rt << 12U | 0x800U | mode << 8U | imm8));
  item.cls = "load/store (imm8, pre/post-indexed, unprivileged, 32)";
  const auto off = static_cast<std::int32_t>(imm8);
  // Without the index bit the access is at the base itself and the immediate only changes it
  // afterwards, hence offset 0. For mode 0b101 with imm8 = 8 the offset is -8: the base is set to
  // a + 8, and both the access and the written-back base are a.
  item.fixup = base_at(rn, index ? (add ? off : -off) : 0, w.size, stack ? 4U : align_for(s, w.size));
}

void ldst_reg32(Gen &g) {
  Source &s = g.src;
  const Width &w = widths[s.below(std::size(widths))];
  const unsigned rm = pick(s, gp);
  // Drawn after rm and without it, so that base_indexed can set the base while the index keeps its
  // value.
  const unsigned rn = pick(s, static_cast<std::uint16_t>(gp & ~bit(rm)));
  const unsigned shift = s.below(4);
  Item &item = g.emit(u16(w.hw1 | rn), u16(pick(s, gp) << 12U | shift << 4U | rm));
  item.cls = "load/store (register offset, 32)";
  item.fixup = base_indexed(rn, rm, shift, w.size, align_for(s, w.size));
}

void literal32(Gen &g) {
  // Bit 7 chooses whether the offset of up to 4095 is added to the PC or subtracted from it, so
  // these also read backward. As in literal16, no register needs setting.
  static constexpr std::uint16_t forms[] = {0xF85F, 0xF81F, 0xF83F, 0xF91F, 0xF93F};  // LDR LDRB LDRH LDRSB LDRSH
  g.emit(u16(forms[g.src.below(5)] | g.src.below(2) << 7U), u16(pick(g.src, gp) << 12U | g.src.below(4096))).cls =
      "load (literal, 32)";
}

void ldrd_strd(Gen &g) {
  Source &s = g.src;
  const unsigned load = s.below(2);
  // The literal form has no store counterpart here, so it is the fourth form for loads only.
  const unsigned form = s.below(load != 0 ? 4 : 3);  // offset, pre-indexed, post-indexed, literal
  // P and W are not both 0 in any of the forms: with both clear, this encoding space holds the
  // exclusives and the table branches.
  const unsigned p = form == 2 ? 0U : 1U;
  const unsigned w = form == 1 || form == 2 ? 1U : 0U;
  const unsigned u = s.below(2);
  const unsigned rn = form == 3 ? 15U : pick(s, gp);
  // Writeback bars the base from both data registers, and a load also needs two different
  // destinations. A store may name the same register twice.
  std::uint16_t allowed = w != 0 ? static_cast<std::uint16_t>(gp & ~bit(rn)) : gp;
  const unsigned rt = pick(s, allowed);
  if (load != 0) {
    allowed = static_cast<std::uint16_t>(allowed & ~bit(rt));
  }
  const unsigned rt2 = pick(s, allowed);
  const unsigned imm8 = s.below(256);
  Item &item = g.emit(u16(0xE840U | p << 8U | u << 7U | w << 5U | load << 4U | rn), u16(rt << 12U | rt2 << 8U | imm8));
  item.cls = "LDRD/STRD (32)";
  if (form != 3) {
    const auto off = static_cast<std::int32_t>(imm8 * 4U);
    // Always word aligned: a doubleword access that is not faults even where single loads may be
    // unaligned. Post-indexed forms access the base itself, so their offset is 0.
    item.fixup = base_at(rn, p != 0 ? (u != 0 ? off : -off) : 0, 8, 4);
  }
}

void ldm_stm32(Gen &g) {
  Source &s = g.src;
  const unsigned load = s.below(2);
  const bool db = s.below(2) != 0;
  const bool stack = s.one_in(4);  // PUSH.W (STMDB SP!) and POP.W (LDMIA SP!)
  const unsigned rn = stack ? 13U : pick(s, gp);
  const unsigned w = stack ? 1U : s.below(2);
  // With SP only the two stack directions are made, store descending and load ascending; other
  // bases take either direction for both.
  const bool decrement = stack ? load == 0 : db;
  // The mask keeps SP and the PC out of the list. Loads of the PC are branches and come from
  // load_pc.
  std::uint32_t list = s.word() & 0x5FFFU;
  if (w != 0) {
    list &= ~std::uint32_t{bit(rn)};
  }
  // At least two registers (a fuzz input's exhausted bytes draw the same register every time).
  for (unsigned r = 0; std::popcount(list) < 2; ++r) {
    // With writeback the base may not be in the list, so the filler passes over it: an empty list
    // with rn = 0 becomes {r1, r2}.
    if (w == 0 || r != rn) {
      list |= bit(r);
    }
  }
  Item &item = g.emit(u16((decrement ? 0xE900U : 0xE880U) | w << 5U | load << 4U | rn), u16(list));
  item.cls = "LDM/STM (32)";
  item.fixup = multiple_at(rn, static_cast<unsigned>(std::popcount(list)), decrement);
}

// LDREX then STREX to the same address; or with CLREX between; or CLREX then STREX (which must fail).
void exclusive(Gen &g) {
  Source &s = g.src;
  // Byte, halfword or word; the LDREX and STREX of one call share the size.
  const unsigned size = 1U << s.below(3);
  const unsigned pattern = s.below(3);
  // These helpers run at once and may hold g and s by reference. The fixups inside them run later,
  // after the call has returned, so they copy what they need.
  const auto ldrex = [&g, &s, size] {
    const unsigned rn = pick(s, gp);
    const unsigned rt = pick(s, gp);
    const unsigned imm8 = size == 4 ? s.below(64) : 0U;
    Item &item = size == 4   ? g.emit(u16(0xE850U | rn), u16(rt << 12U | 0xF00U | imm8))
                 : size == 1 ? g.emit(u16(0xE8D0U | rn), u16(rt << 12U | 0xF4FU))
                             : g.emit(u16(0xE8D0U | rn), u16(rt << 12U | 0xF5FU));
    item.cls = "LDREX (32)";
    item.fixup = [rn, size, imm8](Runtime &rt2, const Item &) {
      // Aligned to the access size, as exclusives require. The address is left in the Runtime for
      // the STREX that follows, whose base is another draw and may be a different register.
      const std::uint32_t a = rt2.address(size, size);
      rt2.exclusive = a;
      rt2.exclusive_size = size;
      rt2.set(rn, a - imm8 * 4U);
    };
  };
  const auto strex = [&g, &s, size] {
    const unsigned rn = pick(s, gp);
    const unsigned rt = pick(s, gp);
    // The status register must differ from both the base and the data register, otherwise the
    // encoding is UNPREDICTABLE.
    const unsigned rd = pick(s, static_cast<std::uint16_t>(gp & ~bit(rn) & ~bit(rt)));
    const unsigned imm8 = size == 4 ? s.below(64) : 0U;
    Item &item = size == 4   ? g.emit(u16(0xE840U | rn), u16(rt << 12U | rd << 8U | imm8))
                 : size == 1 ? g.emit(u16(0xE8C0U | rn), u16(rt << 12U | 0xF40U | rd))
                             : g.emit(u16(0xE8C0U | rn), u16(rt << 12U | 0xF50U | rd));
    item.cls = "STREX (32)";
    // A branch landing here would separate the store from the instruction that sets up the
    // monitor, so generate does not offer this item as a target.
    item.target_ok = false;  // only ever right after its LDREX or CLREX
    item.fixup = [rn, size, imm8](Runtime &rt2, const Item &) {
      // Reuses the address of the last LDREX if the sizes agree, and takes a fresh one otherwise.
      // After a CLREX either will do, since the store must fail anyway.
      const std::uint32_t a = rt2.exclusive_size == size ? rt2.exclusive : rt2.address(size, size);
      rt2.set(rn, a - imm8 * 4U);
    };
  };
  const auto clrex = [&g] {
    Item &item = g.emit(0xF3BF, 0x8F2F);
    item.cls = "CLREX (32)";
    item.target_ok = false;
  };
  // Pattern 0 is LDREX, STREX; pattern 1 puts CLREX between them; pattern 2 is CLREX, STREX.
  if (pattern != 2) {
    ldrex();
  }
  if (pattern != 0) {
    clrex();
  }
  strex();
}

// TBB/TBH with the table after the instruction ([PC, Rm]) or in SRAM; every entry a forward target.
void table_branch(Gen &g) {
  Source &s = g.src;
  const unsigned half = s.below(2);
  // In an IT block the table goes to SRAM: a condition-failed TBB goes on to the next address.
  const bool inline_table = !g.in_it && s.below(2) != 0;
  const unsigned rm = pick(s, gp);
  const unsigned rn = inline_table ? 15U : pick(s, static_cast<std::uint16_t>(gp & ~bit(rm)));
  const unsigned n = 1 + s.below(6);
  Item &item = g.emit(u16(0xE8D0U | rn), u16(0xF000U | half << 4U | rm));
  item.cls = half != 0 ? "TBH (32)" : "TBB (32)";
  const std::size_t bytes = half != 0 ? 2U * n : n;
  if (inline_table) {
    // The table's room is reserved now because generate computes addresses from data.size() before
    // the targets are known. It is rounded up to an even size so that the next instruction stays
    // halfword aligned: five TBB entries take 6 bytes.
    item.data.assign(bytes + (bytes & 1U), 0);
  }
  // Entries are unsigned counts of halfwords from the PC, so targets lie forward only: up to 4 + 2
  // * 255 = 514 bytes on for TBB. The lower limit may fall inside an inline table, but only item
  // addresses and the sequence's end are considered as targets.
  wants(item, 4, half != 0 ? 4 + 2 * 0xFFFF : 4 + 2 * 0xFF, n);
  item.place = [half, inline_table](Item &it, std::uint32_t self, const std::vector<std::uint32_t> &targets) {
    std::vector<std::uint8_t> &t = inline_table ? it.data : it.table;
    // An inline table must keep the size it was laid out with, padding included; one in SRAM is
    // sized by its entries.
    t.assign(inline_table ? it.data.size() : (half != 0 ? 2 : 1) * targets.size(), 0);
    for (std::size_t i = 0; i < targets.size(); ++i) {
      // For an inline TBB with five entries the next instruction is at self + 10, and its entry is
      // (10 - 4) / 2 = 3.
      const std::uint32_t entry = offset_of(self, targets[i]) / 2U;
      if (half != 0) {
        t[2 * i] = static_cast<std::uint8_t>(entry);
        t[2 * i + 1] = static_cast<std::uint8_t>(entry >> 8U);
      } else {
        t[i] = static_cast<std::uint8_t>(entry);
      }
    }
  };
  item.fixup = [rn, rm, n, inline_table](Runtime &rt, const Item &it) {
    // The index stays below the number of entries, so the lookup cannot go past the table.
    rt.set(rm, rt.src.below(n));
    if (!inline_table) {
      // The table is copied to a fresh window address on both engines each time the instruction is
      // reached. Even alignment suits TBH's halfword entries and does no harm to TBB.
      const std::uint32_t a = rt.address(static_cast<unsigned>(it.table.size()), 2);
      rt.pair.write_sram(a, it.table);
      rt.set(rn, a);
    }
  };
}

// --- branches ----------------------------------------------------------------------------------------------------
void b_cond16(Gen &g) {
  // Conditions 14 and 15 in this encoding are UDF and SVC, not branches.
  const unsigned cond = g.src.below(14);
  Item &item = g.emit(0xD000);
  item.cls = "B<cond> (16)";
  // A signed 9-bit even offset, -256 to 254, plus the 4 by which the PC is ahead. The offset field
  // stays zero until place fills it in.
  wants(item, -252, 258);
  item.place = [cond](Item &it, std::uint32_t self, const std::vector<std::uint32_t> &t) {
    it.hw1 = u16(0xD000U | cond << 8U | ((offset_of(self, t[0]) >> 1U) & 0xFFU));
  };
}

void b16(Gen &g) {
  Item &item = g.emit(0xE000);
  item.cls = "B (16)";
  // The same conversion for a 12-bit offset: -2048 to 2046 from the PC.
  wants(item, -2044, 2050);
  item.place = [](Item &it, std::uint32_t self, const std::vector<std::uint32_t> &t) {
    it.hw1 = u16(0xE000U | ((offset_of(self, t[0]) >> 1U) & 0x7FFU));
  };
}

void b_cond32(Gen &g) {
  // As with the short form, 14 and 15 are not conditions here; those encodings hold other
  // instructions.
  const unsigned cond = g.src.below(14);
  Item &item = g.emit(0xF000, 0x8000);
  item.cls = "B<cond>.W (32)";
  wants(item, -1048572, 1048578);
  item.place = [cond](Item &it, std::uint32_t self, const std::vector<std::uint32_t> &t) {
    encode_b_t3(it, cond, offset_of(self, t[0]));
  };
}

void b32(Gen &g) {
  const bool link = g.src.below(2) != 0;
  Item &item = g.emit(0xF000, link ? 0xD000 : 0x9000);
  item.cls = link ? "BL (32)" : "B.W (32)";
  wants(item, -16777212, 16777218);
  item.place = [link](Item &it, std::uint32_t self, const std::vector<std::uint32_t> &t) {
    encode_b_t4(it, link ? 0xD000 : 0x9000, offset_of(self, t[0]));
  };
}

void cbz(Gen &g) {
  const unsigned op = g.src.below(2);
  const unsigned rn = g.src.below(8);
  Item &item = g.emit(0xB100);
  item.cls = "CBZ/CBNZ (16)";
  // CBZ reaches forward only, 0 to 126 bytes from the PC. When it is the last generated
  // instruction, the first closing NOP at self + 2 is too near and the second at self + 4 is in
  // range.
  wants(item, 4, 130);
  item.place = [op, rn](Item &it, std::uint32_t self, const std::vector<std::uint32_t> &t) {
    const std::uint32_t off = offset_of(self, t[0]);
    it.hw1 = u16(0xB100U | op << 11U | ((off >> 6U) & 1U) << 9U | ((off >> 1U) & 0x1FU) << 3U | rn);
  };
  // Zero or not, as often as each other.
  item.fixup = [rn](Runtime &rt, const Item &) {
    if (rt.src.below(2) != 0) {
      rt.set(rn, 0);
    }
  };
}

void bx(Gen &g) {
  const bool link = g.src.one_in(3);
  // Half the draws use LR, the usual function return; the others come from r0-r12.
  const unsigned rm = g.src.one_in(2) ? 14U : pick(g.src, 0x1FFF);
  Item &item = g.emit(u16((link ? 0x4780U : 0x4700U) | rm << 3U));
  item.cls = link ? "BLX (register, 16)" : "BX (16)";
  // The register can hold any address, so this limit comes from no encoding. The target reaches
  // the instruction through the fixup at run time, which is why there is no place callback.
  wants(item, -0x100000, 0x100000);
  // Bit 0 has to be set: it selects Thumb state, the only one this core has.
  item.fixup = [rm](Runtime &rt, const Item &it) { rt.set(rm, rt.target(it) | 1U); };
}

// ADD PC, Rm and MOV PC, Rm: a branch that ignores bit 0.
void alu_pc(Gen &g) {
  const bool add = g.src.below(2) != 0;
  const unsigned rm = pick(g.src, gp);
  Item &item = g.emit(u16((add ? 0x4487U : 0x4687U) | rm << 3U));
  item.cls = add ? "ADD PC, Rm (16)" : "MOV PC, Rm (16)";
  wants(item, -0x100000, 0x100000);
  item.fixup = [rm, add](Runtime &rt, const Item &it) {
    // Bit 0 is random on purpose, to show that both engines ignore it.
    const std::uint32_t target = rt.target(it) | rt.src.below(2);
    // The ADD sees its own address plus 4, and rt.reg(15) returns just that: at 0x100 with target
    // 0x120 the register gets 0x1C.
    rt.set(rm, add ? target - rt.reg(15) : target);
  };
}

// Loads of the PC: LDR (imm12, post-indexed, register), POP {..., PC}, LDM {..., PC}.
void load_pc(Gen &g) {
  Source &s = g.src;
  const unsigned rn = pick(s, gp);
  Item *item = nullptr;
  switch (s.below(5)) {
    case 0: {
      // Each case stores the target with bit 0 set in a word of the window, on both engines, and
      // then points the base at it. The address is always word aligned, as a load of the PC must
      // be.
      const unsigned imm12 = s.below(4096);
      item = &g.emit(u16(0xF8D0U | rn), u16(0xF000U | imm12));
      item->fixup = [rn, imm12](Runtime &rt, const Item &it) {
        const std::uint32_t a = rt.address(4, 4);
        rt.pair.write(a, 4, rt.target(it) | 1U);
        rt.set(rn, a - imm12);
      };
      break;
    }
    case 1: {
      // Post-indexed: the load is from the base itself, so the immediate affects only the
      // written-back value and the fixup can ignore it.
      const unsigned imm8 = s.below(256);
      const unsigned u = s.below(2);
      item = &g.emit(u16(0xF850U | rn), u16(0xF000U | 0x900U | u << 9U | imm8));
      item->fixup = [rn](Runtime &rt, const Item &it) {
        const std::uint32_t a = rt.address(4, 4);
        rt.pair.write(a, 4, rt.target(it) | 1U);
        rt.set(rn, a);
      };
      break;
    }
    case 2: {
      const unsigned rm = pick(s, static_cast<std::uint16_t>(gp & ~bit(rn)));
      const unsigned shift = s.below(4);
      item = &g.emit(u16(0xF850U | rn), u16(0xF000U | shift << 4U | rm));
      item->fixup = [rn, rm, shift](Runtime &rt, const Item &it) {
        const std::uint32_t a = rt.address(4, 4);
        rt.pair.write(a, 4, rt.target(it) | 1U);
        rt.set(rn, a - (rt.reg(rm) << shift));
      };
      break;
    }
    case 3: {
      // The list may be empty, which is POP {PC}. The PC is loaded last, from the highest address:
      // with {r0, r1} the count is 3 and the target goes to a + 8. The lower words load whatever
      // the window holds.
      const unsigned list = s.below(256);
      const unsigned count = static_cast<unsigned>(std::popcount(list)) + 1U;
      item = &g.emit(u16(0xBD00U | list));
      item->fixup = [count](Runtime &rt, const Item &it) {
        const std::uint32_t a = rt.address(4 * count, 4);
        rt.pair.write(a + 4 * (count - 1), 4, rt.target(it) | 1U);
        rt.set(13, a);
      };
      break;
    }
    default: {
      // Writeback keeps the base out of the list, and the mask leaves out LR, which may not be
      // loaded together with the PC. If only the PC remains, one more register is added, as this
      // encoding needs at least two.
      std::uint32_t list = (s.word() & 0x1FFFU & ~std::uint32_t{bit(rn)}) | 0x8000U;
      if (std::popcount(list) < 2) {
        list |= bit(pick(s, static_cast<std::uint16_t>(0x1FFFU & ~bit(rn))));
      }
      const auto count = static_cast<unsigned>(std::popcount(list));
      item = &g.emit(u16(0xE8B0U | rn), u16(list));  // LDMIA Rn!, {..., PC}
      item->fixup = [rn, count](Runtime &rt, const Item &it) {
        const std::uint32_t a = rt.address(4 * count, 4);
        rt.pair.write(a + 4 * (count - 1), 4, rt.target(it) | 1U);
        rt.set(rn, a);
      };
      break;
    }
  }
  item->cls = "load to PC (LDR, POP, LDM)";
  wants(*item, -0x100000, 0x100000);
}

// Loads and stores that fail: the base on an address nothing answers (or, for a store, flash). Both engines
// must fault; ours must not have written a register (the harness checks).
void bus_fault(Gen &g) {
  Source &s = g.src;
  // A low register, because the 16-bit forms below have room for nothing else.
  const unsigned rn = s.below(8);
  const unsigned kind = s.below(5);
  const bool to_flash = kind == 1 && s.below(2) != 0;
  Item *item = nullptr;
  switch (kind) {
    case 0: item = &g.emit(u16(0xF8D0U | rn), u16(pick(s, gp) << 12U | s.below(64))); break;  // LDR.W
    case 1: item = &g.emit(u16(0xF8C0U | rn), u16(pick(s, gp) << 12U | s.below(64))); break;  // STR.W
    case 2: item = &g.emit(u16(0x8800U | s.below(32) << 6U | rn << 3U | s.below(8))); break;  // LDRH
    case 3: item = &g.emit(u16(0xC800U | rn << 8U | (1 + s.below(255)))); break;              // LDM
    default: item = &g.emit(u16(0xC000U | rn << 8U | (1U << rn))); break;                     // STM {rn}
  }
  item->cls = "load/store to nothing (bus fault)";
  item->fixup = [rn, to_flash](Runtime &rt, const Item &) {
    static constexpr std::uint32_t nowhere[] = {0x30000000U, 0x60000000U, 0xA0000000U, 0x1FFF0000U};
    const std::uint32_t base = to_flash ? layout::code : nowhere[rt.src.below(std::size(nowhere))];
    // The base is word aligned so that LDM and STM, which need that, fail for the address and not
    // for its alignment. The instruction's own small offset is added on top. After the fault run()
    // ends the sequence, so whatever follows is not reached.
    rt.set(rn, base + (rt.src.below(256) & ~3U));
  };
}

// --- IT, system, hints -------------------------------------------------------------------------------------------
void it_block(Gen &g);

void mrs_msr(Gen &g) {
  Source &s = g.src;
  if (s.below(2) != 0) {
    static constexpr unsigned sysm[] = {0, 1, 2, 3, 5, 6, 7, 8, 16, 17, 19, 20};
    g.emit(0xF3EF, u16(0x8000U | pick(s, gp) << 8U | sysm[s.below(std::size(sysm))])).cls = "MRS (32)";
  } else {
    // Register 0 is listed three times, so a third of the writes go to the plain APSR and the rest
    // are spread over the other names.
    static constexpr unsigned sysm[] = {0, 0, 0, 1, 2, 3, 5, 6, 7};  // mask 0b10: APSR's NZCVQ
    const unsigned rn = pick(s, gp);
    Item &item = g.emit(u16(0xF380U | rn), u16(0x8800U | sysm[s.below(std::size(sysm))]));
    item.cls = "MSR APSR (32)";
  }
}

// The special registers beyond the APSR: PRIMASK, BASEPRI (the top four bits, all this chip implements),
// BASEPRI_MAX, FAULTMASK, CONTROL (SPSEL switches the active stack pointer, nPRIV drops privilege, after which
// MSR of these does nothing), MSP and PSP, written by MSR (and the masks by CPS) and read back by MRS.
void special_registers(Gen &g) {
  Source &s = g.src;
  static constexpr unsigned sysm[] = {8, 9, 16, 17, 18, 19, 20};
  const unsigned reg = sysm[s.below(std::size(sysm))];
  if (s.one_in(5)) {  // CPSIE/CPSID with I, F or both
    // The low two bits are F and I; drawing 1 to 3 makes sure at least one mask is named.
    g.emit(u16(0xB660U | s.below(2) << 4U | (1U + s.below(3)))).cls = "CPS (16)";
    return;
  }
  if (s.below(2) != 0) {
    g.emit(0xF3EF, u16(0x8000U | pick(s, gp) << 8U | reg)).cls = "MRS (special registers, 32)";
    return;
  }
  const unsigned rn = pick(s, gp);
  Item &item = g.emit(u16(0xF380U | rn), u16(0x8800U | reg));
  item.cls = "MSR (special registers, 32)";
  item.fixup = [rn, reg](Runtime &rt, const Item &) {
    switch (reg) {
      case 8:
      // Leaves 32 bytes of the window below the new stack pointer and at least 32 from it upward.
      case 9: rt.set(rn, rt.address(64, 4) + 32); break;  // a stack pointer: aligned, in the window
      case 16: rt.set(rn, rt.src.below(2)); break;
      case 19:  // while FAULTMASK is set, 1: libunicorn would clear it (the known faults)
        rt.set(rn, rt.pair.ours.cpu.faultmask != 0 ? 1U : rt.src.below(2));
        break;
      case 17:
      // Sixteen priorities in bits 7-4; the low four bits stay zero.
      case 18: rt.set(rn, rt.src.below(16) << 4U); break;
      // Three draws in four give 0 or 2, which only switch the stack. The other takes 1, 2 or 3,
      // so privilege is dropped about once in six writes; more often, and most later MSRs in a
      // sequence would have no effect.
      default: rt.set(rn, rt.src.one_in(4) ? 1U + rt.src.below(3) : 2U * rt.src.below(2)); break;  // CONTROL
    }
  };
}

void hint(Gen &g) {
  static constexpr std::uint32_t forms[] = {0xBF00, 0xBF40, 0xF3AF8000U, 0xF3BF8F5FU, 0xF3BF8F4FU, 0xF3BF8F6FU};
  // ISB last: not in IT blocks (the known faults).
  const std::uint32_t f = forms[g.src.below(std::size(forms) - (g.in_it ? 1U : 0U))];
  // A value above 0xFFFF is a 32-bit encoding with hw1 in the upper half.
  Item &item = f > 0xFFFFU ? g.emit(u16(f >> 16U), u16(f)) : g.emit(u16(f));
  item.cls = "NOP/SEV/DMB/DSB/ISB";
}

// Encodings of the DSP extension and the FPU, which the Cortex-M3 does not have: both must refuse them. (The DSP
// encodings libunicorn wrongly runs are in the known-fault table; differential_test.cpp checks ours on them.)
void not_on_m3(Gen &g) {
  // A refusal counts only when both engines make it, and then it ends the sequence in run(); if
  // one engine executes the instruction, the step is a mismatch. Encodings that avoided() knows
  // are dropped by generate before they get that far.
  Source &s = g.src;
  const unsigned rn = pick(s, gp);
  const unsigned rm = pick(s, gp);
  const unsigned rd = pick(s, gp);
  const unsigned ra = pick(s, gp);
  switch (s.below(12)) {
    case 0:  // parallel add/subtract, signed and unsigned, plain, saturating, halving
      g.emit(u16(0xFA80U | s.below(8) << 4U | rn), u16(0xF000U | rd << 8U | s.below(8) << 4U | rm)).cls =
          "parallel add/subtract (not on M3)";
      break;
    case 1:  // QADD QDADD QSUB QDSUB
      g.emit(u16(0xFA80U | rn), u16(0xF080U | rd << 8U | s.below(4) << 4U | rm)).cls = "QADD... (not on M3)";
      break;
    case 2: g.emit(u16(0xFB10U | rn), u16(ra << 12U | rd << 8U | s.below(4) << 4U | rm)).cls = "SMLAxy (not on M3)"; break;
    case 3: g.emit(u16(0xFB50U | s.below(2) << 5U | rn), u16(ra << 12U | rd << 8U | s.below(2) << 4U | rm)).cls =
          "SMMLA/SMMLS (not on M3)";
      break;
    case 4: g.emit(u16(0xEAC0U | rn), u16(rd << 8U | s.below(4) << 6U | s.below(2) << 5U | rm)).cls = "PKHBT/PKHTB (not on M3)"; break;
    case 5: g.emit(u16(0xFA20U | s.below(2) << 4U | (s.below(2) != 0 ? 15U : rn)), u16(0xF080U | rd << 8U | s.below(4) << 4U | rm)).cls =
          "SXTB16/UXTB16/SXTAB16/UXTAB16 (not on M3)";
      break;
    case 6: g.emit(u16(0xFBE0U | rn), u16(ra << 12U | rd << 8U | 0x60U | rm)).cls = "UMAAL (not on M3)"; break;
    case 7: g.emit(u16(0xFAA0U | rn), u16(0xF080U | rd << 8U | rm)).cls = "SEL (not on M3)"; break;
    case 8: g.emit(u16(0xFBC0U | rn), u16(ra << 12U | rd << 8U | 0x80U | s.below(4) << 4U | rm)).cls = "SMLALxy (not on M3)"; break;
    case 9: g.emit(u16(0xBA80U | s.below(64))).cls = "REV 0b10 (16, undefined)"; break;
    case 10:
      if (s.below(2) != 0) {
        g.emit(u16(0xEE00U | rn), u16(0x0A10U | rd << 12U)).cls = "VMOV (no FPU)";
      } else {  // UDF, 16-bit and 32-bit: undefined everywhere
        Item &udf = s.below(2) != 0 ? g.emit(u16(0xDE00U | s.below(256))) : g.emit(u16(0xF7F0U | s.below(16)),
                                                                                     u16(0xA000U | s.below(4096)));
        udf.cls = "UDF";
      }
      break;
    default: g.emit(u16(0xED90U | rn), u16(0x0A00U | rd << 12U | s.below(256))).cls = "VLDR (no FPU)"; break;
  }
}

// The last column says where in an IT block a class may stand: anywhere, in the last place only,
// or, with 0, not at all. it_block makes one call per place, so a class allowed inside must emit
// exactly one item per call; exclusive emits two or three and is therefore 0. The branches that
// carry their own condition, CBZ and IT itself are not permitted there. Pointers to these entries
// are handed out, so the table must not change at run time.
const std::vector<Class> table = {
    {"shift (immediate, 16)", shift_imm16, where::it},
    {"add/sub (register, imm3, 16)", add_sub16, where::it},
    {"mov/cmp/add/sub (imm8, 16)", imm8_16, where::it},
    {"data processing (register, 16)", alu16, where::it},
    {"add/cmp/mov (high registers, 16)", hi_reg16, where::it},
    {"extend (16)", extend16, where::it},
    {"reverse (16)", reverse16, where::it},
    {"ADR (16)", adr16, where::it},
    {"SP arithmetic (16)", sp16, where::it},
    {"data processing (modified immediate, 32)", modified_imm32, where::it},
    {"plain immediate (32)", plain_imm32, where::it},
    {"data processing (shifted register, 32)", shifted_reg32, where::it},
    {"shift (register, 32)", reg_shift32, where::it},
    {"extend (32)", extend32, where::it},
    {"REV/RBIT/CLZ (32)", misc32, where::it},
    {"MUL/MLA/MLS (32)", multiply32, where::it},
    {"long multiply, divide (32)", long_multiply32, where::it},
    {"load/store (register offset, 16)", ldst_reg16, where::it},
    {"load/store (immediate, 16)", ldst_imm16, where::it},
    {"load/store (SP-relative, 16)", ldst_sp16, where::it},
    {"LDR (literal, 16)", literal16, where::it},
    {"LDM/STM (16)", ldm_stm16, where::it},
    {"PUSH/POP (16)", push_pop16, where::it},
    {"load/store (imm12, 32)", ldst_imm12, where::it},
    {"load/store (imm8, 32)", ldst_imm8, where::it},
    {"load/store (register offset, 32)", ldst_reg32, where::it},
    {"load (literal, 32)", literal32, where::it},
    {"LDRD/STRD (32)", ldrd_strd, where::it},
    {"LDM/STM (32)", ldm_stm32, where::it},
    {"exclusives (LDREX/STREX/CLREX)", exclusive, 0},
    {"TBB/TBH", table_branch, where::it_last},
    {"B<cond> (16)", b_cond16, 0},
    {"B (16)", b16, where::it_last},
    {"B<cond>.W (32)", b_cond32, 0},
    {"B.W, BL (32)", b32, where::it_last},
    {"CBZ/CBNZ", cbz, 0},
    {"BX, BLX (register)", bx, where::it_last},
    {"ADD/MOV PC", alu_pc, where::it_last},
    {"load to PC", load_pc, where::it_last},
    {"IT block", it_block, 0},
    {"MRS, MSR APSR", mrs_msr, where::it},
    {"MRS, MSR (special registers)", special_registers, where::it},
    {"hints and barriers", hint, where::it},
    {"not on the Cortex-M3", not_on_m3, 0},
    {"bus faults", bus_fault, 0},
};

void it_block(Gen &g) {
  Source &s = g.src;
  // Condition 14 is "always", and its opposite would be no condition at all, so it gets a block of
  // one.
  const unsigned firstcond = s.below(15);  // AL only with a single instruction
  const unsigned count = firstcond == 14 ? 1U : 1U + s.below(4);
  // The lowest set bit of the mask marks the block's length, and the bits above it repeat or
  // invert the condition's low bit for each further instruction. For EQ (0) with three
  // instructions, then and else, the bits are 0 and 1 followed by the marker: mask 0b0110, hw
  // 0xBF06.
  unsigned mask = 1U << (4U - count);
  for (unsigned i = 1; i < count; ++i) {
    const unsigned then = s.below(2) != 0 ? (firstcond & 1U) : (~firstcond & 1U);
    mask |= then << (4U - i);
  }
  g.emit(u16(0xBF00U | firstcond << 4U | mask)).cls = "IT";
  std::vector<const Class *> inside;
  std::vector<const Class *> last;
  // The last place draws from the larger set, which adds the branches. Neither set holds it_block,
  // so blocks do not nest.
  for (const Class &c : table) {
    if ((c.where & where::it) != 0) {
      inside.push_back(&c);
    }
    if ((c.where & (where::it | where::it_last)) != 0) {
      last.push_back(&c);
    }
  }
  for (unsigned i = 0; i < count; ++i) {
    const bool is_last = i + 1 == count;
    const std::vector<const Class *> &from = is_last ? last : inside;
    // Generators read this flag to change what they emit: table_branch moves its table to SRAM and
    // hint leaves out ISB. It is cleared again below so that the classes after the block are not
    // restricted.
    g.in_it = true;
    g.last_in_it = is_last;
    from[s.below(static_cast<std::uint32_t>(from.size()))]->make(g);
  }
  g.in_it = false;
  g.last_in_it = false;
}

}  // namespace

const std::vector<Class> &classes() { return table; }

std::vector<const Class *> all_classes() {
  std::vector<const Class *> all(table.size());
  std::transform(table.begin(), table.end(), all.begin(), [](const Class &c) { return &c; });
  return all;
}

// --- sequences ---------------------------------------------------------------------------------------------------
std::string Sequence::listing() const {
  // addresses has one entry more than items, so a branch target equal to items.size(), the end of
  // the sequence, can be printed like the others.
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const Item &it = items[i];
    out += "    " + hex(addresses[i]) + ": " + hex(it.hw1, 4) + (it.size == 4 ? " " + hex(it.hw2, 4) : "     ") +
           "  " + it.cls;
    for (const int t : it.targets) {
      out += " -> " + hex(addresses[static_cast<std::size_t>(t)]);
    }
    out += "\n";
  }
  return out;
}

// length counts draws from the pool and not instructions, since one IT block or exclusive pair
// adds several items. The steps depend on each other: all items must exist before addresses are
// assigned, and all addresses before branch targets are encoded.
Sequence generate(Source &src, std::span<const Class *const> pool, unsigned length) {
  Sequence seq;
  Gen g{src, seq.items};
  for (unsigned i = 0; i < length; ++i) {
    for (int attempt = 0; attempt < 8; ++attempt) {
      const std::size_t first = seq.items.size();
      pool[src.below(static_cast<std::uint32_t>(pool.size()))]->make(g);
      // Checks everything the last make added. One encoding in the known-fault table discards the
      // whole group, because taking out a single item would leave an IT covering the wrong
      // instructions or a STREX without its partner. After eight failed attempts this draw adds
      // nothing.
      const bool bad = std::any_of(seq.items.begin() + static_cast<std::ptrdiff_t>(first), seq.items.end(),
                                   [](const Item &it) { return avoided(it.hw1, it.hw2) != nullptr; });
      if (!bad) {
        break;
      }
      seq.items.resize(first);
    }
  }
  // Two NOPs at the end: a forward branch from the last instruction has somewhere to go.
  for (int i = 0; i < 2; ++i) {
    g.emit(0xBF00).cls = "NOP (end)";
  }

  std::uint32_t a = layout::code;
  for (const Item &it : seq.items) {
    seq.addresses.push_back(a);
    // Inline table bytes sit between this instruction and the next, so they count toward the
    // addresses.
    a += it.size + static_cast<std::uint32_t>(it.data.size());
  }
  seq.addresses.push_back(a);

  const auto n = static_cast<int>(seq.items.size());
  for (int i = 0; i < n; ++i) {
    Item &it = seq.items[static_cast<std::size_t>(i)];
    if (it.targets_wanted == 0) {
      continue;
    }
    const std::uint32_t self = seq.addresses[static_cast<std::size_t>(i)];
    std::vector<int> candidates;
    for (int j = 0; j <= n; ++j) {
      // Computed unsigned and then read as signed, so that a target before the instruction gives a
      // negative distance.
      const auto off = static_cast<std::int32_t>(seq.addresses[static_cast<std::size_t>(j)] - self);
      // An instruction is not offered itself as a target, which would loop until the step cap.
      // Index n is the end address, where run() stops, and has no item whose target_ok could be
      // checked.
      if (j != i && off >= it.min_offset && off <= it.max_offset &&
          (j == n || seq.items[static_cast<std::size_t>(j)].target_ok)) {
        candidates.push_back(j);
      }
    }
    if (candidates.empty()) {
      throw std::logic_error(std::string("no branch target in range for ") + it.cls);
    }
    std::vector<std::uint32_t> targets;
    for (unsigned k = 0; k < it.targets_wanted; ++k) {
      // Each target is drawn separately, so a table branch may hold the same one several times.
      const int t = candidates[src.below(static_cast<std::uint32_t>(candidates.size()))];
      it.targets.push_back(t);
      targets.push_back(seq.addresses[static_cast<std::size_t>(t)]);
    }
    // Only encodings that contain the offset or a table have this callback. The register branches
    // and loads of the PC look up their target in the fixup.
    if (it.place) {
      it.place(it, self, targets);
    }
  }

  seq.start.r[15] = layout::code;
  for (unsigned r = 0; r < 15; ++r) {
    seq.start.r[r] = src.value();
  }
  // Overrides the random value drawn above: SP starts word aligned inside the window.
  seq.start.r[13] = (layout::window + src.below(layout::window_size)) & ~3U;
  // Five random bits for N, Z, C, V and Q: 31 gives 0xF8000000.
  seq.start.apsr = src.below(32) << 27U;
  // Memory contents from a generator seeded by the source: a fuzz input's bytes go to the code, not to 16 KiB.
  // (splitmix64: eight bytes a step.)
  std::uint64_t state = src.word();
  // The state is shared by the two calls below, so the window continues the stream where the flash
  // filler left it. The last copy is cut short if the size is not a multiple of 8.
  const auto fill = [&state](std::vector<std::uint8_t> &bytes, std::size_t size) {
    bytes.resize(size);
    for (std::size_t i = 0; i < size; i += 8) {
      state += 0x9E3779B97F4A7C15ULL;
      std::uint64_t z = state;
      z = (z ^ (z >> 30U)) * 0xBF58476D1CE4E5B9ULL;
      z = (z ^ (z >> 27U)) * 0x94D049BB133111EBULL;
      z ^= z >> 31U;
      std::memcpy(bytes.data() + i, &z, std::min<std::size_t>(8, size - i));
    }
  };
  fill(seq.fill, layout::fill_size);
  fill(seq.window, layout::window_size);
  return seq;
}

// src also feeds the fixups, once per executed step, so the same sequence with another source runs
// with other registers and addresses. To repeat a run, both have to be the same.
Outcome run(Pair &pair, const Sequence &seq, Source &src, unsigned step_cap) {
  Outcome out;
  pair.compared = {{layout::window, layout::window_size}};
  pair.write_flash(layout::fill, seq.fill);
  std::vector<std::uint8_t> code;
  // Turns the items into the byte image whose addresses generate assigned: hw1 before hw2, each
  // low byte first, then the inline table. The size of each item here must agree with the size
  // used there, or the lookup by pc fails.
  for (const Item &it : seq.items) {
    code.push_back(static_cast<std::uint8_t>(it.hw1));
    code.push_back(static_cast<std::uint8_t>(it.hw1 >> 8U));
    if (it.size == 4) {
      code.push_back(static_cast<std::uint8_t>(it.hw2));
      code.push_back(static_cast<std::uint8_t>(it.hw2 >> 8U));
    }
    code.insert(code.end(), it.data.begin(), it.data.end());
  }
  pair.write_flash(layout::code, code);
  pair.write_sram(layout::window, seq.window);
  // Comes before set_state, which leaves the special registers alone; start puts those, the
  // monitor and the process stack pointer at known values first.
  pair.start();
  pair.set_state(seq.start);

  Runtime rt{pair, src, seq.addresses};
  const std::uint32_t end = seq.addresses.back();
  // Backward branches can loop without end, so the number of steps is limited. Running into the
  // limit is not reported as a failure.
  for (unsigned step = 0; step < step_cap; ++step) {
    const std::uint32_t pc = pair.pc();
    if (pc == end) {
      return out;
    }
    // The end address is left out of the search, as it has no item. A pc in the middle of an
    // instruction or inside a table is not found either and is reported; since a pc that differed
    // between the engines would have been a mismatch in the step before, both are there.
    const auto at = std::find(seq.addresses.begin(), seq.addresses.end() - 1, pc);
    if (at == seq.addresses.end() - 1) {
      out.ok = false;
      out.report = "both engines left the generated code, at " + hex(pc) + "\n  sequence:\n" + seq.listing();
      return out;
    }
    const Item &item = seq.items[static_cast<std::size_t>(at - seq.addresses.begin())];
    // Runs before the step and changes both engines alike. It is done even for an instruction
    // whose IT condition will fail, so its register writes are then simply part of the state.
    if (item.fixup) {
      item.fixup(rt, item);
    }
    const StepResult r = pair.step(item.cls);
    if (r.kind == StepResult::mismatch) {
      out.ok = false;
      out.report = r.report + "\n  sequence:\n" + seq.listing();
      return out;
    }
    // Both engines refusing is agreement, but there is no common state to go on from, so the run
    // ends here and the instruction is not counted as executed.
    if (r.kind == StepResult::both_faulted) {
      out.faulted = true;
      return out;
    }
    ++out.executed;
  }
  return out;
}

}  // namespace emu::oracle
