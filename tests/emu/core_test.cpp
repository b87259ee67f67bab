// The emulated Cortex-M3 against a fake board: exception entry and return, priorities and masks, faults, the
// starter, time, and the polling-loop skip. The images are tests/emu/images/scenarios.s.
#include "emu/core.hpp"
#include "emu/timing.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "fake_system.hpp"
#include "minimal_chip.hpp"
#include "scenarios.hpp"

namespace emu::test {
namespace {

enum Scenario : std::uint32_t {
  plain_loop = 0,
  masked = 1,
  basepri = 2,
  supervisor = 3,
  bus_fault = 4,
  nowhere = 5,
  undefined = 6,
  flags = 7,
  poll = 8,
  sleep = 9,
  process_stack = 10,
  unclocked = 11,
  bitband = 12,
  timed = 13,
  misaligned_stack = 14,
  hints_then_exc_return = 15,
  overflow = 16,
  it_blocks = 17,
  sram_code = 18,
  it_skip = 19,
  poll_log = 20,
  poll_log_narrow = 21,
};

struct LogEntry {
  std::uint32_t exception, lr, sp, counter;
  std::array<std::uint32_t, 8> frame;  // r0, r1, r2, r3, r12, lr, return address, xPSR
};

class Bench {
 public:
  explicit Bench(std::uint32_t scenario, Core::Options options = {}) : core(system, options) {
    system.set_word(scenario_register, scenario);
    elf = Elf::read(image("scenarios.elf"));
    core.load(elf);
  }
  void start() { core.reset(); }
  Stop run(std::uint64_t until) {
    if (!started_) {
      start();
    }
    started_ = true;
    return core.run_until(until);
  }
  [[nodiscard]] std::uint32_t word(std::uint32_t address) const {
    std::array<std::uint8_t, 4> b{};
    EXPECT_TRUE(core.read_memory(address, b)) << std::hex << address;
    return b[0] | (b[1] << 8U) | (b[2] << 16U) | (std::uint32_t{b[3]} << 24U);
  }
  [[nodiscard]] std::vector<LogEntry> log() const {
    std::vector<LogEntry> out;
    const std::uint32_t n = word(log_base);
    for (std::uint32_t i = 0; i < n && i < 100; ++i) {
      const std::uint32_t at = log_base + 4 + 48 * i;
      LogEntry e{word(at), word(at + 4), word(at + 8), word(at + 12), {}};
      for (std::uint32_t k = 0; k < 8; ++k) {
        e.frame[k] = word(at + 16 + 4 * k);
      }
      out.push_back(e);
    }
    return out;
  }
  std::uint32_t symbol(const char *name) const { return *elf.symbol(name) & ~1U; }
  [[nodiscard]] std::string where() const {
    const auto f = elf.function_at(core.registers().r[15]);
    return f ? *f : "?";
  }

  FakeSystem system;
  Core core;
  Elf elf;

