// Branches, IT, hints, barriers, the special registers (MRS, MSR, CPS), and the instructions that raise an
// exception (SVC, BKPT, UDF).
//
// Branch offsets are sign-extended at decode; B<cond> has an execute function per condition so that its test
// folds to the one flag expression; MRS, MSR and CPS have one per special register or mask, so that executing
// one is a read or a write with at most the privilege test left.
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
constexpr std::uint32_t sign_extend(std::uint32_t x, unsigned bits) {
  const std::uint32_t sign = 1U << (bits - 1U);
  return ((x & ((sign << 1U) - 1U)) ^ sign) - sign;
}
constexpr std::uint16_t pc_bit = 1U << 15U;
constexpr std::uint16_t lr_bit = 1U << 14U;
constexpr std::uint16_t sp_bit = 1U << 13U;

// --- branches ----------------------------------------------------------------------------------------------
// Targets are the PC (this instruction's address + 4) plus the offset.
void exec_b(Cpu &cpu, const Insn &in) { cpu.branch(cpu.r[15] + in.imm); }

template <std::uint8_t Cond>
void exec_b_cond(Cpu &cpu, const Insn &in) {
  if (cpu.passed(Cond)) {
    cpu.branch(cpu.r[15] + in.imm);
  }
}

// The return address has bit 0 set: a later BX LR stays in Thumb state.
void exec_bl(Cpu &cpu, const Insn &in) {
  cpu.r[14] = cpu.next_pc | 1U;
  cpu.branch(cpu.r[15] + in.imm);
}

void exec_bx(Cpu &cpu, const Insn &in) { cpu.branch_exchange(cpu.r[in.rm]); }

void exec_blx(Cpu &cpu, const Insn &in) {
  const std::uint32_t target = cpu.r[in.rm];  // read first: BLX LR
  cpu.r[14] = cpu.next_pc | 1U;
  cpu.branch_exchange(target);
}

template <bool Nonzero>
void exec_cb(Cpu &cpu, const Insn &in) {
  if ((cpu.r[in.rn] != 0) == Nonzero) {
    cpu.branch(cpu.r[15] + in.imm);
  }
}

// TBB/TBH: a table of forward offsets in halfwords, read through the memory map like any load.
template <bool Half>
void exec_tb(Cpu &cpu, const Insn &in) {
  const std::uint32_t address = cpu.r[in.rn] + (Half ? cpu.r[in.rm] << 1U : cpu.r[in.rm]);
  if (Half && (address & 1U) != 0 && cpu.unalign_trap) {
    cpu.event = Event::unaligned;
    return;
  }
  std::uint32_t entry = 0;
  if (!cpu.mem->read(address, Half ? 2U : 1U, entry)) {
    cpu.event = Event::bus_fault;
    return;
  }
  cpu.branch(cpu.r[15] + 2U * entry);
}

constexpr Exec b_cond_execs[15] = {
    &exec_b_cond<0>, &exec_b_cond<1>, &exec_b_cond<2>,  &exec_b_cond<3>,  &exec_b_cond<4>,
    &exec_b_cond<5>, &exec_b_cond<6>, &exec_b_cond<7>,  &exec_b_cond<8>,  &exec_b_cond<9>,
    &exec_b_cond<10>, &exec_b_cond<11>, &exec_b_cond<12>, &exec_b_cond<13>, &exec_b_cond<14>,
};

bool branch(Insn &out, Exec exec, Kind kind, std::uint32_t offset) {
  out.imm = offset;
  out.kind = kind;
  out.dest_regs = pc_bit;
  out.exec = exec;
  return true;
}

bool b_cond(Insn &out, unsigned cond, std::uint32_t offset) {
  if (cond >= cond::al) {
    return false;  // 1110 and 1111 are other instructions' space; what they leave is undefined
  }
  out.cond = u8(cond);
  return branch(out, b_cond_execs[cond], Kind::cond_branch, offset);
}

bool d16_b_cond(std::uint32_t e, Insn &out) {
  return b_cond(out, field(e, 11, 8), sign_extend(field(e, 7, 0) << 1U, 9));
}
bool d16_b(std::uint32_t e, Insn &out) {
  return branch(out, exec_b, Kind::branch, sign_extend(field(e, 10, 0) << 1U, 12));
}
template <bool Link>
bool d16_bx(std::uint32_t e, Insn &out) {
  out.rm = u8(field(e, 6, 3));
  branch(out, Link ? exec_blx : exec_bx, Kind::branch, 0);
  out.dest_regs = Link ? pc_bit | lr_bit : pc_bit;
  return true;
}
template <bool Nonzero>
bool d16_cb(std::uint32_t e, Insn &out) {
  out.rn = u8(field(e, 2, 0));
  return branch(out, &exec_cb<Nonzero>, Kind::cond_branch, (field(e, 9, 9) << 6U) | (field(e, 7, 3) << 1U));
}

