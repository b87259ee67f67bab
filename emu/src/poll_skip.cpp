// Jumping over identical polling passes. A pass from a loop head back to it that stored nothing, read no
// register with a side effect, saw no event, exception or debugger write, and left every register as it found
// it, repeats unchanged until the next model event: it starts from the same registers and memory and reads the
// same values. So whole passes may be jumped, landing on the same pass boundary the unskipped run would reach.
//
// Heads are the targets of taken backward branches, each judged on its own (a loop that calls has two: its
// start and the return site below the callee; both see whole passes). The registers are compared only at the
// end of a quiet pass, and a head whose quiet passes keep changing registers (a loop counting down while it
// polls) is looked at ever more rarely.
#include <algorithm>
#include <span>

#include "core_impl.hpp"

namespace emu {

std::array<std::uint32_t, 16> Core::Impl::loop_registers() const {
  std::array<std::uint32_t, 16> regs{};
  std::copy_n(cpu.r.begin(), 15, regs.begin());
  regs[15] = cpu.apsr() | cpu.itstate;
  return regs;
}

void Core::Impl::skip_passes(std::uint64_t length, std::uint64_t instructions) {
  const std::uint64_t limit = std::min(next_event, deadline);
  if (length != 0 && limit != never && limit > time) {
    // Land before the limit, never on it: the event is taken (or the run stops) at the boundary where the
    // unskipped run meets it, and that boundary's check is made as usual.
    const std::uint64_t passes = (limit - time - 1) / length;
    time += passes * length;
    stats.instructions += passes * instructions;
    stats.skipped_passes += passes;
    stats.skipped_instructions += passes * instructions;
  }
}

// A pass from these registers repeats the last one found to repeat: it starts from the same registers and state,
// and each of its reads would give what that pass read. It then reads the same addresses in the same order and
// stores nothing, as that one did, until the next event.
bool Core::Impl::repeats(const LoopHead &h, const std::array<std::uint32_t, 16> &regs) {
  const LoopHead::Repeating &r = h.repeating;
  // An event due now is taken before the next instruction: nothing to jump, and reading again would run the
  // models past it.
  if (!r.valid || time >= std::min(next_event, deadline) || active.size() != r.depth || regs != r.regs ||
      loop_state() != r.state || cpu.exclusive_open || r.code_changes != code_changes ||
      !code_to_forget.empty()) {
    return false;
  }
  return mem.reads_again(std::span<const Memory::Read>(r.reads.data(), r.count),
                         std::span<const std::uint8_t *const>(r.hosts.data(), r.count), time);
}

void Core::Impl::at_loop_head(std::uint32_t address) {
  LoopHead &h = heads[(address >> 1U) % heads.size()];
  const std::uint64_t quiet = quiet_mark();
  if (h.address != address) {
    h = LoopHead{};
    h.address = address;
  } else if (h.wait != 0) {
    --h.wait;
    h.regs_valid = false;
  } else if (quiet == h.quiet && active.size() == h.depth) {
    // A quiet pass: compare it with the registers at its start.
    h.noisy = 0;
    const std::array<std::uint32_t, 16> regs = loop_registers();
    if (h.regs_valid && regs == h.regs) {
      h.misses = 0;
      const std::uint64_t length = time - h.time;
      const std::uint64_t instructions = stats.instructions - h.instructions;
      // Kept for the passes an interrupt cuts into: its reads, when they are few and all logged, and it ran no
      // instruction with an event (a WFE's outcome hangs on the event register, which no register shows).
      LoopHead::Repeating &r = h.repeating;
      const std::uint64_t n = mem.reads - h.reads;
      // Thread mode at both ends of a quiet pass (no exception came between): its reads were all logged.
      r.valid = mem.logging_reads && active.empty() && n <= r.reads.size() && events == h.events &&
                !cpu.exclusive_open && address < map::sram;
      if (r.valid) {
        r.regs = regs;
        r.state = loop_state();
        r.depth = active.size();
        r.length = length;
        r.instructions = instructions;
        r.code_changes = code_changes;
        // Each address and value once: a pass that reads a status register twice needs it read again once.
        r.count = 0;
        for (std::uint64_t i = h.reads; i < mem.reads; ++i) {
          const Memory::Read &read = mem.read_log[i % Memory::read_log_size];
          auto *const end = r.reads.begin() + static_cast<std::ptrdiff_t>(r.count);
          if (std::find_if(r.reads.begin(), end, [&read](const Memory::Read &e) {
                return e.address == read.address && e.size == read.size && e.value == read.value;
              }) == end) {
            r.hosts[r.count] = mem.recheck_host(read);
            r.reads[r.count++] = read;
          }
        }
      }
      skip_passes(length, instructions);
    } else if (h.regs_valid) {
      // A quiet pass that changed registers (a loop counting while it polls): look ever more rarely.
      h.misses = std::min<std::uint32_t>(h.misses + 1, 10);
      h.wait = h.misses >= 3 ? (1U << h.misses) : 0U;
    }
    h.regs = regs;
    h.regs_valid = true;
  } else {
    const std::array<std::uint32_t, 16> regs = loop_registers();
    if (repeats(h, regs)) {
      // Back at the start of a pass known to repeat, with nothing it reads changed: the passes to the next
      // event are jumped as after a quiet pass.
      h.noisy = 0;
      h.misses = 0;
      skip_passes(h.repeating.length, h.repeating.instructions);
      h.regs = regs;
      h.regs_valid = true;
    } else {
      // A pass that stored, or that an interrupt or event cut into: the next pass may be quiet, so it starts
      // from these registers (after an interrupt, the loop's first whole pass is then compared). A loop that is
      // never quiet (it stores each pass) is looked at ever more rarely.
      h.noisy = std::min<std::uint32_t>(h.noisy + 1, 16);
      if (h.noisy >= 8) {
        h.wait = 1U << (h.noisy - 6U);
        h.regs_valid = false;
      } else {
        h.regs = regs;
        h.regs_valid = true;
      }
    }
  }
  h.time = time;
  h.instructions = stats.instructions;
  h.quiet = quiet;
  h.depth = active.size();
  h.reads = mem.reads;
  h.events = events;
}

}  // namespace emu
