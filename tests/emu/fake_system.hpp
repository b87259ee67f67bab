// The board outside the core, for the core's tests: registers in ordinary memory, a timer source that pends
// exceptions (and sets registers) at given board times, and a pending/active set with the NVIC's priority order.
#pragma once

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <limits>
#include <map>
#include <set>
#include <vector>

#include "emu/system.hpp"
#include "sim/preemption.hpp"

namespace emu::test {

// Keeps register words in one sparse map shared by test setup, bus accesses and priority lookups,
// so a priority or grouping the emulated program writes counts at the next query. Time moves only
// in advance_to, which turns due events into pending exceptions and register values.
// pending_exception then picks a candidate, acknowledge moves it to the active set, and complete
// retires it or pends it again.
class FakeSystem : public System {
 public:
  struct Access {
    std::uint64_t time;
    std::uint32_t address;
    std::uint32_t value;
    bool operator==(const Access &) const = default;
  };
  struct Event {
    std::uint64_t time;
    int exception;              // pends this exception (0: none)
    // Address 0 means no register, so an event cannot set a word at address 0.
    std::uint32_t address = 0;  // and/or sets this register
    std::uint32_t value = 0;
  };

  FakeSystem() {
    set_word(0xE000ED14, 0x200);  // CCR.STKALIGN = 1, as on a Cortex-M3 from r2p0
  }

  // --- what a test sets up -----------------------------------------------------------------------------------
  void at(std::uint64_t time, int exception) { events_.insert({time, {time, exception}}); }
  void set_at(std::uint64_t time, std::uint32_t address, std::uint32_t value) {
    events_.insert({time, {time, 0, address, value}});
  }
  // The end is exclusive: first 20000, period 10000, until 60000 queues 20000, 30000, 40000 and
  // 50000. The period must be nonzero for the loop to advance.
  void every(std::uint64_t first, std::uint64_t period, std::uint64_t until, int exception) {
    for (std::uint64_t t = first; t < until; t += period) at(t, exception);
  }
  // Stores a whole aligned word without the bus checks or the write log, so writes() holds bus
  // writes only.
  void set_word(std::uint32_t address, std::uint32_t value) { regs_[address & ~3U] = value; }
  std::uint32_t word(std::uint32_t address) const {
    const auto it = regs_.find(address & ~3U);
    return it == regs_.end() ? 0 : it->second;
  }
  void set_priority(int exception, std::uint8_t priority) {
    const std::uint32_t address = priority_address(exception);
    const unsigned shift = (address & 3U) * 8U;
    set_word(address, (word(address) & ~(0xFFU << shift)) | (std::uint32_t{priority} << shift));
  }
  // Replaces the whole register word, leaving just the group in bits 8 to 10, where group_priority
  // reads it.
  void set_prigroup(unsigned group) { set_word(0xE000ED0C, (group & 7U) << 8U); }
  void pend(int exception) { pending_.insert(exception); }
  // Lookups clear the low two address bits, so entries must be word-aligned to match.
  std::set<std::uint32_t> unmapped, unclocked, pollable_addresses;
  std::set<int> level_sources;  // still pending after their handler returns
  unsigned cpi = 8;

  const std::vector<Access> &writes() const { return writes_; }
  // Matches the exact address of the access: a byte write at offset 1 is not found under its
  // word's address.
  std::vector<Access> writes_to(std::uint32_t address) const {
    std::vector<Access> out;
    std::copy_if(writes_.begin(), writes_.end(), std::back_inserter(out),
                 [address](const Access &w) { return w.address == address; });
    return out;
  }
  const std::set<int> &active() const { return active_; }