// 32-bit B<cond> (T3): S:J2:J1:imm6:imm11:'0'. B (T4) and BL: S:I1:I2:imm10:imm11:'0' with In = NOT(Jn XOR S).
bool d32_b_cond(std::uint32_t e, Insn &out) {
  const std::uint32_t offset = (field(e, 26, 26) << 20U) | (field(e, 11, 11) << 19U) | (field(e, 13, 13) << 18U) |
                               (field(e, 21, 16) << 12U) | (field(e, 10, 0) << 1U);
  return b_cond(out, field(e, 25, 22), sign_extend(offset, 21));
}
std::uint32_t long_offset(std::uint32_t e) {
  const std::uint32_t s = field(e, 26, 26);
  const std::uint32_t i1 = ~(field(e, 13, 13) ^ s) & 1U;
  const std::uint32_t i2 = ~(field(e, 11, 11) ^ s) & 1U;
  return sign_extend((s << 24U) | (i1 << 23U) | (i2 << 22U) | (field(e, 25, 16) << 12U) | (field(e, 10, 0) << 1U),
                     25);
}
bool d32_b(std::uint32_t e, Insn &out) { return branch(out, exec_b, Kind::branch, long_offset(e)); }
bool d32_bl(std::uint32_t e, Insn &out) {
  branch(out, exec_bl, Kind::branch, long_offset(e));
  out.dest_regs = pc_bit | lr_bit;
  return true;
}
template <bool Half>
bool d32_tb(std::uint32_t e, Insn &out) {
  const unsigned n = field(e, 19, 16);
  const unsigned m = field(e, 3, 0);
  out.rn = u8(n);
  out.rm = u8(m);
  out.address_regs = static_cast<std::uint16_t>((n == 15 ? 0U : reg_bit(n)) | reg_bit(m));
  return branch(out, &exec_tb<Half>, Kind::table_branch, 0);
}

// --- IT, hints, barriers -----------------------------------------------------------------------------------
// The core runs and advances the block (step_insn); IT only starts it.
void exec_it(Cpu &cpu, const Insn &in) { cpu.itstate = static_cast<std::uint8_t>(in.imm); }

bool d16_it(std::uint32_t e, Insn &out) {
  out.imm = field(e, 7, 0);
  out.kind = Kind::it;
  out.exec = exec_it;
  return true;
}

void exec_nothing(Cpu & /*cpu*/, const Insn & /*in*/) {}
void exec_wfi(Cpu &cpu, const Insn & /*in*/) { cpu.event = Event::wfi; }
void exec_wfe(Cpu &cpu, const Insn & /*in*/) { cpu.event = Event::wfe; }
void exec_sev(Cpu &cpu, const Insn & /*in*/) { cpu.event = Event::sev; }

// NOP, YIELD, the unallocated NOP-compatible hints and the barriers do nothing here: the model has no write
// buffer or prefetch to drain (the cycle table prices them).
template <Kind K, Exec E>
bool d_simple(std::uint32_t /*e*/, Insn &out) {
  out.kind = K;
  out.exec = E;
  return true;
}
constexpr auto d_nop = d_simple<Kind::hint, exec_nothing>;
constexpr auto d_sev = d_simple<Kind::hint, exec_sev>;
constexpr auto d_wfi = d_simple<Kind::wait, exec_wfi>;
constexpr auto d_wfe = d_simple<Kind::wait, exec_wfe>;
constexpr auto d_barrier = d_simple<Kind::barrier, exec_nothing>;
constexpr auto d_isb = d_simple<Kind::isb, exec_nothing>;

// --- SVC, BKPT, UDF ----------------------------------------------------------------------------------------
void exec_svc(Cpu &cpu, const Insn &in) {
  cpu.event = Event::svc;
  cpu.event_imm = in.imm;
}
void exec_bkpt(Cpu &cpu, const Insn &in) {
  cpu.event = Event::bkpt;
  cpu.event_imm = in.imm;
}

