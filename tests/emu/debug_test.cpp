// The core's debug support against the fake board: breakpoints, single steps, write watchpoints, halt requests,
// registers and memory as a debugger sees them, reset, and the observer of the running exception. The image is
// tests/emu/images/scenarios.s; scenario 0 counts passes in SRAM forever, scenario 13 runs blocks of known length.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <utility>
#include <vector>

#include "emu/core.hpp"
#include "emu/timing.hpp"
#include "fake_system.hpp"
#include "scenarios.hpp"

namespace emu::test {
namespace {

constexpr std::uint32_t nowhere = 0x40020000;  // the scenarios' unmapped register
// Far enough for any stop the tests wait for; a missed one fails rather than hangs.
constexpr std::uint64_t never = 50'000'000;

// Scenario 0 from its label: six narrow moves and a wide one before the loop
// `ldr r5, [r4]; adds r5, #1; str r5, [r4]; b 3b`.
constexpr std::uint32_t loop_body = 16;

class Debugged : public ::testing::Test {
 protected:
  void boot(std::uint32_t scenario) {
    system.set_word(scenario_register, scenario);
    elf = Elf::read(image("scenarios.elf"));
    core.load(elf);
    core.reset();
  }
  [[nodiscard]] std::uint32_t at(const char *name) const { return *elf.symbol(name) & ~1U; }
  std::uint32_t word(std::uint32_t address) {
    std::array<std::uint8_t, 4> b{};
    EXPECT_TRUE(core.debug_read(address, b)) << std::hex << address;
    return b[0] | (b[1] << 8U) | (b[2] << 16U) | (std::uint32_t{b[3]} << 24U);
  }
  [[nodiscard]] std::uint32_t pc() const { return core.read_register(CoreRegister::pc); }
  // The board cycles of an instruction of the loop at zero wait states, by its class in the cycle table.
  [[nodiscard]] std::uint64_t cost(Kind kind) const { return std::uint64_t{timing::base(kind, 0)} * system.cpi; }