  // --- System --------------------------------------------------------------------------------------------------
  BusStatus read(std::uint32_t address, unsigned size, std::uint32_t &value) override {
    if (unmapped.count(address & ~3U) != 0) return BusStatus::unmapped;
    if (unclocked.count(address & ~3U) != 0) return BusStatus::unclocked;
    const unsigned shift = (address & 3U) * 8U;
    // Size 4 is handled apart because shifting a 32-bit value by 32 is undefined. A halfword at
    // offset 2 uses shift 16 and mask 0xFFFF.
    const std::uint32_t mask = size >= 4 ? 0xFFFFFFFFU : ((1U << (8U * size)) - 1U);
    value = (word(address) >> shift) & mask;
    return BusStatus::ok;
  }
  BusStatus write(std::uint32_t address, unsigned size, std::uint32_t value) override {
    if (unmapped.count(address & ~3U) != 0) return BusStatus::unmapped;
    if (unclocked.count(address & ~3U) != 0) return BusStatus::unclocked;
    // Logged after the bus checks, so refused writes leave no entry; the value is kept as passed,
    // before masking.
    writes_.push_back({now_, address, value});
    const unsigned shift = (address & 3U) * 8U;
    const std::uint32_t mask = size >= 4 ? 0xFFFFFFFFU : ((1U << (8U * size)) - 1U);
    set_word(address, (word(address) & ~(mask << shift)) | ((value & mask) << shift));
    return BusStatus::ok;
  }
  bool pollable(std::uint32_t address) const override { return pollable_addresses.count(address & ~3U) != 0; }
  std::uint64_t now() const override { return now_; }
  std::uint64_t next_event() const override {
    // With nothing queued, the largest time compares as later than any real deadline.
    return events_.empty() ? std::numeric_limits<std::uint64_t>::max() : events_.begin()->first;
  }
  void advance_to(std::uint64_t t) override {
    now_ = std::max(now_, t);
    while (!events_.empty() && events_.begin()->first <= t) {  // in time order, equal times as given
      // Copied because the erase below would leave a reference dangling.
      const Event e = events_.begin()->second;
      events_.erase(events_.begin());
      if (e.exception != 0) {
        // Pending is a set, so an exception that fires again before being acknowledged is still
        // taken once.
        pending_.insert(e.exception);
      }
      if (e.address != 0) {
        set_word(e.address, e.value);
      }
    }
  }
  unsigned cycles_per_instruction() const override { return cpi; }
  // Returns 0 when nothing is pending. Compares full priority bytes, and leaves masks and active
  // exceptions out of the choice.
  int pending_exception() const override {
    int best = 0;
    // Above any 8-bit priority, so the first candidate is accepted even at 255.
    int best_priority = 1000;
    for (const int e : pending_) {  // in number order: the lowest number wins a tie
      // NMI has a fixed priority of -2, ahead of every configurable one.
      const int p = e == 2 ? -2 : priority_of(e);
      if (p < best_priority) {
        best = e;
        best_priority = p;
      }
    }
    return best;
  }
  std::uint8_t priority_of(int exception) const override {
    const std::uint32_t address = priority_address(exception);
    return static_cast<std::uint8_t>(word(address) >> ((address & 3U) * 8U));
  }
  int group_priority(std::uint8_t priority) const override {
    return sim::preemption::group_priority(priority, (word(0xE000ED0C) >> 8U) & 7U);
  }
  void acknowledge(int exception) override {
    pending_.erase(exception);
    active_.insert(exception);
    acknowledged.push_back(exception);
  }
  void complete(int exception) override {
    active_.erase(exception);
    // A level source pends again at once, until the test removes it from level_sources.
    if (level_sources.count(exception) != 0) pending_.insert(exception);
  }
  std::vector<int> acknowledged;

 private:
  // NVIC IPR bytes for the lines, SHPR bytes for the core's exceptions from 4 up.
  static std::uint32_t priority_address(int exception) {
    // Exception 15 gives 0xE000ED23, the top byte of its word; exception 17 gives 0xE000E401.
    return exception >= 16 ? 0xE000E400U + static_cast<std::uint32_t>(exception - 16)
                           : 0xE000ED18U + static_cast<std::uint32_t>(exception - 4);
  }
  std::map<std::uint32_t, std::uint32_t> regs_;
  std::vector<Access> writes_;
  std::multimap<std::uint64_t, Event> events_;
  // An exception can be in both sets, when it is pended again while its handler runs.
  std::set<int> pending_, active_;
  std::uint64_t now_ = 0;
};

}  // namespace emu::test