bool exception(Insn &out, Exec exec, std::uint32_t imm) {
  out.imm = imm;
  out.kind = Kind::exception;
  out.exec = exec;
  return true;
}
bool d16_svc(std::uint32_t e, Insn &out) { return exception(out, exec_svc, field(e, 7, 0)); }
bool d16_bkpt(std::uint32_t e, Insn &out) { return exception(out, exec_bkpt, field(e, 7, 0)); }
bool d16_udf(std::uint32_t e, Insn &out) { return exception(out, exec_undefined, field(e, 7, 0)); }
bool d32_udf(std::uint32_t e, Insn &out) {
  return exception(out, exec_undefined, (field(e, 19, 16) << 12U) | field(e, 11, 0));
}

// --- special registers -------------------------------------------------------------------------------------
bool privileged(const Cpu &cpu) { return cpu.ipsr != 0 || (cpu.control & 1U) == 0; }
// ExecutionPriority() > -1: not in NMI (-2) or HardFault (-1), and FAULTMASK not already raising it to -1.
bool above_hard_fault(const Cpu &cpu) { return cpu.faultmask == 0 && cpu.ipsr != 2 && cpu.ipsr != 3; }

// SYSm: 0-7 the xPSR views (bit 0 IPSR, bit 1 EPSR, bit 2 clear APSR), 8 MSP, 9 PSP, 16 PRIMASK, 17 BASEPRI,
// 18 BASEPRI_MAX, 19 FAULTMASK, 20 CONTROL. EPSR reads as zero; the stack pointers and the masks only to
// privileged code (unprivileged, they read as zero); CONTROL to anyone.
template <unsigned SYSm>
void exec_mrs(Cpu &cpu, const Insn &in) {
  std::uint32_t value = 0;
  if constexpr (SYSm < 8) {
    if constexpr ((SYSm & 1U) != 0) {
      value |= cpu.ipsr & 0x1FFU;
    }
    if constexpr ((SYSm & 4U) == 0) {
      value |= cpu.apsr();
    }
  } else if constexpr (SYSm == 8) {
    value = privileged(cpu) ? cpu.read_msp() : 0U;
  } else if constexpr (SYSm == 9) {
    value = privileged(cpu) ? cpu.read_psp() : 0U;
  } else if constexpr (SYSm == 16) {
    value = privileged(cpu) ? cpu.primask & 1U : 0U;
  } else if constexpr (SYSm == 17 || SYSm == 18) {
    value = privileged(cpu) ? cpu.basepri & 0xFFU : 0U;
  } else if constexpr (SYSm == 19) {
    value = privileged(cpu) ? cpu.faultmask & 1U : 0U;
  } else if constexpr (SYSm == 20) {
    value = cpu.control & 3U;
  }
  cpu.r[in.rd] = value;
}

// APSR (NZCVQ) is writable from any mode; everything else only by privileged code, which is ignored otherwise.
void exec_msr_apsr(Cpu &cpu, const Insn &in) { cpu.set_apsr(cpu.r[in.rn]); }

template <unsigned SYSm>
void exec_msr(Cpu &cpu, const Insn &in) {
  if (!privileged(cpu)) {
    return;
  }
  const std::uint32_t value = cpu.r[in.rn];
  if constexpr (SYSm == 8) {
    cpu.write_msp(value);
    return;
  } else if constexpr (SYSm == 9) {
    cpu.write_psp(value);
    return;
  } else if constexpr (SYSm == 16) {
    cpu.primask = value & 1U;
  } else if constexpr (SYSm == 17) {
    cpu.basepri = value & 0xFFU;
  } else if constexpr (SYSm == 18) {
    // BASEPRI_MAX only ever raises the priority: a nonzero value below the current one, or any when it is 0.
    const std::uint32_t priority = value & 0xFFU;
    if (priority != 0 && (priority < cpu.basepri || cpu.basepri == 0)) {
      cpu.basepri = priority;
    }
  } else if constexpr (SYSm == 19) {
    if (above_hard_fault(cpu)) {
      cpu.faultmask = value & 1U;
    }
  } else {
    cpu.set_control(value);  // SPSEL only in thread mode; the active SP follows
  }
  cpu.event = Event::masks_changed;
}

template <template <unsigned> class Table>
constexpr Exec special_exec(unsigned sysm) {
  switch (sysm) {
    case 8: return Table<8>::exec;
    case 9: return Table<9>::exec;
    case 16: return Table<16>::exec;
    case 17: return Table<17>::exec;
    case 18: return Table<18>::exec;
    case 19: return Table<19>::exec;
    case 20: return Table<20>::exec;
    default: return nullptr;
  }
}
template <unsigned SYSm>
struct MrsOf {
  static constexpr Exec exec = &exec_mrs<SYSm>;
};
template <unsigned SYSm>
struct MsrOf {
  static constexpr Exec exec = &exec_msr<SYSm>;
};

