#include "oracle.hpp"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "emu/insn.hpp"

namespace emu::oracle {

namespace {

constexpr std::uint32_t thumb_bit = 1U << 24U;
constexpr std::uint32_t apsr_mask = 0xF8000000U;
// Spare words at the end of flash for the code that starts libunicorn's sequences (MOVS r0, #0; MSR CONTROL,
// r0; CPSIE I; CPSIE F; CLREX); the same bytes in ours.
constexpr std::uint32_t start_stub = map::flash + map::flash_size - 0x10U;
constexpr std::array<std::uint8_t, 14> start_code{0x00, 0x20, 0x80, 0xF3, 0x14, 0x88, 0x62,
                                                  0xB6, 0x61, 0xB6, 0xBF, 0xF3, 0x2F, 0x8F};

void check(uc_err err, const char *what) {
  if (err != UC_ERR_OK) {
    throw std::runtime_error(std::string("libunicorn: ") + what + ": " + uc_strerror(err));
  }
}

std::uint32_t xpsr_of(const State &s) {
  return (s.apsr & apsr_mask) | thumb_bit | ((std::uint32_t{s.itstate} & 0x3U) << 25U) |
         ((std::uint32_t{s.itstate} & 0xFCU) << 8U);
}

}  // namespace

std::string hex(std::uint32_t value, int digits) {
  char buf[16];
  (void)std::snprintf(buf, sizeof buf, "%0*x", digits, value);
  return buf;
}

const char *event_name(Event e) {
  switch (e) {
    case Event::none: return "none";
    case Event::svc: return "svc";
    case Event::bkpt: return "bkpt";
    case Event::undefined: return "undefined instruction";
    case Event::invalid_state: return "invalid state";
    case Event::unaligned: return "unaligned access";
    case Event::divide_by_zero: return "divide by zero";
    case Event::bus_fault: return "bus fault";
    case Event::exc_return: return "exception return";
    case Event::wfi: return "wfi";
    case Event::wfe: return "wfe";
    case Event::sev: return "sev";
    case Event::masks_changed: return "masks changed";
  }
  return "?";
}

namespace {
std::string flags_of(const State &s) {
  std::string f;
  const char *names = "NZCVQ";
  for (unsigned i = 0; i < 5; ++i) {
    f += ((s.apsr >> (31U - i)) & 1U) != 0 ? names[i] : static_cast<char>(names[i] + ('a' - 'A'));
  }
  return f;
}
}  // namespace

std::string describe(const State &s) {
  std::string out;
  for (unsigned i = 0; i < 16; ++i) {
    static constexpr const char *names[16] = {"r0", "r1", "r2",  "r3",  "r4",  "r5", "r6", "r7",
                                              "r8", "r9", "r10", "r11", "r12", "sp", "lr", "pc"};
    out += names[i];
    out += '=';
    out += hex(s.r[i]);
    out += (i % 8 == 7) ? "\n      " : " ";
  }
  out += "flags=" + flags_of(s) + " itstate=" + hex(s.itstate, 2) + " primask=" + hex(s.primask, 1) +
         " basepri=" + hex(s.basepri, 2) + " faultmask=" + hex(s.faultmask, 1) + " control=" + hex(s.control, 1) +
         " msp=" + hex(s.msp) + " psp=" + hex(s.psp);
  return out;
}

std::string difference(const State &a, const State &b, const char *a_name, const char *b_name) {
  std::string out;
  for (unsigned i = 0; i < 16; ++i) {
    if (a.r[i] != b.r[i]) {
      out += (i == 15 ? std::string("pc") : i == 14 ? std::string("lr") : i == 13 ? std::string("sp")
                                                                                  : "r" + std::to_string(i)) +
             " " + a_name + "=" + hex(a.r[i]) + " " + b_name + "=" + hex(b.r[i]) + "; ";
    }
  }
  if (a.apsr != b.apsr) {
    out += std::string("flags ") + a_name + "=" + flags_of(a) + " " + b_name + "=" + flags_of(b) + "; ";
  }
  const auto field = [&](const char *name, std::uint32_t x, std::uint32_t y) {
    if (x != y) {
      out += std::string(name) + " " + a_name + "=" + hex(x) + " " + b_name + "=" + hex(y) + "; ";
    }
  };
  field("itstate", a.itstate, b.itstate);
  field("primask", a.primask, b.primask);
  field("basepri", a.basepri, b.basepri);
  field("faultmask", a.faultmask, b.faultmask);
  field("control", a.control, b.control);
  field("msp", a.msp, b.msp);
  field("psp", a.psp, b.psp);
  return out;
}

// --- the scratch peripheral region ---------------------------------------------------------------------------
ScratchSystem::ScratchSystem(bool scratch) {
  if (scratch) {
    regions.push_back({scratch::peripherals, std::vector<std::uint8_t>(scratch::peripherals_size, 0)});
    regions.push_back({scratch::private_bus, std::vector<std::uint8_t>(scratch::private_bus_size, 0)});
  }
}

std::uint8_t *ScratchSystem::find(std::uint32_t address, unsigned size) {
  for (Region &r : regions) {
    if (address - r.address < r.bytes.size() && size <= r.bytes.size() - (address - r.address)) {
      return r.bytes.data() + (address - r.address);
    }
  }
  return nullptr;
}

BusStatus ScratchSystem::read(std::uint32_t address, unsigned size, std::uint32_t &value) {
  value = 0;
  if (!regions.empty() && address - scratch::bitband < scratch::peripherals_size * 32U) {
    const std::uint32_t offset = address - scratch::bitband;
    value = (regions[0].bytes[offset >> 5U] >> ((offset >> 2U) & 7U)) & 1U;
    return BusStatus::ok;
  }
  if (const std::uint8_t *p = find(address, size)) {
    std::memcpy(&value, p, size);
    return BusStatus::ok;
  }
  return BusStatus::unmapped;
}

BusStatus ScratchSystem::write(std::uint32_t address, unsigned size, std::uint32_t value) {
  if (!regions.empty() && address - scratch::bitband < scratch::peripherals_size * 32U) {
    const std::uint32_t offset = address - scratch::bitband;
    std::uint8_t &byte = regions[0].bytes[offset >> 5U];
    const auto bit = static_cast<std::uint8_t>(1U << ((offset >> 2U) & 7U));
    byte = (value & 1U) != 0 ? static_cast<std::uint8_t>(byte | bit) : static_cast<std::uint8_t>(byte & ~bit);
    return BusStatus::ok;
  }
  if (std::uint8_t *p = find(address, size)) {
    std::memcpy(p, &value, size);
    return BusStatus::ok;
  }
  return BusStatus::unmapped;
}

// --- our instruction set ---------------------------------------------------------------------------------------
OurEngine::OurEngine(bool scratch) : system(scratch), memory(system) { cpu.mem = &memory; }

void OurEngine::set_state(const State &s) {
  for (unsigned i = 0; i < 15; ++i) {
    cpu.r[i] = s.r[i];
  }
  cpu.r[15] = s.r[15] + 4U;
  pc = s.r[15];
  cpu.set_apsr(s.apsr);
  cpu.itstate = s.itstate;
}

State OurEngine::state() const {
  State s;
  for (unsigned i = 0; i < 15; ++i) {
    s.r[i] = cpu.r[i];
  }
  s.r[15] = pc;
  s.apsr = cpu.apsr();
  s.itstate = cpu.itstate;
  s.primask = cpu.primask;
  s.basepri = cpu.basepri;
  s.faultmask = cpu.faultmask;
  s.control = cpu.control;
  s.msp = cpu.read_msp();
  s.psp = cpu.read_psp();
  return s;
}

bool OurEngine::step(std::uint32_t &hw1, std::uint32_t &hw2, std::uint8_t &size) {
  hw1 = hw2 = 0;
  size = 2;
  condition_failed = false;
  if (!memory.read(pc, 2, hw1)) {
    event = Event::bus_fault;
    return false;
  }
  if (is_wide(static_cast<std::uint16_t>(hw1))) {
    size = 4;
    if (!memory.read(pc + 2U, 2, hw2)) {
      event = Event::bus_fault;
      return false;
    }
  }
  const Insn in = decode(static_cast<std::uint16_t>(hw1), static_cast<std::uint16_t>(hw2));
  size = in.size;
  condition_failed = !step_insn(cpu, in, pc);
  event = cpu.event;
  // SEV completes (the core sets its event register); MSR of a mask completes (the core looks at pending
  // exceptions again). Anything else stops the instruction.
  if (event != Event::none && event != Event::sev && event != Event::masks_changed) {
    return false;
  }
  pc = cpu.next_pc;
  return true;
}

// --- libunicorn --------------------------------------------------------------------------------------------------
Unicorn::Unicorn(bool scratch) {
  check(uc_open(UC_ARCH_ARM, UC_MODE_THUMB, &uc_), "open");
  check(uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_CORTEX_M3), "select Cortex-M3");
  check(uc_mem_map(uc_, map::flash, map::flash_size, UC_PROT_READ | UC_PROT_EXEC), "map flash");
  sram_ = static_cast<std::uint8_t *>(std::aligned_alloc(4096, map::sram_size));
  if (sram_ == nullptr) {
    throw std::runtime_error("no memory for libunicorn's SRAM");
  }
  std::memset(sram_, 0, map::sram_size);
  // SRAM is ours to read and write between instructions; nothing executes from it.
  check(uc_mem_map_ptr(uc_, map::sram, map::sram_size, UC_PROT_ALL, sram_), "map SRAM");
  if (scratch) {
    scratch_.push_back({scratch::peripherals, std::vector<std::uint8_t>(scratch::peripherals_size, 0)});
    scratch_.push_back({scratch::private_bus, std::vector<std::uint8_t>(scratch::private_bus_size, 0)});
    for (ScratchSystem::Region &r : scratch_) {
      check(uc_mmio_map(
                uc_, r.address, r.bytes.size(),
                [](uc_engine *, std::uint64_t offset, unsigned size, void *user) -> std::uint64_t {
                  auto &region = *static_cast<ScratchSystem::Region *>(user);
                  std::uint32_t v = 0;
                  std::memcpy(&v, region.bytes.data() + offset, size);
                  return v;
                },
                &r,
                [](uc_engine *, std::uint64_t offset, unsigned size, std::uint64_t value, void *user) {
                  auto &region = *static_cast<ScratchSystem::Region *>(user);
                  const auto v = static_cast<std::uint32_t>(value);
                  std::memcpy(region.bytes.data() + offset, &v, size);
                },
                &r),
            "map scratch");
    }
    check(uc_mmio_map(uc_, scratch::bitband, std::uint64_t{scratch::peripherals_size} * 32U, bitband_read, this, bitband_write,
                      this),
          "map bit-band alias");
  }
  uc_hook hook{};
  check(uc_hook_add(uc_, &hook, UC_HOOK_INTR, reinterpret_cast<void *>(on_interrupt), this, 1, 0), "hook");
  write_flash(start_stub, start_code);
}