  FakeSystem system;
  Core core{system};
  Elf elf;
};

TEST_F(Debugged, BreakpointStopsBeforeTheInstructionAtTheTimeSteppingThereTakes) {
  boot(0);
  const std::uint32_t target = at("loop") + loop_body;
  core.add_breakpoint(target);
  ASSERT_EQ(core.run_until(never), Stop::breakpoint);
  EXPECT_EQ(pc(), target);
  EXPECT_EQ(word(counter), 0U) << "the loop's first pass must not have run";
  const std::uint64_t at_break = core.time();
  const std::uint64_t instructions = core.stats().instructions;

  // The same way in single steps: the same board time and count, instruction by instruction.
  FakeSystem other_system;
  other_system.set_word(scenario_register, 0);
  Core other(other_system);
  other.load(elf);
  other.reset();
  int steps = 0;
  while (other.read_register(CoreRegister::pc) != target && steps < 100) {
    ASSERT_EQ(other.step(), Stop::step);
    ++steps;
  }
  EXPECT_EQ(other.time(), at_break);
  EXPECT_EQ(other.stats().instructions, instructions);
  EXPECT_EQ(static_cast<std::uint64_t>(steps), instructions);

  // A run from a breakpoint stops there again at once (the debugger steps off it), costing nothing.
  ASSERT_EQ(core.run_until(never), Stop::breakpoint);
  EXPECT_EQ(core.time(), at_break);
  ASSERT_EQ(core.step(), Stop::step);
  // The first pass's load waits a cycle for its base, which the literal load just before it wrote.
  const std::uint64_t load = cost(Kind::load) + system.cpi;
  EXPECT_EQ(core.time(), at_break + load);
  // One pass back to it: the load, the add, the store (completing in one cycle, as the branch after it is no
  // load or store), the branch and its refill.
  ASSERT_EQ(core.run_until(never), Stop::breakpoint);
  EXPECT_EQ(word(counter), 1U);
  const std::uint64_t refill = std::uint64_t{timing::refill(target, false)} * system.cpi;
  EXPECT_EQ(core.time(),
            at_break + load + cost(Kind::alu) + cost(Kind::store) + cost(Kind::branch) - system.cpi + refill);

  // Without it the loop runs on to the deadline, and the skip of identical passes is back.
  core.remove_breakpoint(target);
  ASSERT_EQ(core.run_until(at_break + 1'000'000), Stop::deadline);
  EXPECT_GT(word(counter), 1000U);
}

// Once the loop's blocks are translated and linked to each other, a step that stops at a block it jumped to
// must leave the pc there, not on the branch (which the next step would run again, and again).
TEST_F(Debugged, StepsAcrossLinkedBlocksAdvance) {
  boot(0);
  core.add_watchpoint(counter + 64, 4);  // the hook in place, nothing watched is written
  ASSERT_EQ(core.run_until(200'000), Stop::deadline);
  const std::uint32_t head = at("loop") + loop_body;
  const std::vector<std::uint32_t> pass{head, head + 2, head + 4, head + 6};
  std::size_t at_pass = 0;
  while (pc() != head && at_pass < 10) {
    ASSERT_EQ(core.step(), Stop::step);
    ++at_pass;
  }
  const std::uint32_t count = word(counter);
  for (int i = 1; i <= 12; ++i) {
    ASSERT_EQ(core.step(), Stop::step);
    EXPECT_EQ(pc(), pass[static_cast<std::size_t>(i) % pass.size()]) << "step " << i;
  }
  EXPECT_EQ(word(counter), count + 3) << "three passes, each stored once";
}

TEST_F(Debugged, StepTakesNoExceptionTheNextRunDoes) {
  boot(0);
  system.at(200, 16);
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(core.step(), Stop::step);
    EXPECT_EQ(core.registers().exception, 0) << "step " << i;
  }
  ASSERT_GT(core.time(), 200U);
  EXPECT_EQ(word(log_base), 0U);
  ASSERT_EQ(core.run_until(core.time() + 2000), Stop::deadline);
  EXPECT_EQ(word(log_base), 1U) << "the pending interrupt is taken once the core runs";
}

TEST_F(Debugged, StepIntoSupervisorCallLandsOnTheHandlersFirstInstruction) {
  boot(3);  // svc #1 first
  while (pc() != at("supervisor")) {
    ASSERT_EQ(core.step(), Stop::step);
  }
  ASSERT_EQ(core.step(), Stop::step);
  EXPECT_EQ(pc(), at("svc_handler"));
  EXPECT_EQ(core.read_register(CoreRegister::xpsr) & 0x1FFU, 11U);
}

TEST_F(Debugged, WatchpointStopsAfterTheWritingInstruction) {
  struct Case {
    std::uint32_t address, length, reported;
  };
  elf = Elf::read(image("scenarios.elf"));
  // The whole word, its upper half (a word store reaching into the range), one byte in the middle.
  for (const Case c : {Case{counter, 4, counter}, Case{counter + 2, 2, counter + 2}, Case{counter + 1, 1, counter + 1}}) {
    SCOPED_TRACE(c.address);
    FakeSystem s;
    s.set_word(scenario_register, 0);
    Core core2(s);
    core2.load(elf);
    core2.reset();
    core2.add_watchpoint(c.address, c.length);
    // The reset code clears the counter first, then the loop stores each pass.
    ASSERT_EQ(core2.run_until(never), Stop::watchpoint);
    EXPECT_EQ(core2.watch_address(), c.reported);
    const std::uint32_t store = at("loop") + loop_body + 4;  // the loop's str
    for (std::uint32_t pass = 1; pass <= 3; ++pass) {
      ASSERT_EQ(core2.run_until(never), Stop::watchpoint);
      EXPECT_EQ(core2.watch_address(), c.reported);
      EXPECT_EQ(core2.read_register(CoreRegister::pc), store + 2) << "pc at the instruction after the store";
      std::array<std::uint8_t, 4> b{};
      ASSERT_TRUE(core2.debug_read(counter, b));
      EXPECT_EQ(b[0], pass) << "the store has completed";
    }
    core2.remove_watchpoint(c.address, c.length);
    ASSERT_EQ(core2.run_until(core2.time() + 100'000), Stop::deadline);
  }
}

TEST_F(Debugged, WatchpointIgnoresWritesBesideIt) {
  boot(0);
  core.add_watchpoint(counter + 4, 4);  // the word after the counter: never written by scenario 0
  ASSERT_EQ(core.run_until(200'000), Stop::deadline);
  EXPECT_GT(word(counter), 100U);
}

TEST_F(Debugged, HaltRequestedFromAnObserverStopsBeforeTheNextBlock) {
  boot(0);
  system.at(1000, 16);
  std::vector<std::pair<int, std::uint64_t>> seen;
  core.observe_exceptions([&](int exception, std::uint64_t t) {
    seen.emplace_back(exception, t);
    if (exception == 16) {
      core.request_halt();
    }
  });
  ASSERT_EQ(core.run_until(100'000), Stop::halted);
  EXPECT_EQ(pc(), at("irq0_handler"));
  EXPECT_EQ(core.registers().exception, 16);
  ASSERT_EQ(seen.size(), 1U);
  EXPECT_GE(seen[0].second, 1000U);
  // The run goes on from there as if it had never stopped.
  ASSERT_EQ(core.run_until(100'000), Stop::deadline);
  ASSERT_EQ(seen.size(), 2U);
  EXPECT_EQ(seen[1].first, 0);
  EXPECT_EQ(word(log_base), 1U);

  // A request between runs stops the next one before it starts.
  const std::uint64_t t = core.time();
  core.request_halt();
  EXPECT_EQ(core.run_until(200'000), Stop::halted);
  EXPECT_EQ(core.time(), t);
}

TEST_F(Debugged, ExceptionObserverSeesEntriesReturnsAndTailChains) {
  boot(0);
  system.at(1000, 16);
  system.at(20000, 16);
  system.at(20000, 17);  // both at once: 17 tail-chains after 16
  system.set_priority(18, 0x80);
  system.at(40000, 18);  // irq2 spins at a low priority; irq0 preempts it
  system.at(41000, 16);
  std::vector<int> sequence;
  std::uint64_t last = 0;
  bool ordered = true;
  core.observe_exceptions([&](int exception, std::uint64_t t) {
    sequence.push_back(exception);
    ordered = ordered && t >= last;
    last = t;
  });
  ASSERT_EQ(core.run_until(200'000), Stop::deadline) << core.fault()->text();
  EXPECT_EQ(sequence, (std::vector<int>{16, 0, 16, 17, 0, 18, 16, 18, 0}));
  EXPECT_TRUE(ordered);
}

TEST_F(Debugged, RegistersReadAndWritten) {
  boot(0);
  core.add_breakpoint(at("loop") + loop_body);
  ASSERT_EQ(core.run_until(never), Stop::breakpoint);
  for (int r = 0; r <= 12; ++r) {
    core.write_register(static_cast<CoreRegister>(r), 0x1000U + static_cast<std::uint32_t>(r));
  }
  for (int r = 0; r <= 12; ++r) {
    EXPECT_EQ(core.read_register(static_cast<CoreRegister>(r)), 0x1000U + static_cast<std::uint32_t>(r));
  }
  EXPECT_EQ(core.read_register(CoreRegister::sp), 0x2000C000U);
  EXPECT_EQ(core.read_register(CoreRegister::msp), 0x2000C000U);
  core.write_register(CoreRegister::xpsr, 0x80000000U);  // N
  EXPECT_EQ(core.read_register(CoreRegister::xpsr) & 0xF80001FFU, 0x80000000U);
  core.write_register(CoreRegister::basepri, 0x40);
  EXPECT_EQ(core.read_register(CoreRegister::basepri), 0x40U);
  core.write_register(CoreRegister::basepri, 0);
  core.write_register(CoreRegister::primask, 1);
  EXPECT_EQ(core.read_register(CoreRegister::primask), 1U);
  core.write_register(CoreRegister::primask, 0);

  // r4 is the loop's pointer: pointed elsewhere, the loop counts there.
  core.write_register(static_cast<CoreRegister>(4), counter + 8);
  core.remove_breakpoint(at("loop") + loop_body);
  ASSERT_EQ(core.run_until(core.time() + 10'000), Stop::deadline);
  EXPECT_EQ(word(counter), 0U);
  EXPECT_GT(word(counter + 8), 10U);

  // The pc written: the core goes on there (the timed scenario's store to the marker, which r7 points to).
  core.write_register(static_cast<CoreRegister>(7), marker);
  core.write_register(CoreRegister::pc, at("timed"));
  const std::size_t before = system.writes_to(marker).size();
  ASSERT_EQ(core.step(), Stop::step);
  EXPECT_EQ(system.writes_to(marker).size(), before + 1);
}

TEST_F(Debugged, MemoryThroughTheCoreAndTheBus) {
  boot(0);
  // SRAM and flash from the core's memory; flash writable by the debugger, and the code written runs.
  std::array<std::uint8_t, 4> w{0x11, 0x22, 0x33, 0x44};
  ASSERT_TRUE(core.debug_write(counter + 0x40, w));
  EXPECT_EQ(word(counter + 0x40), 0x44332211U);
  EXPECT_EQ(word(0x08000000), 0x2000C000U);  // the initial stack pointer
  EXPECT_EQ(word(0), 0x2000C000U);           // and at the boot alias
  // Through the bit-band alias: bit 4 of byte 0x41.
  std::array<std::uint8_t, 4> bit{};
  ASSERT_TRUE(core.debug_read(0x22000000U + (0x41U * 32U) + 4U * 4U, bit));
  EXPECT_EQ(bit[0], 0x22U >> 4U & 1U);

  // A peripheral register through System, with its size; a write is one access.
  system.set_word(marker, 0);
  EXPECT_EQ(word(scenario_register), 0U);
  system.set_word(scenario_register, 0xCAFEF00D);
  EXPECT_EQ(word(scenario_register), 0xCAFEF00DU);
  std::array<std::uint8_t, 2> half{};
  ASSERT_TRUE(core.debug_read(scenario_register + 2, half));
  EXPECT_EQ(half[0] | (half[1] << 8U), 0xCAFE);
  std::array<std::uint8_t, 4> v{0x78, 0x56, 0x34, 0x12};
  ASSERT_TRUE(core.debug_write(marker, v));
  ASSERT_EQ(system.writes_to(marker).size(), 1U);
  EXPECT_EQ(system.writes_to(marker)[0].value, 0x12345678U);
  // Nothing answers: false.
  system.unmapped.insert(nowhere);
  std::array<std::uint8_t, 4> none{};
  EXPECT_FALSE(core.debug_read(nowhere, none));
  EXPECT_FALSE(core.debug_read(0x30000000, none));
  EXPECT_FALSE(core.debug_write(0x30000000, v));

  // Code written to flash runs: the loop's `adds r5, #1` made `adds r5, #2`.
  const std::uint32_t adds = at("loop") + loop_body + 2;
  std::array<std::uint8_t, 2> code{};
  ASSERT_TRUE(core.debug_read(adds, code));
  ASSERT_EQ(code[0], 0x01);
  ASSERT_TRUE(core.run_until(20'000) == Stop::deadline);
  code[0] = 0x02;
  ASSERT_TRUE(core.debug_write(adds, code));
  const std::uint32_t count = word(counter);
  core.add_breakpoint(at("loop") + loop_body);
  ASSERT_EQ(core.run_until(never), Stop::breakpoint);
  ASSERT_EQ(core.run_until(never), Stop::breakpoint);
  ASSERT_EQ(core.step(), Stop::step);
  ASSERT_EQ(core.run_until(never), Stop::breakpoint);
  EXPECT_EQ(word(counter) % 2U, count % 2U) << "the loop now counts in twos";
  EXPECT_GT(word(counter), count);
}

TEST_F(Debugged, ResetInAHandlerEndsItAndStartsOver) {
  boot(0);
  system.at(1000, 16);
  core.add_breakpoint(at("irq0_handler"));
  ASSERT_EQ(core.run_until(never), Stop::breakpoint);
  ASSERT_EQ(system.active().count(16), 1U);
  core.reset();
  EXPECT_EQ(system.active().count(16), 0U) << "the interrupt controller is told the handler has ended";
  EXPECT_EQ(pc(), at("reset"));
  EXPECT_EQ(core.read_register(CoreRegister::xpsr) & 0x1FFU, 0U);
  // The breakpoints stay; the next interrupt stops there again.
  system.at(core.time() + 5000, 16);
  ASSERT_EQ(core.run_until(never), Stop::breakpoint);
  EXPECT_EQ(pc(), at("irq0_handler"));
}

}  // namespace
}  // namespace emu::test