constexpr Exec mrs_psr_execs[8] = {&exec_mrs<0>, &exec_mrs<1>, &exec_mrs<2>, &exec_mrs<3>,
                                   &exec_mrs<4>, &exec_mrs<5>, &exec_mrs<6>, &exec_mrs<7>};

bool d32_mrs(std::uint32_t e, Insn &out) {
  const unsigned d = field(e, 11, 8);
  const unsigned sysm = field(e, 7, 0);
  if (d == 13 || d == 15) {
    return false;
  }
  out.rd = u8(d);
  out.imm = sysm;
  out.kind = Kind::mrs;
  out.dest_regs = reg_bit(d);
  out.exec = sysm < 8 ? mrs_psr_execs[sysm] : special_exec<MrsOf>(sysm);
  if (out.exec == nullptr) {
    out.exec = &exec_mrs<4>;  // a reserved SYSm reads as zero
  }
  return true;
}

bool d32_msr(std::uint32_t e, Insn &out) {
  const unsigned n = field(e, 19, 16);
  const unsigned sysm = field(e, 7, 0);
  out.rn = u8(n);
  out.imm = sysm;
  out.kind = Kind::msr;
  if (sysm < 8) {
    // The APSR views with mask<1> (the _nzcvq write) set; IPSR and EPSR ignore writes.
    const bool writes_apsr = (sysm & 4U) == 0 && flag(e, 11);
    out.exec = writes_apsr ? exec_msr_apsr : exec_nothing;
    return true;
  }
  out.exec = special_exec<MsrOf>(sysm);
  if (out.exec == nullptr) {
    out.exec = exec_nothing;  // a reserved SYSm: the write goes nowhere
  }
  if (sysm == 8 || sysm == 9 || sysm == 20) {
    out.dest_regs = sp_bit;  // the active stack pointer may change
  }
  return true;
}

// CPSIE/CPSID with I (PRIMASK) and/or F (FAULTMASK). Ignored in unprivileged thread mode. CPSID f sets
// FAULTMASK only below priority -1: in NMI or HardFault it does nothing.
template <bool Disable, bool I, bool F>
void exec_cps(Cpu &cpu, const Insn & /*in*/) {
  if (!privileged(cpu)) {
    return;
  }
  if constexpr (I) {
    cpu.primask = Disable ? 1U : 0U;
  }
  if constexpr (F) {
    if (!Disable) {
      cpu.faultmask = 0;
    } else if (above_hard_fault(cpu)) {
      cpu.faultmask = 1;
    }
  }
  cpu.event = Event::masks_changed;
}

constexpr Exec cps_execs[8] = {
    &exec_cps<false, false, false>, &exec_cps<false, false, true>, &exec_cps<false, true, false>,
    &exec_cps<false, true, true>,   &exec_cps<true, false, false>, &exec_cps<true, false, true>,
    &exec_cps<true, true, false>,   &exec_cps<true, true, true>,
};

// 1011 0110 011 im (0)(0) I F
bool d16_cps(std::uint32_t e, Insn &out) {
  out.imm = field(e, 4, 0);
  out.kind = Kind::cps;
  out.exec = cps_execs[(field(e, 4, 4) << 2U) | field(e, 1, 0)];
  return true;
}