Unicorn::~Unicorn() {
  uc_close(uc_);
  std::free(sram_);
}

void Unicorn::on_interrupt(uc_struct *uc, std::uint32_t intno, void *self) {
  static_cast<Unicorn *>(self)->interrupt_ = static_cast<int>(intno);
  uc_emu_stop(uc);
}

std::uint64_t Unicorn::bitband_read(uc_struct *, std::uint64_t offset, unsigned, void *self) {
  const std::uint8_t byte = static_cast<Unicorn *>(self)->scratch_[0].bytes[offset >> 5U];
  return (byte >> ((offset >> 2U) & 7U)) & 1U;
}

void Unicorn::bitband_write(uc_struct *, std::uint64_t offset, unsigned, std::uint64_t value, void *self) {
  std::uint8_t &byte = static_cast<Unicorn *>(self)->scratch_[0].bytes[offset >> 5U];
  const auto bit = static_cast<std::uint8_t>(1U << ((offset >> 2U) & 7U));
  byte = (value & 1U) != 0 ? static_cast<std::uint8_t>(byte | bit) : static_cast<std::uint8_t>(byte & ~bit);
}

std::uint8_t *Unicorn::scratch(std::uint32_t address, unsigned size) {
  for (ScratchSystem::Region &r : scratch_) {
    if (address - r.address < r.bytes.size() && size <= r.bytes.size() - (address - r.address)) {
      return r.bytes.data() + (address - r.address);
    }
  }
  return nullptr;
}

