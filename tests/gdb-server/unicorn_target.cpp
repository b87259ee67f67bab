/*
 * Runs a 32-bit ARM ELF on Unicorn and reports to a debugger why the core stopped. The constructor
 * maps flash and RAM, installs two hooks, copies the segments in and resets the core from its
 * vector table. After that step and resume both go through execute_one, which clears the hooks'
 * records, runs one instruction and turns what the hooks noted into a stop reason. The hooks are
 * static callbacks that get the object back through their last argument, so the object must stay
 * at its address.
 */
#include "unicorn_target.hpp"

#include <elf.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

namespace gdbtest {
namespace {

// Indexed by the numeric value of gdb::Reg, so the order here must follow that enum.
constexpr std::array<int, gdb::kRegisterCount> kUnicornRegs = {
    UC_ARM_REG_R0,      UC_ARM_REG_R1,      UC_ARM_REG_R2,      UC_ARM_REG_R3,        UC_ARM_REG_R4,
    UC_ARM_REG_R5,      UC_ARM_REG_R6,      UC_ARM_REG_R7,      UC_ARM_REG_R8,        UC_ARM_REG_R9,
    UC_ARM_REG_R10,     UC_ARM_REG_R11,     UC_ARM_REG_R12,     UC_ARM_REG_SP,        UC_ARM_REG_LR,
    UC_ARM_REG_PC,      UC_ARM_REG_XPSR,    UC_ARM_REG_MSP,     UC_ARM_REG_PSP,       UC_ARM_REG_PRIMASK,
    UC_ARM_REG_BASEPRI, UC_ARM_REG_FAULTMASK, UC_ARM_REG_CONTROL,
};

constexpr std::uint32_t kThumbBit = 1;
// The T bit of xPSR; a Cortex-M core with it clear faults on its next instruction.
constexpr std::uint32_t kXpsrThumb = 1U << 24U;
// The one interrupt number that execute_one reports as a trap; others are faults.
constexpr std::uint32_t kBkptInterrupt = 7;

void check(uc_err err, const char *what) {
  if (err != UC_ERR_OK) {
    throw std::runtime_error(std::string(what) + ": " + uc_strerror(err));
  }
}

std::vector<char> read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw std::runtime_error("cannot open " + path);
  }
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

template <typename T>
T read_at(const std::vector<char> &file, std::size_t offset) {
  // The offset is compared first so that the unsigned subtraction can't wrap.
  if (offset > file.size() || file.size() - offset < sizeof(T)) {
    throw std::runtime_error("ELF file cut short");
  }
  T value{};
  // Copied bytewise because the offset need not be aligned for T.
  std::copy_n(file.begin() + static_cast<std::ptrdiff_t>(offset), sizeof(T), reinterpret_cast<char *>(&value));
  return value;
}

}  // namespace

UnicornTarget::UnicornTarget(const std::string &elf_path) {
  check(uc_open(UC_ARCH_ARM, UC_MODE_THUMB, &uc_), "uc_open");
  check(uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_CORTEX_M3), "cpu model");
  check(uc_mem_map(uc_, kFlash, kFlashSize, UC_PROT_ALL), "map flash");
  check(uc_mem_map(uc_, kRam, kRamSize, UC_PROT_ALL), "map RAM");
  check(uc_hook_add(uc_, &write_hook_, UC_HOOK_MEM_WRITE, reinterpret_cast<void *>(&on_write), this, 1, 0),
        "write hook");
  check(uc_hook_add(uc_, &interrupt_hook_, UC_HOOK_INTR, reinterpret_cast<void *>(&on_interrupt), this, 1, 0),
        "interrupt hook");

  const std::vector<char> file = read_file(elf_path);
  const auto header = read_at<Elf32_Ehdr>(file, 0);
  if (std::string_view(reinterpret_cast<const char *>(header.e_ident), 4) != ELFMAG ||
      header.e_ident[EI_CLASS] != ELFCLASS32 || header.e_machine != EM_ARM) {
    throw std::runtime_error(elf_path + " is not a 32-bit ARM ELF file");
  }
  for (unsigned i = 0; i < header.e_phnum; ++i) {
    const auto segment = read_at<Elf32_Phdr>(file, header.e_phoff + std::size_t{i} * header.e_phentsize);
    // A segment with no bytes in the file, such as one of zeroed data, has nothing to store.
    if (segment.p_type != PT_LOAD || segment.p_filesz == 0) {
      continue;
    }
    if (segment.p_offset > file.size() || file.size() - segment.p_offset < segment.p_filesz) {
      throw std::runtime_error("ELF segment beyond the end of " + elf_path);
    }
    // Initialised data goes to its physical address in flash; the program's own start-up code
    // copies it to RAM.
    check(uc_mem_write(uc_, segment.p_paddr, file.data() + segment.p_offset, segment.p_filesz), "load segment");
  }
  reset();
}

UnicornTarget::~UnicornTarget() { uc_close(uc_); }