 private:
  bool started_ = false;
};

// --- entry and return ------------------------------------------------------------------------------------------

TEST(CoreExceptions, EntryStacksTheThreadsFrameAndReturnRestoresIt) {
  Bench b(plain_loop);
  b.system.at(5000, 16);
  ASSERT_EQ(b.run(40000), Stop::deadline) << b.core.fault()->text();
  const auto log = b.log();
  ASSERT_EQ(log.size(), 1U);
  const auto &e = log[0];
  EXPECT_EQ(e.exception, 16U);
  EXPECT_EQ(e.lr, 0xFFFFFFF9U);  // back to thread mode on the main stack
  EXPECT_EQ(e.sp, stack_top - 32);
  EXPECT_EQ(e.frame[0], 0x10U);
  EXPECT_EQ(e.frame[1], 0x11U);
  EXPECT_EQ(e.frame[2], 0x12U);
  EXPECT_EQ(e.frame[3], 0x13U);
  EXPECT_EQ(e.frame[4], 0x1CU);
  EXPECT_EQ(e.frame[5], 0xFFFFFFFFU);  // the thread's LR since reset
  EXPECT_EQ(e.frame[6] & 1U, 0U);
  EXPECT_EQ(b.elf.function_at(e.frame[6]), std::nullopt);  // inside reset's code (no sized function there)
  EXPECT_EQ(e.frame[7] & 0x01000000U, 0x01000000U);        // Thumb
  EXPECT_EQ(e.frame[7] & 0x3FFU, 0U);                      // from thread mode, no padding
  // Back in thread mode: registers as before, the stack unwound, the loop counting on.
  const Registers r = b.core.registers();
  EXPECT_EQ(r.exception, 0);
  EXPECT_EQ(r.r[13], stack_top);
  EXPECT_EQ(r.r[0], 0x10U);
  EXPECT_EQ(r.r[12], 0x1CU);
  EXPECT_GT(b.word(counter), e.counter);
  EXPECT_TRUE(b.system.active().empty());
}

TEST(CoreExceptions, FrameAlignmentFollowsStkalign) {
  struct Case {
    std::uint32_t ccr;
    std::uint32_t frame;
    bool padded;
  };
  // The main stack sits at 0x2000BFFC, 4 bytes off 8-byte alignment.
  for (const Case c : {Case{0x200, 0x2000BFD8, true}, Case{0x000, 0x2000BFDC, false}}) {
    SCOPED_TRACE(c.ccr);
    Bench b(misaligned_stack);
    b.system.set_word(0xE000ED14, c.ccr);
    b.system.at(5000, 16);
    ASSERT_EQ(b.run(40000), Stop::deadline);
    const auto log = b.log();
    ASSERT_EQ(log.size(), 1U);
    EXPECT_EQ(log[0].sp, c.frame);
    EXPECT_EQ((log[0].frame[7] >> 9U) & 1U, c.padded ? 1U : 0U);
    EXPECT_EQ(b.core.registers().r[13], 0x2000BFFCU);
  }
}

TEST(CoreExceptions, FlagsAndScratchRegistersSurviveHandlersThatChangeThem) {
  Bench b(flags);
  // Lands at ever-different points of the compare-and-branch window, with time for the loop between handlers.
  b.system.every(3000, 2017, 400000, 20);
  ASSERT_EQ(b.run(400000), Stop::deadline) << b.core.fault()->text();
  EXPECT_EQ(b.word(log_base), (400000U - 3000U + 2016U) / 2017U);  // every one taken
  EXPECT_TRUE(b.system.writes_to(marker).empty()) << "flags or registers lost after an interrupt";
  EXPECT_GT(b.word(counter), 100U);
}

TEST(CoreExceptions, OnTheProcessStackTheFrameGoesThereAndReturnUsesIt) {
  Bench b(process_stack);
  b.system.at(5000, 16);
  ASSERT_EQ(b.run(40000), Stop::deadline) << b.core.fault()->text();
  const auto log = b.log();
  ASSERT_EQ(log.size(), 1U);
  EXPECT_EQ(log[0].lr, 0xFFFFFFFDU);
  EXPECT_EQ(log[0].sp, 0x2000BF00U);          // the handler runs on the main stack, untouched
  EXPECT_EQ(b.word(0x20008000 - 32), 0x10U);  // r0 of the frame on the process stack
  const Registers r = b.core.registers();
  EXPECT_EQ(r.control & 2U, 2U);
  EXPECT_EQ(r.psp, 0x20008000U);
  EXPECT_EQ(r.r[13], 0x20008000U);
}

TEST(CoreExceptions, TwoPendingTogetherRunLowestNumberFirstThenTailChain) {
  Bench b(plain_loop);
  b.system.at(5000, 17);
  b.system.at(5000, 16);
  b.system.at(5000, 15);
  ASSERT_EQ(b.run(60000), Stop::deadline);
  const auto log = b.log();
  ASSERT_EQ(log.size(), 3U);
  EXPECT_EQ(log[0].exception, 15U);
  EXPECT_EQ(log[1].exception, 16U);
  EXPECT_EQ(log[2].exception, 17U);
  for (const auto &e : log) {
    EXPECT_EQ(e.lr, 0xFFFFFFF9U);          // each returns to thread mode...
    EXPECT_EQ(e.sp, log[0].sp);            // ...on the one frame stacked for the first
    EXPECT_EQ(e.counter, log[0].counter);  // and the thread did not run in between
  }
}

TEST(CoreExceptions, PreemptionFollowsGroupPriorityUnderPrigroup) {
  struct Case {
    unsigned prigroup;
    std::uint8_t spinning, arriving;
    bool preempts;
  };
  // IRQ2 (exception 18) spins in its handler; IRQ1 (17) falls due meanwhile.
  const Case cases[] = {
      {4, 0x60, 0x40, true},   // group bits [7:5]: 0x60 against 0x40
      {5, 0x60, 0x40, false},  // group bits [7:6]: both 0x40, the rest is subpriority
      {7, 0x80, 0x00, false},  // no group bits: nothing preempts
      {0, 0x40, 0x40, false},  // equal priority never preempts
      {0, 0x40, 0x60, false},  // lower priority waits
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "PRIGROUP " << c.prigroup << " " << int{c.spinning} << "/" << int{c.arriving});
    Bench b(plain_loop);
    b.system.set_prigroup(c.prigroup);
    b.system.set_priority(18, c.spinning);
    b.system.set_priority(17, c.arriving);
    b.system.at(5000, 18);
    b.system.at(9000, 17);
    ASSERT_EQ(b.run(200000), Stop::deadline);
    const auto log = b.log();
    ASSERT_EQ(log.size(), 2U);
    EXPECT_EQ(log[0].exception, 18U);
    EXPECT_EQ(log[1].exception, 17U);
    if (c.preempts) {
      EXPECT_EQ(log[1].lr, 0xFFFFFFF1U);  // returns into the preempted handler
      EXPECT_EQ(log[1].sp, log[0].sp - 32);
      EXPECT_EQ(log[1].frame[7] & 0x1FFU, 18U);  // the stacked IPSR names it
    } else {
      EXPECT_EQ(log[1].lr, 0xFFFFFFF9U);  // tail-chained after it
      EXPECT_EQ(log[1].sp, log[0].sp);
    }
  }
}

TEST(CoreExceptions, TwoRequestsWhileAHandlerRunsAreOneEntry) {
  Bench b(plain_loop);
  b.system.at(5000, 18);  // spins in its handler
  b.system.at(9000, 17);  // twice while it spins: one pending bit
  b.system.at(12000, 17);
  ASSERT_EQ(b.run(200000), Stop::deadline);
  const auto log = b.log();
  ASSERT_EQ(log.size(), 2U);
  EXPECT_EQ(log[1].exception, 17U);
  EXPECT_EQ(b.core.stats().exceptions[17].entries, 1U);
}

TEST(CoreExceptions, PrimaskHoldsInterruptsUntilCleared) {
  Bench b(masked);
  b.system.at(1000, 16);
  ASSERT_EQ(b.run(100000), Stop::deadline);
  const auto log = b.log();
  ASSERT_EQ(log.size(), 1U);
  EXPECT_EQ(log[0].counter, 50U);  // all 50 masked passes ran first
  const auto unmask = b.system.writes_to(marker);
  ASSERT_EQ(unmask.size(), 1U);
  // The latency counts from the event that pended it, through the masked stretch.
  EXPECT_GT(b.core.stats().exceptions[16].worst_latency, unmask[0].time - 1000);
}

TEST(CoreExceptions, BasepriHoldsOnlyPrioritiesAtOrBelowIt) {
  Bench b(basepri);
  b.system.set_priority(16, 0x40);
  b.system.set_priority(17, 0x20);
  b.system.at(5000, 16);
  b.system.at(5000, 17);
  ASSERT_EQ(b.run(100000), Stop::deadline);
  const auto log = b.log();
  ASSERT_EQ(log.size(), 1U);
  EXPECT_EQ(log[0].exception, 17U);
  EXPECT_EQ(b.system.pending_exception(), 16);
}

TEST(CoreExceptions, SvcRunsItsHandlerAndEscalatesWhenItCannot) {
  Bench b(supervisor);
  ASSERT_EQ(b.run(100000), Stop::fault);
  const auto log = b.log();
  ASSERT_EQ(log.size(), 1U);
  EXPECT_EQ(log[0].exception, 11U);
  EXPECT_EQ(log[0].lr, 0xFFFFFFF9U);
  const FaultReport &f = *b.core.fault();
  EXPECT_EQ(f.kind, FaultKind::hard_fault);
  EXPECT_EQ(f.exception, 3);
  EXPECT_NE(f.cause.find("SVC"), std::string::npos) << f.cause;
  EXPECT_NE(f.cause.find("masked"), std::string::npos) << f.cause;
}

TEST(CoreExceptions, WfiSleepsToTheInterruptWithoutRunningInstructions) {
  Bench b(sleep);
  b.system.at(50000, 16);
  ASSERT_EQ(b.run(60000), Stop::deadline);
  const auto woke = b.system.writes_to(marker);
  ASSERT_EQ(woke.size(), 1U);
  EXPECT_GE(woke[0].time, 50000U);
  EXPECT_LT(b.core.stats().instructions, 200U);
}

// --- exceptions at instruction boundaries, at their cycle costs --------------------------------------------------

// The running exception's changes as the observer sees them, with their board times.
struct Changes {
  std::vector<std::pair<int, std::uint64_t>> seen;
  void watch(Core &core) {
    core.observe_exceptions([this](int exception, std::uint64_t t) { seen.emplace_back(exception, t); });
  }
};

TEST(CoreExceptions, EntryReturnAndTailChainTakeTheirCycles) {
  const std::uint64_t cpi = 8;
  const std::uint64_t bx = timing::base(Kind::branch, 0);
  {
    Bench b(plain_loop);
    Changes c;
    c.watch(b.core);
    b.system.at(5000, 22);  // returns at once
    ASSERT_EQ(b.run(20000), Stop::deadline);
    ASSERT_EQ(c.seen.size(), 2U);
    EXPECT_EQ(c.seen[1].second - c.seen[0].second,
              (timing::exception_entry + bx + timing::exception_return) * cpi);
  }
  {
    // Both at once: the empty one first (it has the higher priority), then the other tail-chained onto its frame.
    Bench b(plain_loop);
    Changes c;
    c.watch(b.core);
    b.system.set_priority(16, 0x40);
    b.system.at(5000, 22);
    b.system.at(5000, 16);
    ASSERT_EQ(b.run(40000), Stop::deadline);
    ASSERT_EQ(c.seen.size(), 3U);
    EXPECT_EQ(c.seen[0].first, 22);
    EXPECT_EQ(c.seen[1].first, 16);
    EXPECT_EQ(c.seen[1].second - c.seen[0].second, (timing::exception_entry + bx) * cpi);
    ASSERT_EQ(b.log().size(), 1U);
    EXPECT_EQ(b.log()[0].sp, stack_top - 32) << "one frame for both";
    EXPECT_EQ(b.core.stats().exceptions[16].worst_latency, c.seen[1].second - 5000 + timing::tail_chain * cpi);
  }
}

TEST(CoreExceptions, AHigherRequestDuringStackingTakesTheEntryOver) {
  const std::uint64_t cpi = 8;
  // Where the entry of irq1 alone starts.
  std::uint64_t start = 0;
  {
    Bench b(plain_loop);
    Changes c;
    c.watch(b.core);
    b.system.at(5000, 17);
    ASSERT_EQ(b.run(20000), Stop::deadline);
    ASSERT_FALSE(c.seen.empty());
    start = c.seen[0].second;
  }
  struct Case {
    std::uint64_t after;  // core cycles after the start of stacking that irq0 arrives
    std::vector<int> order;
  };
  for (const Case &k : {Case{4, {16, 17, 0}}, Case{timing::late_arrival_window + 2, {17, 16, 17, 0}}}) {
    SCOPED_TRACE(k.after);
    Bench b(plain_loop);
    Changes c;
    c.watch(b.core);
    b.system.set_priority(17, 0x40);
    b.system.at(5000, 17);
    b.system.at(start + k.after * cpi, 16);
    ASSERT_EQ(b.run(60000), Stop::deadline);
    std::vector<int> order;
    for (const auto &[e, t] : c.seen) {
      order.push_back(e);
    }
    EXPECT_EQ(order, k.order);
    if (k.order.front() == 16) {
      EXPECT_EQ(c.seen[0].second, start) << "the entry begun for irq1 became irq0's";
      EXPECT_EQ(b.core.stats().exceptions[16].worst_latency, (timing::exception_entry - k.after) * cpi);
      const auto log = b.log();
      ASSERT_EQ(log.size(), 2U);
      EXPECT_EQ(log[0].sp, log[1].sp) << "one frame: irq1 tail-chains after irq0";
    }
  }
}

TEST(CoreExceptions, ARequestDuringUnstackingTailChainsAtOnce) {
  const std::uint64_t cpi = 8;
  const std::uint64_t bx = timing::base(Kind::branch, 0);
  std::uint64_t start = 0;
  {
    Bench b(plain_loop);
    Changes c;
    c.watch(b.core);
    b.system.at(5000, 22);
    ASSERT_EQ(b.run(20000), Stop::deadline);
    start = c.seen.at(0).second;
  }
  // irq0 arrives 4 cycles into irq6's unstacking: the unstacking is abandoned and irq0 tail-chains from there.
  const std::uint64_t arrival = start + (timing::exception_entry + bx + 4) * cpi;
  Bench b(plain_loop);
  Changes c;
  c.watch(b.core);
  b.system.at(5000, 22);
  b.system.at(arrival, 16);
  ASSERT_EQ(b.run(40000), Stop::deadline);
  ASSERT_GE(c.seen.size(), 3U);
  EXPECT_EQ(c.seen[1].first, 16);
  EXPECT_EQ(c.seen[1].second, arrival);
  EXPECT_EQ(b.core.stats().exceptions[16].worst_latency, timing::tail_chain * cpi);
  EXPECT_EQ(c.seen[2].first, 0);
}

TEST(CoreExceptions, AnInterruptInsideAnItBlockResumesIt) {
  Bench b(it_blocks);
  b.system.every(3001, 1237, 3001 + 1237 * 150, 20);  // its handler changes the flags and r0-r3
  ASSERT_EQ(b.run(400000), Stop::deadline);
  const std::uint32_t sum = b.word(0x20000008);
  const std::uint32_t passes = b.word(0x2000000C);
  ASSERT_GT(passes, 100U);
  EXPECT_EQ(sum, 4 * passes) << "an else-half ran, or a then-half was skipped";
  const auto log = b.log();
  ASSERT_GT(log.size(), 50U);
  const bool inside = std::any_of(log.begin(), log.end(), [](const LogEntry &e) { return (e.frame[7] & 0x0600FC00U) != 0; });
  EXPECT_TRUE(inside) << "no entry fell inside an IT block: the test shows nothing";
}

TEST(CoreMemory, CodeRewrittenInSramRunsAsRewritten) {
  Bench b(sram_code);
  ASSERT_EQ(b.run(20000), Stop::deadline) << b.core.fault()->text();
  EXPECT_EQ(b.word(0x20000008), 3U);
}

// --- faults ----------------------------------------------------------------------------------------------------

TEST(CoreFaults, EachFaultStopsTheRunWithAReport) {
  struct Case {
    const char *name;
    std::uint32_t scenario;
    int pend;  // an exception pended at 5000, or 0
    FaultKind kind;
    int exception;
    std::optional<std::uint32_t> address;
  };
  const Case cases[] = {
      {"unmapped address", bus_fault, 0, FaultKind::bus_fault, 3, 0x30000000},
      {"unmapped peripheral", nowhere, 0, FaultKind::bus_fault, 3, 0x40020000},
      {"unclocked unit", unclocked, 0, FaultKind::unclocked, 0, 0x40021000},
      {"undefined instruction", undefined, 0, FaultKind::invalid_instruction, 3, std::nullopt},
      {"Default_Handler", plain_loop, 19, FaultKind::default_handler, 19, std::nullopt},
      {"fault in NMI", plain_loop, 2, FaultKind::lockup, 3, std::nullopt},
      {"EXC_RETURN from thread mode", hints_then_exc_return, 0, FaultKind::hard_fault, 3, 0xFFFFFFF8},
      {"EXC_RETURN to a handler that isn't there", plain_loop, 21, FaultKind::hard_fault, 3, std::nullopt},
      {"frame below SRAM", overflow, 16, FaultKind::hard_fault, 3, 0x1FFFFFF0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Bench b(c.scenario);
    b.system.unmapped.insert(0x40020000);
    b.system.unclocked.insert(0x40021000);
    if (c.pend != 0) {
      b.system.at(5000, c.pend);
    }
    ASSERT_EQ(b.run(100000), Stop::fault);
    const FaultReport &f = *b.core.fault();
    EXPECT_EQ(f.kind, c.kind) << f.text();
    EXPECT_EQ(f.exception, c.exception) << f.text();
    EXPECT_EQ(f.address, c.address) << f.text();
    EXPECT_FALSE(f.branches.empty());
    EXPECT_LE(f.branches.size(), 16U);
    EXPECT_EQ(f.branches.front() != 0, true);
    EXPECT_NE(f.text().find("pc 0x"), std::string::npos);
    EXPECT_EQ(f.sp & 3U, 0U);
    // A stopped core stays stopped.
    EXPECT_EQ(b.core.run_until(200000), Stop::fault);
  }
}

TEST(CoreFaults, ReportNamesTheInstructionAndTheHandlersPath) {
  Bench b(undefined);
  ASSERT_EQ(b.run(100000), Stop::fault);
  const FaultReport &f = *b.core.fault();
  EXPECT_EQ(f.pc, b.symbol("undefined") + 2);  // the udf after the nop
  EXPECT_EQ(f.branches.back(), b.symbol("undefined"));

  // The load is the block's one data access: after a mov.w of the address, after a literal load of it.
  struct Load {
    Scenario scenario;
    const char *label;
    std::uint32_t offset;
  };
  for (const Load &l : {Load{bus_fault, "bus_fault", 4}, Load{nowhere, "nowhere", 2}}) {
    Bench a(l.scenario);
    a.system.unmapped.insert(0x40020000);
    ASSERT_EQ(a.run(100000), Stop::fault);
    EXPECT_EQ(a.core.fault()->pc, a.symbol(l.label) + l.offset) << a.core.fault()->text();
  }

  Bench d(plain_loop);
  d.system.at(5000, 19);
  ASSERT_EQ(d.run(100000), Stop::fault);
  EXPECT_EQ(d.core.fault()->pc, d.symbol("Default_Handler"));
  EXPECT_EQ(d.core.fault()->branches.back(), d.symbol("Default_Handler"));
  EXPECT_EQ(d.core.fault()->lr, 0xFFFFFFF9U);
}

// --- the starter -----------------------------------------------------------------------------------------------

TEST(CoreStarter, RunsFromTrueResetThroughTheStarterIntoTheImage) {
  FakeSystem system;
  Core core(system);
  system.set_word(scenario_register, plain_loop);
  const Elf starter = Elf::read(image("starter.elf"));
  const Elf program = Elf::read(image("scenarios_at_16k.elf"));
  core.load(starter);
  core.load(program);
  core.reset();
  system.at(20000, 16);
  ASSERT_EQ(core.run_until(60000), Stop::deadline) << core.fault()->text();
  EXPECT_EQ(system.word(0xE000ED08), 0x08004000U);  // VTOR set by the starter
  std::array<std::uint8_t, 4> n{};
  ASSERT_TRUE(core.read_memory(log_base, n));
  EXPECT_EQ(n[0], 1U);  // the interrupt went through the image's table
  EXPECT_EQ(core.registers().r[13], stack_top);
  EXPECT_EQ(core.stats().exceptions[16].entries, 1U);
}

TEST(CoreStarter, ImagesOutsideFlashAreRefused) {
  FakeSystem system;
  Core core(system);
  std::vector<std::uint8_t> file = [] {
    std::ifstream f(image("scenarios.elf"), std::ios::binary);
    return std::vector<std::uint8_t>{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
  }();
  // Move the first program header's load address into SRAM.
  const std::uint32_t phoff = file[28] | (file[29] << 8U) | (file[30] << 16U) | (std::uint32_t{file[31]} << 24U);
  file[phoff + 12 + 3] = 0x20;
  EXPECT_THROW(core.load(Elf::parse(file)), ElfError);
}

// --- time ------------------------------------------------------------------------------------------------------

// The timed scenario's stores to the marker (an APB2 register) frame two runs of known instructions. Each costs
// its class's cycles from the table, with the flash interface's waits when FLASH_ACR says 2 wait states.
TEST(CoreTime, EachInstructionCostsItsTableCycles) {
  constexpr std::uint32_t flash_acr = 0x40022000;
  const auto c = [](Kind k) { return std::uint64_t{timing::base(k, 0)}; };
  // A store to the marker: its APB2 bridge cycle on top; followed by no load or store, it completes in one.
  const std::uint64_t str = c(Kind::store) + timing::apb2_wait - 1;
  for (const std::uint32_t latency : {0U, 2U}) {
    for (const unsigned cpi : {8U, 1U}) {
      SCOPED_TRACE(testing::Message() << "latency " << latency << ", cpi " << cpi);
      Bench b(timed);
      b.system.cpi = cpi;
      b.system.set_word(flash_acr, latency);
      ASSERT_EQ(b.run(10000), Stop::deadline);
      const auto w = b.system.writes_to(marker);
      ASSERT_EQ(w.size(), 3U);
      // A taken branch to a 16-bit instruction: one refill cycle, and the flash's wait for the new line.
      const std::uint64_t branch = c(Kind::branch) + timing::refill(0, false) + timing::flash_branch_wait(latency);
      EXPECT_EQ(w[1].time - w[0].time, (str + branch) * cpi);
      // str, 5 nops, 3 wide adds (the second of two in a row waits for the prefetch), b.
      const std::uint64_t block = str + 5 * c(Kind::alu) + 3 * c(Kind::alu) + timing::wide_pair_stall(latency) + branch;
      EXPECT_EQ(w[2].time - w[1].time, block * cpi);
    }
  }
}

TEST(CoreTime, ABranchAnItConditionSkipsTakesItsIssueCycleOnly) {
  Bench b(it_skip);
  ASSERT_EQ(b.run(10000), Stop::deadline);
  const auto w = b.system.writes_to(marker);
  ASSERT_GE(w.size(), 2U) << "the branch was taken";
  // The store (its APB2 cycle on top, completing in one before the IT), the IT, the skipped branch.
  const std::uint64_t cycles = timing::base(Kind::store, 0) + timing::apb2_wait - 1 + timing::base(Kind::it, 0) + 1;
  EXPECT_EQ(w[1].time - w[0].time, cycles * b.system.cpi);
}

TEST(CoreTime, HandlerCyclesAreItsInstructionsPlusEntryAndReturn) {
  Bench b(plain_loop);
  b.system.at(5000, 16);
  b.system.at(9000, 17);
  ASSERT_EQ(b.run(40000), Stop::deadline);
  const Stats &s = b.core.stats();
  for (const int e : {16, 17}) {
    const ExceptionCounters &c = s.exceptions[static_cast<std::size_t>(e)];
    EXPECT_EQ(c.entries, 1U);
    // Entry, return, and at least a cycle an instruction; at most a few (the handler logs with loads and stores).
    EXPECT_GE(c.cycles, (c.instructions + timing::exception_entry + timing::exception_return) * 8);
    EXPECT_LE(c.cycles, (3 * c.instructions + timing::exception_entry + timing::exception_return) * 8);
    // Taken at the boundary after the instruction running when it was pended: at most the loop's longest.
    EXPECT_GE(c.worst_latency, timing::exception_entry * 8);
    EXPECT_LE(c.worst_latency, (timing::exception_entry + 4) * 8);
  }
  EXPECT_GT(s.handler_share(), 0.0);
  EXPECT_LT(s.handler_share(), 0.1);
  EXPECT_EQ(s.lowest_sp, stack_top - 32);
  // The handlers wrote the frame words below the stack top; nothing deeper was touched.
  EXPECT_EQ(b.core.painted_low_water(0x20001000, stack_top), stack_top - 32);
}

TEST(CoreTime, SplitRunsGiveTheSameResultAsOneRun) {
  auto run = [](const std::vector<std::uint64_t> &stops) {
    Bench b(poll);
    b.system.pollable_addresses.insert(poll_register);
    b.system.every(1000, 3001, 300000, 15);
    for (std::uint64_t t = 7000; t < 300000; t += 20011) {
      b.system.set_at(t, poll_register, static_cast<std::uint32_t>(t));
    }
    for (const auto t : stops) {
      EXPECT_EQ(b.run(t), Stop::deadline);
    }
    return std::make_pair(b.system.writes(), b.core.stats().instructions);
  };
  EXPECT_EQ(run({300000}), run({1, 999, 1000, 5000, 77777, 123456, 300000}));
}

// --- the polling-loop skip ---------------------------------------------------------------------------------------

struct BusyRun {
  std::vector<FakeSystem::Access> writes;
  std::vector<std::uint8_t> sram;
  std::uint64_t instructions, time, skipped, systick_entries;
};

BusyRun busy(std::uint32_t scenario, bool skip) {
  Bench b(scenario, Core::Options{skip});
  b.system.pollable_addresses.insert(poll_register);
  b.system.every(2000, 8000, 2000000, 15);  // a tick
  for (std::uint64_t t = 5003; t < 2000000; t += 37019) {
    b.system.set_at(t, poll_register, static_cast<std::uint32_t>(t | 1));
  }
  EXPECT_EQ(b.run(2000000), Stop::deadline);
  BusyRun r{b.system.writes(),
            std::vector<std::uint8_t>(map::sram_size),
            b.core.stats().instructions,
            b.core.time(),
            b.core.stats().skipped_passes,
            b.core.stats().exceptions[15].entries};
  EXPECT_TRUE(b.core.read_memory(map::sram, r.sram));
  return r;
}

// The loops poll a pollable register between ticks whose handler logs to SRAM; the second also reads the log's
// count, so a pass after a tick must not be taken for the pass before it; the third reads it by its low byte and
// halfword, so only their bytes may be compared.
class CoreSkipScenario : public testing::TestWithParam<std::uint32_t> {};
INSTANTIATE_TEST_SUITE_P(CoreSkip, CoreSkipScenario, testing::Values(poll, poll_log, poll_log_narrow));

TEST_P(CoreSkipScenario, SkippingIdenticalPollingPassesChangesNothing) {
  const BusyRun with = busy(GetParam(), true);
  const BusyRun without = busy(GetParam(), false);
  EXPECT_GT(with.skipped, 1000U);
  EXPECT_EQ(without.skipped, 0U);
  EXPECT_GT(with.writes.size(), 50U);
  EXPECT_EQ(with.writes, without.writes);  // every marker and register write, at the same board time
  // SRAM byte for byte, the handlers' log included; the first differing word is named.
  for (std::size_t i = 0; i < with.sram.size(); i += 4) {
    if (std::memcmp(&with.sram[i], &without.sram[i], 4) != 0) {
      std::uint32_t a = 0;
      std::uint32_t b = 0;
      std::memcpy(&a, &with.sram[i], 4);
      std::memcpy(&b, &without.sram[i], 4);
      ADD_FAILURE() << std::hex << "at 0x" << (map::sram + i) << ": 0x" << a << " against 0x" << b;
      break;
    }
  }
  EXPECT_EQ(with.instructions, without.instructions);
  EXPECT_EQ(with.time, without.time);
  EXPECT_EQ(with.systick_entries, without.systick_entries);
}

TEST(CoreSkip, PassesThatStoreOrReadAnUnpollableRegisterAreNeverSkipped) {
  Bench loop(plain_loop);  // stores its counter every pass
  loop.system.at(500000, 16);
  ASSERT_EQ(loop.run(600000), Stop::deadline);
  EXPECT_EQ(loop.core.stats().skipped_passes, 0U);

  Bench polled(poll);  // the status register is not declared pollable
  polled.system.at(500000, 16);
  ASSERT_EQ(polled.run(600000), Stop::deadline);
  EXPECT_EQ(polled.core.stats().skipped_passes, 0U);
}

// --- memory ----------------------------------------------------------------------------------------------------

TEST(CoreMemory, SramBitBandAliasSetsAndReadsSingleBits) {
  Bench b(bitband);
  ASSERT_EQ(b.run(10000), Stop::deadline) << b.core.fault()->text();
  const auto w = b.system.writes_to(marker);
  ASSERT_EQ(w.size(), 2U);
  EXPECT_EQ(w[0].value, 0x80000008U);  // bits 3 and 31; bit 9 set and cleared again
  EXPECT_EQ(w[1].value, 1U);
}

// --- the real image ------------------------------------------------------------------------------------------------

TEST(CoreRealImage, RunsThroughTheStarterAsFarAsAFakeBoardLetsIt) {
  if (!std::filesystem::exists(BENCH_FIRMWARE_IMAGE)) {
    GTEST_SKIP() << "build the firmware preset first";
  }
  FakeSystem system;
  Core core(system);
  const Elf starter = Elf::read(image("starter.elf"));
  const Elf product = Elf::read(BENCH_FIRMWARE_IMAGE);
  core.load(starter);
  core.load(product);
  core.reset();
  // 10 ms of board time: registers that read back what was written and never raise a ready flag.
  ASSERT_EQ(core.run_until(640000), Stop::deadline) << core.fault()->text();
  EXPECT_EQ(system.word(0xE000ED08), 0x08004000U);      // SystemInit relocated the table
  EXPECT_EQ((system.word(0xE000ED0C) >> 8U) & 7U, 3U);  // HAL_Init set 4 bits of preemption priority
  const auto where = product.function_at(core.registers().r[15]);
  ASSERT_TRUE(where.has_value());
  RecordProperty("stopped_in", *where);
  std::printf("the image waits in %s (pc 0x%08x) after %llu instructions\n", where->c_str(),
              static_cast<unsigned>(core.registers().r[15]),
              static_cast<unsigned long long>(core.stats().instructions));
  // Polling an oscillator's ready flag in RCC_CR, or in the tick getter that loop calls for its timeout.
  const auto caller = product.function_at(core.registers().r[14] & ~1U);
  const std::string waiting = *where == "HAL_GetTick" && caller ? *caller : *where;
  EXPECT_NE(waiting.find("WaitCr"), std::string::npos) << *where;
}

// The run loop prices straight runs of instructions from costs worked out once; its debug variant (taken while a
// watchpoint is set) prices every instruction afresh. Both must give the same board, cycle for cycle.
TEST(CoreRealImage, StraightRunsCostWhatEachInstructionCostsAlone) {
  if (!std::filesystem::exists(BENCH_FIRMWARE_IMAGE)) {
    GTEST_SKIP() << "build the firmware preset first";
  }
  struct Run {
    std::uint64_t time, instructions;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> exceptions;  // entries, cycles
    std::vector<FakeSystem::Access> console;
  };
  const auto run = [](bool exact) {
    MinimalChip chip;
    Core core(chip);
    core.load(Elf::read(image("starter.elf")));
    core.load(Elf::read(BENCH_FIRMWARE_IMAGE));
    core.reset();
    if (exact) {
      core.add_watchpoint(0x20006000, 4);  // between the heap and the stack: never written
    }
    EXPECT_EQ(core.run_until(std::uint64_t{64000} * 100), Stop::deadline);
    Run r{core.time(), core.stats().instructions, {}, chip.writes_to(MinimalChip::usart1_dr)};
    for (const auto &e : core.stats().exceptions) {
      r.exceptions.emplace_back(e.entries, e.cycles);
    }
    return r;
  };
  const Run fast = run(false);
  const Run exact = run(true);
  EXPECT_EQ(fast.time, exact.time);
  EXPECT_EQ(fast.instructions, exact.instructions);
  EXPECT_EQ(fast.exceptions, exact.exceptions);
  EXPECT_EQ(fast.console, exact.console);
  EXPECT_GT(fast.console.size(), 30U);
}

TEST(CoreRealImage, PrintsItsStartUpLinesOnAMinimalChip) {
  if (!std::filesystem::exists(BENCH_FIRMWARE_IMAGE)) {
    GTEST_SKIP() << "build the firmware preset first";
  }
  MinimalChip chip;
  Core core(chip);
  core.load(Elf::read(image("starter.elf")));
  core.load(Elf::read(BENCH_FIRMWARE_IMAGE));
  core.reset();
  ASSERT_EQ(core.run_until(std::uint64_t{64000} * 200), Stop::deadline) << core.fault()->text();
  std::string console;
  for (const auto &w : chip.writes_to(MinimalChip::usart1_dr)) {
    console += static_cast<char>(w.value);
  }
  EXPECT_EQ(console.substr(0, 34), "Uart Start \r\nCrc generate cd4b \r\n");
  EXPECT_GT(core.stats().exceptions[15].entries, 150U);  // SysTick at 1 kHz
  EXPECT_EQ(core.stats().exceptions[3].entries, 0U);
  // The stack stayed well inside the 1 KiB the link reserves.
  EXPECT_GT(core.stats().lowest_sp, stack_top - 1024);
  EXPECT_GT(core.painted_low_water(0x20002000, stack_top), stack_top - 1024);
}

}  // namespace
}  // namespace emu::test