namespace {
constexpr std::array<int, 16> core_ids{UC_ARM_REG_R0, UC_ARM_REG_R1,  UC_ARM_REG_R2,  UC_ARM_REG_R3,
                                       UC_ARM_REG_R4, UC_ARM_REG_R5,  UC_ARM_REG_R6,  UC_ARM_REG_R7,
                                       UC_ARM_REG_R8, UC_ARM_REG_R9,  UC_ARM_REG_R10, UC_ARM_REG_R11,
                                       UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR,  UC_ARM_REG_PC};
}  // namespace

void Unicorn::set_state(const State &s) {
  std::array<int, 17> ids{};
  std::array<std::uint32_t, 17> values{};
  std::array<void *, 17> ptrs{};
  for (unsigned i = 0; i < 15; ++i) {
    ids[i] = core_ids[i];
    values[i] = s.r[i];
  }
  // The xPSR write leaves the library's cached condition flags as they were: the flags again on their own
  // (the first entry of the known faults).
  ids[15] = UC_ARM_REG_XPSR;
  values[15] = xpsr_of(s);
  ids[16] = UC_ARM_REG_APSR_NZCVQ;
  values[16] = s.apsr & apsr_mask;
  for (unsigned i = 0; i < ids.size(); ++i) {
    ptrs[i] = &values[i];
  }
  check(uc_reg_write_batch(uc_, ids.data(), ptrs.data(), static_cast<int>(ids.size())), "write registers");
  (void)state();  // the privileged snapshot, SP included
}

