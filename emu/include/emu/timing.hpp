// Every cost the emulated core charges, in core clock cycles, in one place; the core multiplies by the board
// cycles per core clock (8 while the core runs from the 8 MHz HSI, 1 at 64 MHz on the PLL).
//
// The figures are the Cortex-M3 Technical Reference Manual's instruction timings at zero wait states, with its
// load/store pipelining notes, plus the STM32F103's flash interface at 2 wait states and the APB bridges. Where
// the manual gives a range, the rule chosen is beside the number, with its reason.
//
// Left out: the write buffer (a store never stalls a later one), the fetch unit's contention with literal loads
// beyond the flash wait, LDM/STM and divides abandoned for an interrupt and restarted (they complete, so an
// interrupt arriving during one waits for its end: up to N or 12 cycles more latency than the chip), code run
// from SRAM (priced as flash without wait states), and DMA stealing bus cycles from the core.
#pragma once

#include <bit>
#include <cstdint>

#include "emu/insn.hpp"

namespace emu::timing {

// --- branches ------------------------------------------------------------------------------------------------
// P, the pipeline refill after a taken branch: 1 to 3 in the manual. Chosen: 1 for a target that one 32-bit
// fetch brings whole (a 16-bit instruction, or a 32-bit one on a word boundary), 2 for a 32-bit instruction
// that straddles two words (the fetch unit reads a word at a time, so it needs a second fetch before decode).
// The "branch speculation" that hides a cycle on some branches is not modelled (we can't tell when it works).
constexpr std::uint32_t refill(std::uint32_t target, bool target_wide) {
  return target_wide && (target & 2U) != 0 ? 2U : 1U;
}

// --- the flash interface -------------------------------------------------------------------------------------
// RM0008: 2 wait states above 48 MHz (the firmware sets LATENCY = 2 before it switches to the PLL), 64-bit lines,
// a prefetch buffer of two lines on from reset. Chosen rule, kept in these three numbers:
//  - a fetch after a taken branch (and an exception's first handler fetch, and a return's) to flash waits the full
//    latency: the prefetch buffer holds the lines after the current one, not the target's;
//  - a data read from flash (literal pools, const tables, table branches' tables) waits the full latency: it goes
//    over the D-Code bus to the same flash array;
//  - straight-line code: a 64-bit line holds four 16-bit or two 32-bit instructions and the next line arrives
//    in 3 cycles (1 + 2 wait states); 16-bit code never catches up with the prefetch, but two 32-bit
//    instructions in a row use a line in 2 cycles: one stall cycle for every second 32-bit instruction in a row.
// FLASH_ACR.LATENCY as the firmware sets it decides the waits (0 while the core runs from HSI after reset).
constexpr std::uint32_t flash_branch_wait(std::uint32_t latency) { return latency; }
constexpr std::uint32_t flash_data_wait(std::uint32_t latency) { return latency; }
constexpr std::uint32_t wide_pair_stall(std::uint32_t latency) { return latency >= 2 ? 1U : 0U; }

// --- buses ---------------------------------------------------------------------------------------------------
// An access through an AHB-to-APB bridge: the bridge synchronises to the slower clock. Chosen: 1 extra cycle on
// APB2 (64 MHz, the core's own clock: one cycle for the bridge's own register stage), 2 on APB1 (32 MHz: the
// bridge stage plus up to one cycle to the next APB1 clock edge; 2 is the worst of the two phases, and the phase
// is not modelled). AHB peripherals (DMA, RCC, the flash interface), SRAM and the private peripheral bus (NVIC,
// SCB, SysTick) add nothing.
constexpr std::uint32_t apb1_wait = 2;
constexpr std::uint32_t apb2_wait = 1;
// A write through a bit-band alias is a read-modify-write on the bus: one access more. Chosen 1: the read and
// the write are back to back, locked, on a zero-wait bus (its peripheral access costs come on top). A read
// through the alias is one access.
constexpr std::uint32_t bitband_write_extra = 1;

// --- data-dependent instructions ------------------------------------------------------------------------------
// SMULL/UMULL 3 to 5, SMLAL/UMLAL 4 to 7, ending early for small operands. Chosen: the short figure when both
// factors fit in 16 bits (sign-extended for the signed forms: the multiplier's early-out works in 16-bit
// halves), the long one otherwise. The returned figure is on top of the table's (the short one).
constexpr std::uint32_t long_multiply_extra(std::uint32_t a, std::uint32_t b, bool is_signed, bool accumulate) {
  auto small = [is_signed](std::uint32_t x) {
    return is_signed ? (x >> 15U) == 0 || (x >> 15U) == 0x1FFFFU : (x >> 16U) == 0;
  };
  return small(a) && small(b) ? 0U : (accumulate ? 3U : 2U);
}
// SDIV/UDIV 2 to 12, ending early by the leading zeros of the operands. Chosen: 2, plus the quotient's
// significant bits (the leading-zero difference of the magnitudes, + 1) spread over the other ten cycles,
// rounded up: a quotient of 0 or 1 bit costs 2 or 3 (as dividing by a larger number ends at once on the chip),
// a full 32-bit one costs 12. Division by zero: 2. The returned figure is on top of the table's (2).
constexpr std::uint32_t divide_extra(std::uint32_t dividend, std::uint32_t divisor, bool is_signed) {
  if (divisor == 0) {
    return 0;
  }
  if (is_signed) {
    dividend = (dividend & 0x80000000U) != 0 ? 0U - dividend : dividend;
    divisor = (divisor & 0x80000000U) != 0 ? 0U - divisor : divisor;
  }
  const int bits = std::countl_zero(divisor) - std::countl_zero(dividend) + 1;
  if (bits <= 0) {
    return 0;
  }
  return (static_cast<std::uint32_t>(bits) * 10U + 31U) / 32U;
}

// --- the table ---------------------------------------------------------------------------------------------------
// The cost of an instruction at zero wait states, its refill (P) excluded: what the core adds at every
// instruction whatever the registers hold. `registers` is the register count of LDM/STM (N, PC included).
constexpr std::uint32_t base(Kind kind, unsigned registers) {
  switch (kind) {
    case Kind::alu: return 1;
    case Kind::multiply_acc: return 2;
    case Kind::long_multiply: return 3;
    case Kind::long_mult_acc: return 4;
    case Kind::divide: return 2;
    case Kind::load:
    case Kind::load_reg: return 2;
    case Kind::store:
    case Kind::store_reg: return 2;
    case Kind::load_pair:
    case Kind::store_pair: return 3;  // 1 + N, N = 2
    case Kind::load_multiple:
    case Kind::store_multiple: return 1 + registers;
    case Kind::load_exclusive:
    case Kind::store_exclusive: return 2;
    case Kind::branch: return 1;
    case Kind::cond_branch: return 1;
    case Kind::table_branch: return 2;
    // IT: 1, never folded into the instruction before it. The manual's folding happens only in some pairs that
    // it does not list; charging the cycle errs by at most one per IT block.
    case Kind::it: return 1;
    // MRS 1; MSR and CPS 2: a write to PRIMASK, BASEPRI or CONTROL must be seen by the next instruction, so
    // the core serialises on it (the manual's "1 or 2": the longer one for the writes).
    case Kind::mrs: return 1;
    case Kind::msr: return 2;
    case Kind::cps: return 2;
    case Kind::hint: return 1;
    case Kind::wait: return 1;  // + the time asleep
    // DMB and DSB: 1 + B with B = 0, as no write is ever left buffered in the model. ISB: 1 + P (the refill
    // is added as for a branch to the next instruction).
    case Kind::barrier: return 1;
    case Kind::isb: return 1;
    case Kind::exception: return 1;
  }
  return 1;
}

// Whether the instruction's time already includes a refill whenever it changes the pc: these always branch.
constexpr bool always_refills(Kind kind) { return kind == Kind::branch || kind == Kind::table_branch || kind == Kind::isb; }

// Load/store pipelining, from the manual's notes (pipelining_bits below): the cycles the instruction `cur` saves
// (negative: stalls) after `prev`.
//  - a load or store whose address uses a register the instruction just before wrote stalls 1 (no forwarding
//    into the address generation);
//  - a single load followed by a single load or store whose address does not use the load's destination:
//    the second costs 1 less (loads pipeline; "STR pipelines only after an LDR");
//  - a store with an immediate offset followed by an instruction that is not a load or store: the store
//    completes in 1 (the write buffer takes it), credited to the next instruction;
//  - nothing pipelines after a store with a register offset, nor around LDRD/STRD, LDM/STM, exclusives.
constexpr bool single_load(Kind k) { return k == Kind::load || k == Kind::load_reg; }
constexpr bool single_store(Kind k) { return k == Kind::store || k == Kind::store_reg; }
constexpr bool memory_kind(Kind k) {
  return single_load(k) || single_store(k) || k == Kind::load_pair || k == Kind::store_pair ||
         k == Kind::load_multiple || k == Kind::store_multiple || k == Kind::load_exclusive ||
         k == Kind::store_exclusive || k == Kind::table_branch;
}
// The kinds those rules need, as the bits annotate() stores in Insn::pipe: the run loop tests bits, not kinds.
namespace pipe {
constexpr std::uint8_t load = 1U << 0U;       // single_load
constexpr std::uint8_t store = 1U << 1U;      // single_store
constexpr std::uint8_t memory = 1U << 2U;     // memory_kind
constexpr std::uint8_t store_imm = 1U << 3U;  // Kind::store
constexpr std::uint8_t refills = 1U << 4U;    // always_refills
}  // namespace pipe
constexpr std::uint8_t pipe_bits(Kind k) {
  return static_cast<std::uint8_t>((single_load(k) ? pipe::load : 0U) | (single_store(k) ? pipe::store : 0U) |
                                   (memory_kind(k) ? pipe::memory : 0U) | (k == Kind::store ? pipe::store_imm : 0U) |
                                   (always_refills(k) ? pipe::refills : 0U));
}
constexpr int pipelining_bits(std::uint8_t prev_pipe, std::uint16_t prev_dest, const Insn &cur) {
  if ((cur.pipe & pipe::memory) != 0 && (cur.address_regs & prev_dest) != 0) {
    return -1;
  }
  return ((prev_pipe & pipe::load) != 0 && (cur.pipe & (pipe::load | pipe::store)) != 0 ? 1 : 0) +
         ((prev_pipe & pipe::store_imm) != 0 && (cur.pipe & pipe::memory) == 0 ? 1 : 0);
}

// --- exceptions ----------------------------------------------------------------------------------------------
// Entry: 12 cycles from the request to the handler's first instruction at zero wait states (stacking on the
// system bus in parallel with the vector fetch); the handler's first fetch from flash adds its wait.
constexpr std::uint32_t exception_entry = 12;
// Return: 10 (the manual's 12 is a known misprint; ARM's latency article gives 10); the fetch of the return
// address's code from flash adds its wait.
constexpr std::uint32_t exception_return = 10;
// Tail-chaining from one handler's return straight into the next: the frame stays, only the vector is fetched.
constexpr std::uint32_t tail_chain = 6;
// Late arrival: a request of higher priority arriving during the first cycles of stacking takes the entry over,
// within this window (stacking is 9 of the 12 cycles; past it the first handler's vector is already fetched).
constexpr std::uint32_t late_arrival_window = 9;

// The table's cycles for a decoded instruction, stored in Insn::cycles.
void annotate(Insn &in);

}  // namespace emu::timing
