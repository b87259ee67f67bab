// Our instruction set against libunicorn, one instruction at a time: the two engines, the state they are compared
// on, and the cases where libunicorn is known to be wrong. Shared by the differential test and the core's fuzz
// target; the instruction generators are in thumb_gen.hpp.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "emu/cpu.hpp"
#include "emu/memory.hpp"
#include "emu/system.hpp"

struct uc_struct;

namespace emu::oracle {

// The architectural state both engines are compared on after every instruction.
struct State {
  std::array<std::uint32_t, 16> r{};  // r[15]: the address of the next instruction
  std::uint32_t apsr = 0;             // N Z C V Q in bits 31-27, the rest zero
  std::uint8_t itstate = 0;
  // Compared, not written by set_state (a sequence starts them at Pair::start's values): the special registers
  // MSR writes and both stack pointers.
  std::uint32_t primask = 0, basepri = 0, faultmask = 0, control = 0, msp = 0, psp = 0;
  bool operator==(const State &) const = default;
};
std::string describe(const State &s);
// The registers and flags where a and b differ, "a / b" for each.
std::string difference(const State &a, const State &b, const char *a_name, const char *b_name);

// A region compared byte for byte after each instruction.
struct Range {
  std::uint32_t address;
  std::uint32_t size;
};

// The peripheral region as plain memory for runs of the image's functions (its registers read back what was
// written, with SRAM-style bit-band aliases), or nothing at all for random code (every access fails as unmapped,
// as libunicorn's unmapped hook does). The system region's NVIC and SCB page is the same scratch.
class ScratchSystem : public System {
 public:
  struct Region {
    std::uint32_t address;
    std::vector<std::uint8_t> bytes;
  };
  explicit ScratchSystem(bool scratch);
  BusStatus read(std::uint32_t address, unsigned size, std::uint32_t &value) override;
  BusStatus write(std::uint32_t address, unsigned size, std::uint32_t value) override;
  bool pollable(std::uint32_t /*address*/) const override { return false; }
  std::uint64_t now() const override { return 0; }
  std::uint64_t next_event() const override { return UINT64_MAX; }
  void advance_to(std::uint64_t /*t*/) override {}
  unsigned cycles_per_instruction() const override { return 1; }
  int pending_exception() const override { return 0; }
  std::uint8_t priority_of(int /*exception*/) const override { return 0; }
  int group_priority(std::uint8_t priority) const override { return priority; }
  void acknowledge(int /*exception*/) override {}
  void complete(int /*exception*/) override {}

  std::uint8_t *find(std::uint32_t address, unsigned size);
  std::vector<Region> regions;
};

// The scratch regions (the same on both engines) and the peripheral bit-band alias they answer through.
namespace scratch {
constexpr std::uint32_t peripherals = 0x40000000, peripherals_size = 0x30000;  // APB1, APB2, DMA, RCC
constexpr std::uint32_t private_bus = 0xE000E000, private_bus_size = 0x1000;   // SysTick, NVIC, SCB
constexpr std::uint32_t bitband = 0x42000000;
}  // namespace scratch

// What one instruction did on an engine when it did not simply complete.
struct Fault {
  bool raised = false;
  std::string what;  // empty when none
};

class OurEngine {
 public:
  explicit OurEngine(bool scratch);
  void set_state(const State &s);
  [[nodiscard]] State state() const;
  // One instruction at pc; false when it raised an event (pc stays).
  bool step(std::uint32_t &hw1, std::uint32_t &hw2, std::uint8_t &size);
  ScratchSystem system;
  Memory memory;
  Cpu cpu;
  std::uint32_t pc = 0;
  Event event = Event::none;
  bool condition_failed = false;
};

class Unicorn {
 public:
  explicit Unicorn(bool scratch);
  ~Unicorn();
  Unicorn(const Unicorn &) = delete;
  Unicorn &operator=(const Unicorn &) = delete;