State Unicorn::state() {
  std::array<int, 23> ids{};
  std::array<std::uint32_t, 23> values{};
  std::array<void *, 23> ptrs{};
  for (unsigned i = 0; i < 16; ++i) {
    ids[i] = core_ids[i];
  }
  ids[16] = UC_ARM_REG_XPSR;
  ids[17] = UC_ARM_REG_PRIMASK;
  ids[18] = UC_ARM_REG_BASEPRI;
  ids[19] = UC_ARM_REG_FAULTMASK;
  ids[20] = UC_ARM_REG_CONTROL;
  ids[21] = UC_ARM_REG_MSP;
  ids[22] = UC_ARM_REG_PSP;
  for (unsigned i = 0; i < ids.size(); ++i) {
    ptrs[i] = &values[i];
  }
  check(uc_reg_read_batch(uc_, ids.data(), ptrs.data(), static_cast<int>(ids.size())), "read registers");
  State s;
  for (unsigned i = 0; i < 16; ++i) {
    s.r[i] = values[i];
  }
  s.apsr = values[16] & apsr_mask;
  s.itstate = Cpu::itstate_of(values[16]);
  s.control = values[20];
  if ((s.control & 1U) == 0) {
    s.primask = values[17];
    s.basepri = values[18];
    s.faultmask = values[19];
    s.msp = values[21];
    s.psp = values[22];
    privileged_ = s;
  } else {
    // The library reads these as MRS would: zero from unprivileged thread mode (the known faults). They can't
    // change there but through the active stack pointer, which is r13.
    s.primask = privileged_.primask;
    s.basepri = privileged_.basepri;
    s.faultmask = privileged_.faultmask;
    s.msp = (s.control & 2U) == 0 ? s.r[13] : privileged_.msp;
    s.psp = (s.control & 2U) != 0 ? s.r[13] : privileged_.psp;
  }
  return s;
}

void Unicorn::set_reg(unsigned n, std::uint32_t value) {
  check(uc_reg_write(uc_, core_ids[n], &value), "write register");
}

void Unicorn::write_flash(std::uint32_t address, std::span<const std::uint8_t> bytes) {
  check(uc_mem_write(uc_, address, bytes.data(), bytes.size()), "write flash");
  // The write alone does not always drop the translations of the old code there.
  uc_ctl_remove_cache(uc_, address, std::uint64_t{address} + bytes.size());
}

