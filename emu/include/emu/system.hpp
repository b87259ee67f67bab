// The board outside the emulated core, as the core sees it.
#pragma once

#include <cstdint>
#include <string>

namespace emu {

// broken_rule: the access completed, and broke one of the chip's rules that leaves the chip undefined (or a model
// broke one since the last access): the run stops with System::broken_rule() as the cause.
enum class BusStatus : std::uint8_t { ok, unmapped, unclocked, broken_rule };

// Memory-mapped registers (the peripheral region 0x40000000-0x5FFFFFFF with its bit-band alias at 0x42000000, and
// the core's own system region 0xE0000000-0xE00FFFFF: SysTick, NVIC, SCB), board time, and the interrupt
// controller's pending state. The core reads SCB registers (VTOR, CCR.STKALIGN, SHCSR) through read() like any
// register; the priority grouping is the controller's; flash and SRAM are the core's own.
class System {
 public:
  System() = default;
  System(const System &) = delete;
  System &operator=(const System &) = delete;
  virtual ~System() = default;

  virtual BusStatus read(std::uint32_t address, unsigned size, std::uint32_t &value) = 0;  // size 1, 2 or 4
  virtual BusStatus write(std::uint32_t address, unsigned size, std::uint32_t value) = 0;
  // True when reading this address has no side effect and its value changes only at a model event or through a
  // write (a status register; not a data register whose read pops, not a free-running counter). The polling-loop
  // skip jumps over passes that read only such registers; a bus that can't tell answers false.
  virtual bool pollable(std::uint32_t address) const = 0;

  virtual std::uint64_t now() const = 0;                // board time, cycles of 64 MHz
  virtual std::uint64_t next_event() const = 0;         // earliest model deadline; UINT64_MAX when none
  virtual void advance_to(std::uint64_t t) = 0;         // runs the models up to t
  virtual unsigned cycles_per_instruction() const = 0;  // board cycles per core clock: 8 on HSI, 1 at 64 MHz

  // Exceptions 15 (SysTick) and 16+n (IRQ n), and 2 (NMI) or 14 (PendSV) if the controller has them: the
  // highest-priority pending and enabled one (0 if none) and the priority byte of any exception from 4 up (SHPR or
  // NVIC IPR). acknowledge() is entry (clears pending, sets active); complete() is return (clears active; a level
  // still high pends again).
  virtual int pending_exception() const = 0;
  virtual std::uint8_t priority_of(int exception) const = 0;
  // A priority byte's group priority under the interrupt controller's PRIGROUP: what decides preemption.
  virtual int group_priority(std::uint8_t priority) const = 0;
  virtual void acknowledge(int exception) = 0;
  virtual void complete(int exception) = 0;

  // The chip rule behind the last BusStatus::broken_rule, in one line (a board without such rules has none).
  virtual std::string broken_rule() const { return {}; }
};

}  // namespace emu