// --- the tables ----------------------------------------------------------------------------------------------
// clang-format off
constexpr Pattern control16_table[] = {
  // mask    match   name                         decoder          example  rank
  {0xFF80, 0x4700, "BX",                         d16_bx<false>,   0x4770, 0},  // bx lr
  {0xFF80, 0x4780, "BLX (register)",             d16_bx<true>,    0x4798, 0},  // blx r3
  {0xFD00, 0xB100, "CBZ",                        d16_cb<false>,   0xB10A, 0},  // cbz r2, .+6
  {0xFD00, 0xB900, "CBNZ",                       d16_cb<true>,    0xB902, 0},  // cbnz r2, .+4
  // IT with a mask of 0000 is the hint space.
  {0xFFFF, 0xBF00, "NOP",                        d_nop,           0xBF00, 2},
  {0xFFFF, 0xBF10, "YIELD",                      d_nop,           0xBF10, 2},
  {0xFFFF, 0xBF20, "WFE",                        d_wfe,           0xBF20, 2},
  {0xFFFF, 0xBF30, "WFI",                        d_wfi,           0xBF30, 2},
  {0xFFFF, 0xBF40, "SEV",                        d_sev,           0xBF40, 2},
  {0xFF0F, 0xBF00, "NOP-compatible hint",        d_nop,           0xBF50, 1},
  {0xFF00, 0xBF00, "IT",                         d16_it,          0xBF08, 0},  // it eq
  {0xFFE0, 0xB660, "CPS",                        d16_cps,         0xB672, 0},  // cpsid i
  {0xFF00, 0xBE00, "BKPT",                       d16_bkpt,        0xBEAB, 0},  // bkpt 0xab
  // B<cond> with cond 1110 and 1111.
  {0xFF00, 0xDE00, "UDF",                        d16_udf,         0xDE34, 1},  // udf #52
  {0xFF00, 0xDF00, "SVC",                        d16_svc,         0xDF12, 1},  // svc 18
  {0xF000, 0xD000, "B<cond>",                    d16_b_cond,      0xD002, 0},  // beq .+8
  {0xF800, 0xE000, "B",                          d16_b,           0xE7FF, 0},  // b .+2
};

// hw1 << 16 | hw2. Branches and miscellaneous control: hw1 = 11110 ..., hw2 = 1 op1 ...; B<cond>.W's
// conditions 1110 and 1111 hold MSR, the hints, the barriers, MRS and UDF.W.
constexpr Pattern control32_table[] = {
  // mask        match        name                          decoder          example      rank
  {0xFFE0D000, 0xF3808000, "MSR",                         d32_msr,         0xF3818810, 1},  // msr primask, r1
  {0xFFF0D7FF, 0xF3A08000, "NOP.W",                       d_nop,           0xF3AF8000, 2},
  {0xFFF0D7FF, 0xF3A08001, "YIELD.W",                     d_nop,           0xF3AF8001, 2},
  {0xFFF0D7FF, 0xF3A08002, "WFE.W",                       d_wfe,           0xF3AF8002, 2},
  {0xFFF0D7FF, 0xF3A08003, "WFI.W",                       d_wfi,           0xF3AF8003, 2},
  {0xFFF0D7FF, 0xF3A08004, "SEV.W",                       d_sev,           0xF3AF8004, 2},
  {0xFFF0D700, 0xF3A08000, "NOP-compatible hint (DBG..)", d_nop,           0xF3AF80F0, 1},  // dbg #0
  {0xFFF0D0F0, 0xF3B08040, "DSB",                         d_barrier,       0xF3BF8F4F, 1},  // dsb sy
  {0xFFF0D0F0, 0xF3B08050, "DMB",                         d_barrier,       0xF3BF8F5F, 1},  // dmb sy
  {0xFFF0D0F0, 0xF3B08060, "ISB",                         d_isb,           0xF3BF8F6F, 1},  // isb sy
  {0xFFE0D000, 0xF3E08000, "MRS",                         d32_mrs,         0xF3EF8205, 1},  // mrs r2, ipsr
  {0xFFF0F000, 0xF7F0A000, "UDF.W",                       d32_udf,         0xF7F1A234, 1},  // udf.w #0x1234
  {0xF800D000, 0xF0008000, "B<cond>.W",                   d32_b_cond,      0xF040802A, 0},  // bne.w .+88
  {0xF800D000, 0xF0009000, "B.W",                         d32_b,           0xF000B828, 0},  // b.w .+84
  {0xF800D000, 0xF000D000, "BL",                          d32_bl,          0xF000F826, 0},  // bl .+80
  {0xFFF000F0, 0xE8D00000, "TBB",                         d32_tb<false>,   0xE8D1F002, 0},  // tbb [r1, r2]
  {0xFFF000F0, 0xE8D00010, "TBH",                         d32_tb<true>,    0xE8DFF012, 0},  // tbh [pc, r2, lsl #1]
};
// clang-format on

}  // namespace

namespace memctl {
std::span<const Pattern> control16_patterns() { return control16_table; }
std::span<const Pattern> control32_patterns() { return control32_table; }
}  // namespace memctl

bool decode_control16(std::uint16_t hw, Insn &out) {
  return memctl::decode_by(control16_table, hw, out);
}

bool decode_control32(std::uint16_t hw1, std::uint16_t hw2, Insn &out) {
  return memctl::decode_by(control32_table, memctl::wide(hw1, hw2), out);
}

}  // namespace emu