Fault Unicorn::run(std::uint32_t pc, std::uint32_t until, std::size_t count) {
  // The library decides where to stop when it translates a block: a block already translated from an earlier
  // run, at pc or at the target a branch lands on, would run past `until` (the known faults).
  uc_ctl_remove_cache(uc_, pc, std::uint64_t{pc} + 4U);
  uc_ctl_remove_cache(uc_, until, std::uint64_t{until} + 4U);
  interrupt_ = -1;
  const uc_err err = uc_emu_start(uc_, pc | 1U, until, 0, count);
  Fault f;
  if (err != UC_ERR_OK) {
    f.raised = true;
    f.what = err == UC_ERR_INSN_INVALID ? "undefined instruction" : std::string("error: ") + uc_strerror(err);
  } else if (interrupt_ >= 0) {  // cppcheck-suppress knownConditionTrueFalse ; the interrupt hook sets it
    f.raised = true;
    f.what = "exception " + std::to_string(interrupt_);
  }
  return f;
}

void Unicorn::set_psp(std::uint32_t value) { check(uc_reg_write(uc_, UC_ARM_REG_PSP, &value), "write PSP"); }

void Unicorn::unmask_and_clear_exclusive() {
  (void)run(start_stub, start_stub + start_code.size(), 16);
}

void Unicorn::reset_mode() {
  // The library writes CONTROL and the masks as MSR would: not at all from unprivileged thread mode (the known
  // faults). In handler mode the writes take.
  std::uint32_t xpsr = thumb_bit | 3U;
  check(uc_reg_write(uc_, UC_ARM_REG_XPSR, &xpsr), "handler mode");
  std::uint32_t zero = 0;
  for (const int id : {UC_ARM_REG_CONTROL, UC_ARM_REG_PRIMASK, UC_ARM_REG_BASEPRI, UC_ARM_REG_FAULTMASK}) {
    check(uc_reg_write(uc_, id, &zero), "reset masks");
  }
  xpsr = thumb_bit;
  check(uc_reg_write(uc_, UC_ARM_REG_XPSR, &xpsr), "thread mode");
  // SPSEL is written in thread mode only: privileged now, back to the main stack.
  check(uc_reg_write(uc_, UC_ARM_REG_CONTROL, &zero), "main stack");
}