  void set_state(const State &s);
  [[nodiscard]] State state();
  void set_reg(unsigned n, std::uint32_t value);
  void write_flash(std::uint32_t address, std::span<const std::uint8_t> bytes);
  // Runs from pc until it reaches `until` (at most `count` counted instructions; 0 for no limit).
  Fault run(std::uint32_t pc, std::uint32_t until, std::size_t count);
  // Privileged on the main stack for the library's translations too, PRIMASK and FAULTMASK clear, the exclusive
  // monitor closed (MSR CONTROL, CPSIE I, CPSIE F, CLREX at a spare address; r0 = 0), as a new sequence starts:
  // register writes alone leave some of that behind (the known faults).
  void unmask_and_clear_exclusive();
  // Back to thread mode on the main stack with nothing masked, after a fault may have entered a handler.
  void reset_mode();
  void set_psp(std::uint32_t value);  // the banked process stack pointer (the main one active)

  [[nodiscard]] std::uint8_t *sram() { return sram_; }
  std::uint8_t *scratch(std::uint32_t address, unsigned size);

 private:
  uc_struct *uc_ = nullptr;
  std::uint8_t *sram_ = nullptr;
  std::vector<ScratchSystem::Region> scratch_;
  int interrupt_ = -1;
  State privileged_;  // the special registers as last read in privileged mode
  static void on_interrupt(uc_struct *uc, std::uint32_t intno, void *self);
  static std::uint64_t bitband_read(uc_struct *uc, std::uint64_t offset, unsigned size, void *self);
  static void bitband_write(uc_struct *uc, std::uint64_t offset, unsigned size, std::uint64_t value, void *self);
};

// --- libunicorn's known faults ---------------------------------------------------------------------------------
// Where libunicorn 2.0.1 as a Cortex-M3 departs from the ARMv7-M Architecture Reference Manual. Each is either
// worked around in the harness or kept out of what the generators produce; a departure not in this table fails the
// test, whichever engine is wrong.
struct OracleFault {
  std::uint32_t mask, match;  // on hw1 << 16 | hw2 for 32-bit encodings, hw1 for 16-bit ones
  bool wide;
  std::uint32_t except_mask, except_match;  // encodings matching these are not in the entry (0, 1: none)
  const char *encodings;  // which instructions
  const char *oracle;     // what libunicorn does
  const char *manual;     // what the manual says
  const char *handling;   // what the harness does about it
};
extern const std::vector<OracleFault> known_oracle_faults;
// The entry an encoding matches, if it is one the generators must not produce.
const OracleFault *avoided(std::uint16_t hw1, std::uint16_t hw2);

// --- both engines in step ------------------------------------------------------------------------------------
struct StepResult {
  enum Kind { same, both_faulted, mismatch } kind = same;
  std::string report;  // for a mismatch: the instruction, the state before and both states after
};

class Pair {
 public:
  explicit Pair(bool scratch = false);

  void set_state(const State &s);
  [[nodiscard]] State state() const { return ours.state(); }
  void set_reg(unsigned n, std::uint32_t value);
  void write_flash(std::uint32_t address, std::span<const std::uint8_t> bytes);
  void write_sram(std::uint32_t address, std::span<const std::uint8_t> bytes);
  void write(std::uint32_t address, unsigned size, std::uint32_t value);  // SRAM or scratch, both engines
  [[nodiscard]] std::uint32_t read(std::uint32_t address, unsigned size);   // ours
  [[nodiscard]] std::uint32_t pc() const { return ours.pc; }
  // Starts a sequence: privileged thread mode on the main stack, nothing masked, the monitor closed, the process
  // stack pointer at process_stack, on both.
  void start();
  static constexpr std::uint32_t process_stack = map::sram + 0x1800;

  // One instruction on both, then the comparison of state and of `compared` memory. `label` names the
  // instruction's class in a report.
  StepResult step(const char *label);
  // The first difference in the compared memory, if any.
  [[nodiscard]] std::optional<std::string> memory_difference();

  std::vector<Range> compared;
  OurEngine ours;
  Unicorn theirs;
};

std::string hex(std::uint32_t value, int digits = 8);
const char *event_name(Event e);

}  // namespace emu::oracle