// Memory, r0 to r12, breakpoints, watchpoints and the cycle count keep their values.
void UnicornTarget::reset() {
  std::array<std::uint32_t, 2> table{};
  check(uc_mem_read(uc_, kFlash, table.data(), sizeof table), "vector table");
  // CONTROL goes first: it selects which stack pointer SP names, and zero means the main one.
  for (const gdb::Reg reg : {gdb::Reg::control, gdb::Reg::primask, gdb::Reg::basepri, gdb::Reg::faultmask}) {
    write_register(reg, 0);
  }
  // Word 0 of the vector table is the initial stack pointer, word 1 the reset handler.
  write_register(gdb::Reg::sp, table[0]);
  write_register(gdb::Reg::lr, 0xFFFF'FFFF);
  write_register(gdb::Reg::xpsr, kXpsrThumb);
  write_register(gdb::Reg::pc, table[1]);
}

std::uint32_t UnicornTarget::read_register(gdb::Reg reg) {
  std::uint32_t value = 0;
  (void)uc_reg_read(uc_, kUnicornRegs.at(static_cast<std::size_t>(reg)), &value);
  return value;
}

void UnicornTarget::write_register(gdb::Reg reg, std::uint32_t value) {
  if (reg == gdb::Reg::pc) {
    value |= kThumbBit;  // the core only runs Thumb code
  }
  (void)uc_reg_write(uc_, kUnicornRegs.at(static_cast<std::size_t>(reg)), &value);
  if (reg == gdb::Reg::xpsr) {
    // The M3 model keeps the flags apart from xPSR: set them too.
    (void)uc_reg_write(uc_, UC_ARM_REG_APSR_NZCVQ, &value);
  }
}

bool UnicornTarget::read_memory(std::uint32_t address, std::span<std::uint8_t> out) {
  return uc_mem_read(uc_, address, out.data(), out.size()) == UC_ERR_OK;
}

bool UnicornTarget::write_memory(std::uint32_t address, std::span<const std::uint8_t> in) {
  return uc_mem_write(uc_, address, in.data(), in.size()) == UC_ERR_OK;
}

void UnicornTarget::on_write(uc_engine * /*uc*/, uc_mem_type /*type*/, std::uint64_t address, int size,
                             std::int64_t /*value*/, void *self) {
  auto &target = *static_cast<UnicornTarget *>(self);
  // Sums are 64 bits wide so that a range ending at the top of the address space doesn't wrap to
  // zero.
  const std::uint64_t end = address + static_cast<std::uint64_t>(size);
  for (const auto &[start, length] : target.watchpoints_) {
    const std::uint64_t watch_end = std::uint64_t{start} + length;
    // Half-open ranges overlap when each starts before the other ends. A 4-byte write at
    // 0x2000000E against a watch of 4 bytes at 0x20000010 overlaps and reports 0x20000010, the
    // first watched byte touched. The first hit of an instruction is kept.
    if (address < watch_end && start < end && !target.watch_hit_) {
      target.watch_hit_ = static_cast<std::uint32_t>(std::max<std::uint64_t>(address, start));
    }
  }
}

void UnicornTarget::on_interrupt(uc_engine *uc, std::uint32_t number, void *self) {
  static_cast<UnicornTarget *>(self)->interrupt_ = number;
  (void)uc_emu_stop(uc);
}

gdb::Stop UnicornTarget::execute_one() {
  watch_hit_.reset();
  interrupt_.reset();
  const std::uint32_t pc = read_register(gdb::Reg::pc);
  // The count of 1 ends the run after one instruction; bit 0 of the start address selects Thumb.
  const uc_err err = uc_emu_start(uc_, pc | kThumbBit, 0, 0, 1);
  ++cycles_;
  // A fault outranks a trap, and a trap outranks a watchpoint hit.
  if (err != UC_ERR_OK || (interrupt_ && *interrupt_ != kBkptInterrupt)) {
    return {gdb::Stop::Kind::fault, 0};
  }
  if (interrupt_) {
    return {gdb::Stop::Kind::trap, 0};
  }
  if (watch_hit_) {
    return {gdb::Stop::Kind::watchpoint, *watch_hit_};
  }
  return {gdb::Stop::Kind::step, 0};
}

gdb::Stop UnicornTarget::step() { return execute_one(); }

gdb::Stop UnicornTarget::resume(std::uint64_t budget) {
  for (std::uint64_t n = 0; n < budget; ++n) {
    // Looked up before each instruction, so resuming on a breakpoint returns at once with nothing
    // run. step() doesn't look, which lets a caller move off it first.
    if (breakpoints_.contains(read_register(gdb::Reg::pc))) {
      return {gdb::Stop::Kind::breakpoint, 0};
    }
    const gdb::Stop stop = execute_one();
    if (stop.kind != gdb::Stop::Kind::step) {
      return stop;
    }
  }
  // The budget ran out with no stop to report.
  return {};
}

bool UnicornTarget::monitor(std::string_view command, std::string &output) {
  if (command != "cycles") {
    return false;
  }
  output = std::to_string(cycles_) + "\n";
  return true;
}

}  // namespace gdbtest