// --- known faults ------------------------------------------------------------------------------------------------
const std::vector<OracleFault> known_oracle_faults = {
    // Worked around in the harness.
    {0, 1, false, 0, 1, "any (a state written into the library)",
     "reported for 2.0.1: a write of xPSR leaves the library's cached N, Z, C, V as they were (seen from hooks "
     "inside a run; between runs, as here, our probe saw the flags follow the write)",
     "the APSR bits of xPSR are the flags the next instruction sees",
     "the flags are written through UC_ARM_REG_APSR_NZCVQ after every xPSR write, so the report can't matter"},
    {0, 1, false, 0, 1, "IT, and instructions inside IT blocks",
     "uc_emu_start's instruction count does not count them: a count of 1 from an IT runs the IT and the "
     "instructions after it",
     "each is an instruction of its own; a condition-failed instruction in an IT block executes as a NOP",
     "libunicorn is run until our core's next pc; the count only stops it when the engines part ways"},
    {0, 1, false, 0, 1, "any (the library's stop address)",
     "uc_emu_start's `until` is looked at when a block is translated: a block translated in an earlier run, at "
     "the start or where a branch lands, runs past it; a uc_mem_write of new code does not always drop the old "
     "translations",
     "(not an architectural matter)",
     "the translations at the start and at the stop address are dropped before each run, and the code's after "
     "each write"},
    {0, 1, false, 0, 1, "any (CONTROL, PRIMASK, BASEPRI, FAULTMASK, MSP, PSP written into or read from the library)",
     "uc_reg_write and uc_reg_read of these act as MSR and MRS do: from unprivileged thread mode (CONTROL.nPRIV "
     "set) a write is ignored and a read gives zero",
     "(not an architectural matter: MSR and MRS behave so from unprivileged code, as they should)",
     "each sequence starts by writing them with IPSR set (handler mode, privileged), then CONTROL again in "
     "thread mode (SPSEL is written there only); while unprivileged, the values last read privileged are "
     "compared (nothing can change them there but the active stack pointer, which is r13)"},
    {0, 1, false, 0, 1, "CPS (and what else checks privilege when translated) after a write of CONTROL",
     "the privilege a block is translated with is cached: after uc_reg_write of CONTROL (or a run left "
     "unprivileged) CPSID F and CPSID I do nothing although the code is privileged again, until an MSR CONTROL "
     "is executed",
     "(not an architectural matter)",
     "each sequence's start code executes MSR CONTROL (with 0) before CPSIE I, CPSIE F and CLREX"},
    {0, 1, false, 0, 1, "MSR FAULTMASK while FAULTMASK is set (thread mode)",
     "writes it: MSR FAULTMASK of 0 clears it",
     "MSR writes FAULTMASK only if CurrentModeIsPrivileged() && ExecutionPriority() > -1, and FAULTMASK = 1 makes "
     "the execution priority -1: the write is ignored (CPSIE F or an exception return clears it)",
     "while FAULTMASK is set, the generated MSR FAULTMASK writes 1 (no change either way)"},
    // Kept out of the generated code by the generators' own choices (state-dependent).
    {0, 1, false, 0, 1, "LDM, STM, PUSH, POP, LDRD, STRD, LDREX, STREX off their alignment",
     "executes them as if aligned accesses were allowed (seen for LDM and STREX)",
     "these are MemA accesses: an unaligned address is a UsageFault (UNALIGNED) whatever CCR.UNALIGN_TRP says",
     "the generators give these instructions aligned addresses only"},
    {0, 1, false, 0, 1, "any write of SP with bits [1:0] set (MOV SP, Rm; ADD SP, Rm)", "keeps bits [1:0] in SP",
     "both stack pointers are word aligned: bits [1:0] are SBZP (a non-zero write is UNPREDICTABLE; the chip "
     "ignores them); our core drops them",
     "the generators write SP with word-aligned values only"},
    {0, 1, false, 0, 1, "ISB inside an IT block",
     "clears ITSTATE: the rest of the IT block runs unconditionally",
     "ISB may be conditional in an IT block like any other instruction; ITSTATE advances after it",
     "the generators put ISB outside IT blocks only"},
    // Encodings the generators never produce.
    {0xFFFFU, 0xBF10U, false, 0, 1, "YIELD", "raises an invalid-instruction error (UC_ERR_INSN_INVALID) and stops",
     "YIELD is a hint; an implementation without multithreading executes it as a NOP", "not generated"},
    {0xFFFFU, 0xBF20U, false, 0, 1, "WFE", "raises an invalid-instruction error (UC_ERR_INSN_INVALID) and stops",
     "WFE waits for an event, or goes on at once when the event register is set", "not generated"},
    {0xFFFFFFFFU, 0xF3AF8001U, true, 0, 1, "YIELD.W", "as YIELD", "as YIELD", "not generated"},
    {0xFFFFFFFFU, 0xF3AF8002U, true, 0, 1, "WFE.W", "as WFE", "as WFE", "not generated"},
    // The DSP extension: ARMv7E-M only. The Cortex-M3 (ARMv7-M) has none of it: its encodings are UNDEFINED
    // there (a UsageFault, UNDEFINSTR). libunicorn's Cortex-M3 refuses most of them but runs these.
    {0xFF7070C0U, 0xF3200000U, true, 0, 1, "SSAT16, USAT16 (F320/F3A0 with a zero shift)",
     "executes them", "DSP extension: UNDEFINED on ARMv7-M without it", "not generated"},
    {0xFFA0F0C0U, 0xFA00F080U, true, 0x000F0000U, 0x000F0000U, "SXTAB, SXTAH, UXTAB, UXTAH (Rn not PC)",
     "executes them", "DSP extension: UNDEFINED on ARMv7-M without it (Rn = PC: SXTB, SXTH, UXTB, UXTH)",
     "not generated"},
    {0xFFE000C0U, 0xFB200000U, true, 0, 1, "SMLAD, SMUAD, SMLAWx, SMULWx (FB2x, FB3x)", "executes them",
     "DSP extension: UNDEFINED on ARMv7-M without it", "not generated"},
    {0xFFF000E0U, 0xFB400000U, true, 0, 1, "SMLSD, SMUSD (FB4x)", "executes them",
     "DSP extension: UNDEFINED on ARMv7-M without it", "not generated"},
    {0xFFF000F0U, 0xFB700000U, true, 0, 1, "USAD8, USADA8 (FB7x)", "executes them",
     "DSP extension: UNDEFINED on ARMv7-M without it", "not generated"},
    {0xFFE000E0U, 0xFBC000C0U, true, 0, 1, "SMLALD, SMLSLD (FBCx, FBDx)", "executes them",
     "DSP extension: UNDEFINED on ARMv7-M without it", "not generated"},
};

const OracleFault *avoided(std::uint16_t hw1, std::uint16_t hw2) {
  const bool wide = is_wide(hw1);
  const std::uint32_t encoding = wide ? (std::uint32_t{hw1} << 16U) | hw2 : hw1;
  const auto f = std::find_if(known_oracle_faults.begin(), known_oracle_faults.end(), [&](const OracleFault &k) {
    return k.wide == wide && (encoding & k.mask) == k.match && (encoding & k.except_mask) != k.except_match;
  });
  return f == known_oracle_faults.end() ? nullptr : &*f;
}

// --- both --------------------------------------------------------------------------------------------------------
Pair::Pair(bool scratch) : ours(scratch), theirs(scratch) {
  std::memcpy(ours.memory.flash.data() + (start_stub - map::flash), start_code.data(), start_code.size());
}

void Pair::set_state(const State &s) {
  ours.set_state(s);
  theirs.set_state(s);
}

void Pair::set_reg(unsigned n, std::uint32_t value) {
  if (n == 15) {
    ours.pc = value;
    return;
  }
  ours.cpu.r[n] = value;
  theirs.set_reg(n, value);
}

void Pair::write_flash(std::uint32_t address, std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) {
    return;
  }
  std::memcpy(ours.memory.host(address, bytes.size()), bytes.data(), bytes.size());
  theirs.write_flash(address, bytes);
}

void Pair::write_sram(std::uint32_t address, std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) {
    return;
  }
  std::memcpy(ours.memory.sram.data() + (address - map::sram), bytes.data(), bytes.size());
  std::memcpy(theirs.sram() + (address - map::sram), bytes.data(), bytes.size());
}

void Pair::write(std::uint32_t address, unsigned size, std::uint32_t value) {
  std::uint8_t *a = nullptr;
  std::uint8_t *b = nullptr;
  if (address - map::sram < map::sram_size && size <= map::sram_size - (address - map::sram)) {
    a = ours.memory.sram.data() + (address - map::sram);
    b = theirs.sram() + (address - map::sram);
  } else {
    a = ours.system.find(address, size);
    b = theirs.scratch(address, size);
  }
  if (a == nullptr || b == nullptr) {
    throw std::logic_error("harness write outside SRAM and scratch: " + hex(address));
  }
  std::memcpy(a, &value, size);
  std::memcpy(b, &value, size);
}

std::uint32_t Pair::read(std::uint32_t address, unsigned size) {
  std::uint32_t v = 0;
  if (!ours.memory.read(address, size, v)) {
    throw std::logic_error("harness read outside memory: " + hex(address));
  }
  return v;
}

void Pair::start() {
  ours.cpu.exclusive_open = false;
  ours.cpu.ipsr = 0;
  ours.cpu.control = 0;
  ours.cpu.primask = ours.cpu.basepri = ours.cpu.faultmask = 0;
  theirs.reset_mode();
  theirs.unmask_and_clear_exclusive();
  // The process stack pointer, banked while the main one is active: the same on both for when CONTROL
  // switches to it.
  ours.cpu.psp = process_stack;
  theirs.set_psp(process_stack);
  const State s = theirs.state();  // privileged: also what the library's unprivileged reads stand in for
  if (s.control != 0 || s.primask != 0 || s.basepri != 0 || s.faultmask != 0 || s.psp != process_stack) {
    throw std::logic_error("libunicorn did not start from privileged thread mode, unmasked: " + describe(s));
  }
}

std::optional<std::string> Pair::memory_difference() {
  for (const Range &r : compared) {
    const std::uint8_t *a = nullptr;
    const std::uint8_t *b = nullptr;
    if (r.address - map::sram < map::sram_size) {
      a = ours.memory.sram.data() + (r.address - map::sram);
      b = theirs.sram() + (r.address - map::sram);
    } else {
      a = ours.system.find(r.address, r.size);
      b = theirs.scratch(r.address, r.size);
    }
    if (std::memcmp(a, b, r.size) == 0) {
      continue;
    }
    std::uint32_t first = 0;
    while (a[first] == b[first]) {
      ++first;
    }
    const std::uint32_t begin = first & ~7U;
    std::string out = "memory differs from " + hex(r.address + first) + ":\n      ours    " + hex(r.address + begin) +
                      ":";
    std::string theirs_line = "\n      unicorn " + hex(r.address + begin) + ":";
    for (std::uint32_t i = begin; i < begin + 16U && i < r.size; ++i) {
      out += " " + hex(a[i], 2);
      theirs_line += " " + hex(b[i], 2);
    }
    return out + theirs_line;
  }
  return std::nullopt;
}

StepResult Pair::step(const char *label) {
  const State before = ours.state();
  const std::uint32_t pc0 = ours.pc;
  std::uint32_t hw1 = 0;
  std::uint32_t hw2 = 0;
  std::uint8_t size = 2;
  const bool completed = ours.step(hw1, hw2, size);
  // libunicorn runs until our core's next pc: its instruction count is no measure of one instruction (see the
  // known faults), so the count is only a stop for when the two part ways (libunicorn's state is then where it
  // stopped, possibly some instructions on).
  const std::uint32_t until = completed ? ours.pc : pc0 + size;
  const Fault fault = theirs.run(pc0, until, 32);

  StepResult result;
  auto report = [&](const std::string &what) {
    const State after = ours.state();
    const State unicorn = theirs.state();
    std::string text = std::string(label) + " at " + hex(pc0) + ": " + hex(hw1, 4) +
                       (size == 4 ? " " + hex(hw2, 4) : std::string()) + "\n  " + what +
                       "\n  before  " + describe(before) + "\n  ours    " + describe(after) + "\n  unicorn " +
                       describe(unicorn);
    const std::string diff = difference(after, unicorn, "ours", "unicorn");
    if (!diff.empty()) {
      text += "\n  differs: " + diff;
    }
    if (auto mem = memory_difference()) {
      text += "\n  " + *mem;
    }
    result.kind = StepResult::mismatch;
    result.report = text;
  };

  if (!completed) {
    if (!fault.raised) {
      report(std::string("our core raised ") + event_name(ours.event) + "; libunicorn executed it");
      return result;
    }
    // A coprocessor instruction with no coprocessor is a UsageFault (NOCP) on libunicorn, as the manual has it,
    // and an undefined instruction (UNDEFINSTR) on ours: both UsageFaults, which is all Event can tell (see the
    // known issues in differential_test.cpp).
    const bool coprocessor = size == 4 && (hw1 & 0xEC00U) == 0xEC00U;
    const bool both_undefined = ours.event == Event::undefined &&
                                (fault.what == "undefined instruction" || (coprocessor && fault.raised));
    const bool both_other = ours.event != Event::undefined && fault.what != "undefined instruction";
    if (!both_undefined && !both_other) {
      report(std::string("our core raised ") + event_name(ours.event) + "; libunicorn: " + fault.what);
      return result;
    }
    // A failed access writes no register on ours (the instruction set's rule; libunicorn may have written
    // some, which the architecture allows for a multiple load, so its state is not compared).
    if (ours.event == Event::bus_fault && ours.state() != before) {
      report("our core wrote registers before its bus fault (libunicorn: " + fault.what + ")");
      return result;
    }
    result.kind = StepResult::both_faulted;
    return result;
  }
  if (fault.raised) {
    report("libunicorn: " + fault.what + "; our core executed it" +
           (ours.condition_failed ? " (condition failed)" : ""));
    return result;
  }
  const State unicorn = theirs.state();
  if (ours.state() != unicorn) {
    report("the states differ");
    return result;
  }
  if (memory_difference()) {
    report("the memory differs");
    return result;
  }
  return result;
}

}  // namespace emu::oracle
