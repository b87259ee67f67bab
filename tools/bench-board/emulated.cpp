/*
 * Opens the emulated board from its image files, collects figures while it runs and prints them as
 * text. EmulatedStats hooks a Watch onto the two receive DMA channels when it is built, so it has
 * to exist before the run it measures. figures() joins what the watches counted with the core's
 * statistics and addresses from the image's symbols, and format_figures() turns that into lines.
 * Times stay in board cycles until they are printed.
 */
#include "emulated.hpp"

#include <algorithm>
#include <iomanip>
#include <map>
#include <sstream>
#include <string_view>
#include <utility>

#include "runner.hpp"
#include "sim/machine.hpp"

namespace runner {

namespace {

constexpr int kConsoleReceiveChannel = 5;  // USART1 RX
constexpr int kModuleReceiveChannel = 6;   // USART2 RX

// The handlers of this board by their purpose; other exceptions by the core's name.
std::string handler_name(int exception) {
  // The DMA1 channel interrupts are consecutive, so channel n sits at kIrqDma1Channel1 + n - 1:
  // the console's receive channel 5 is at + 4.
  static const std::map<int, const char *> known = {
      {emu::exc::systick, "SysTick (HAL tick)"},
      {emu::exc::irq0 + sim::kIrqDma1Channel1, "DMA1 channel 1 (ADC1 results)"},
      {emu::exc::irq0 + sim::kIrqDma1Channel1 + 3, "DMA1 channel 4 (console transmit)"},
      {emu::exc::irq0 + sim::kIrqDma1Channel1 + 4, "DMA1 channel 5 (console receive)"},
      {emu::exc::irq0 + sim::kIrqDma1Channel1 + 5, "DMA1 channel 6 (module receive)"},
      {emu::exc::irq0 + sim::kIrqDma1Channel1 + 6, "DMA1 channel 7 (module transmit)"},
      {emu::exc::irq0 + sim::kIrqUsart1, "USART1 (console)"},
      {emu::exc::irq0 + sim::kIrqUsart2, "USART2 (module)"},
      {emu::exc::irq0 + sim::kIrqTim6, "TIM6 (1 ms counters)"},
  };
  const auto it = known.find(exception);
  return it != known.end() ? it->second : emu::exception_name(exception);
}

std::uint32_t symbol_or(const emu::EmulatedBoard &board, std::string_view name, std::uint32_t fallback) {
  return board.symbol(name).value_or(fallback);
}

// Zero-filled to eight digits, so 0x2000 prints as 0x00002000.
std::string hex(std::uint32_t value) {
  std::ostringstream s;
  s << "0x" << std::hex << std::setw(8) << std::setfill('0') << value;
  return s.str();
}

// Board cycles as microseconds, with the cycles themselves.
std::string us_and_cycles(sim::Cycles cycles) {
  // A stream of its own keeps these format settings from sticking to the caller's output.
  std::ostringstream s;
  s << std::fixed << std::setprecision(2) << sim::to_us(cycles) << " us (" << cycles << " cycles)";
  return s.str();
}

void rearm_line(std::ostringstream &out, const char *what, const RearmFigures &r) {
  out << "  receive re-arm, " << what << ": ";
  // Also keeps the mean below from dividing by zero.
  if (r.rearms == 0) {
    out << "no byte received\n";
    return;
  }
  const double character_us = sim::to_us(sim::kDeviceCharacter);
  // Signed, because the worst delay can be longer than a character: 100 cycles too long prints as
  // a margin of -100.
  const auto margin = static_cast<std::int64_t>(sim::kDeviceCharacter) - static_cast<std::int64_t>(r.worst);
  out << "worst " << us_and_cycles(r.worst) << ", mean " << std::fixed << std::setprecision(2)
      << sim::to_us(r.total) / static_cast<double>(r.rearms) << " us over " << r.rearms
      << " bytes, from the byte's DMA store to the next reception armed; margin " << character_us - sim::to_us(r.worst)
      << " us (" << margin << " cycles) of the " << std::setprecision(1) << character_us << " us character time\n";
}

}  // namespace

std::unique_ptr<emu::EmulatedBoard> open_emulated_board(const Options &options) {
  const std::filesystem::path image = options.image_path;
  // Without a starter path, starter.elf is looked for in the image's own directory: build/app.elf
  // leads to build/starter.elf.
  const std::filesystem::path starter =
      options.starter_path.empty() ? image.parent_path() / "starter.elf" : std::filesystem::path(options.starter_path);
  try {
    return std::make_unique<emu::EmulatedBoard>(image, starter, emu::EmulatedBoard::Options{});
  } catch (const emu::ElfError &e) {
    // The reader names the file and what is wrong with it.
    const bool is_starter = std::string_view(e.what()).starts_with(starter.string());
    // The error's text begins with the path of the file at fault, and that alone tells which
    // option to name: the starter's path means the starter, anything else --image. Exceptions of
    // other types pass through unchanged.
    std::string which = "--image ";
    if (is_starter) {
      which = options.starter_path.empty() ? "the starter beside the image (--starter names another): " : "--starter ";
    }
    throw SetupError(which + std::string(e.what()));
  }
}

// The stack grows down, so the lower of the two marks is the deeper use. With the top at
// 0x20005000, the lowest frame at 0x20004E00 and the paint gone down to 0x20004D00, the result is
// 0x300, or 768 bytes. A lowest_frame of 0 means that no frame was seen; taken into min() it would
// win and make the whole top address count as used.
std::uint32_t MemoryFigures::stack_used() const {
  const std::uint32_t low = lowest_frame != 0 ? std::min(lowest_frame, painted_low_water) : painted_low_water;
  return stack_top - low;
}

// One receive channel: the time of the store that a re-arm is awaited for.
struct EmulatedStats::Watch {
  Watch(sim::Machine &machine, int channel) : machine_(machine), channel_(channel) {
    // The callback holds `this`, hence the deleted copies and moves and the destructor that
    // replaces it with an empty one. The machine has to outlive the Watch.
    machine.dma1(channel).watch([this](sim::DmaChannel::Activity activity) { on(activity); });
  }
  Watch(const Watch &) = delete;
  Watch &operator=(const Watch &) = delete;
  Watch(Watch &&) = delete;
  Watch &operator=(Watch &&) = delete;
  ~Watch() { machine_.dma1(channel_).watch({}); }

  // A transfer starts the clock and any other activity counts as the re-arm that stops it: a store
  // at cycle 1000 and an arming at 1400 add one re-arm of 400 cycles.
  void on(sim::DmaChannel::Activity activity) {
    const sim::Cycles now = machine_.now();
    if (activity == sim::DmaChannel::Activity::transfer) {
      // Only the first store counts; more transfers before the re-arm do not shorten the measured
      // delay.
      if (!stored_at_) {
        stored_at_ = now;
      }
      return;
    }
    // An arming with no store before it, such as the first one, has no delay to measure.
    if (stored_at_) {
      const sim::Cycles delay = now - *stored_at_;
      figures.worst = std::max(figures.worst, delay);
      figures.total += delay;
      ++figures.rearms;
      stored_at_.reset();
    }
  }

  RearmFigures figures;

 private:
  sim::Machine &machine_;
  int channel_;
  std::optional<sim::Cycles> stored_at_;
};

EmulatedStats::EmulatedStats(emu::EmulatedBoard &board)
    : board_(board),
      console_(std::make_unique<Watch>(board.machine(), kConsoleReceiveChannel)),
      module_(std::make_unique<Watch>(board.machine(), kModuleReceiveChannel)) {}

// Defined here, where Watch is a complete type, as the unique_ptr members need in order to delete
// it.
EmulatedStats::~EmulatedStats() = default;

EmulatedFigures EmulatedStats::figures() const {
  const emu::Core &core = board_.core();
  const emu::Stats &stats = core.stats();
  EmulatedFigures f;
  f.board_time = board_.now();
  f.instructions = stats.instructions;
  f.skipped_instructions = stats.skipped_instructions;
  f.handler_share = stats.handler_share();
  // Starts at 1 because 0 is thread mode, not a handler. Handlers that were never entered are left
  // out, which also spares format_figures() a division by zero entries.
  for (int e = 1; e < emu::exc::count; ++e) {
    const emu::ExceptionCounters &c = stats.exceptions.at(static_cast<std::size_t>(e));
    if (c.entries > 0) {
      f.handlers.push_back({e, handler_name(e), c.entries, c.instructions, c.cycles, c.worst_latency});
    }
  }
  f.console_rearm = console_->figures;
  f.module_rearm = module_->figures;

  const std::optional<std::uint32_t> top = board_.symbol("_estack");
  const std::optional<std::uint32_t> end = board_.symbol("end");
  // Without both symbols f.memory stays empty, and format_figures() says so instead of printing
  // sizes.
  if (top && end) {
    MemoryFigures m;
    m.stack_top = *top;
    m.heap_start = *end;
    m.heap_end = *end;
    // _sbrk's own record of where the heap ends; null until the first request.
    const std::uint32_t at = symbol_or(board_, "_ZZ5_sbrkE8heap_end", symbol_or(board_, "heap_end", 0));
    // An address of 0 means that neither name is in the image. The heap's end then stays at its
    // start, a heap of 0 bytes.
    if (at != 0) {
      const std::uint32_t heap_end = board_.peek(at, 4).value_or(0);
      if (heap_end != 0) {
        m.heap_end = heap_end;
      }
    }
    // All ones is the statistics' mark for no frame so far; MemoryFigures uses 0 for that.
    m.lowest_frame = stats.lowest_sp == 0xFFFFFFFFU ? 0 : stats.lowest_sp;
    // Takes the heap's end as a bound, so it has to come after the lookup above.
    m.painted_low_water = core.painted_low_water(m.heap_end, m.stack_top);
    m.minimum_stack = symbol_or(board_, "_Min_Stack_Size", 0);
    f.memory = m;
  }
  return f;
}

std::string format_figures(const EmulatedFigures &f) {
  std::ostringstream out;
  const double seconds = sim::to_seconds(f.board_time);
  out << "bench-board: figures of the emulated board over " << std::fixed << std::setprecision(3) << seconds
      << " s of board time, " << f.instructions << " instructions (" << f.skipped_instructions
      << " of them in identical polling passes jumped over); cycles are the core's cycle model's\n";
  out << "  handler                             entries   per second  instr/entry  cycles/entry  worst latency\n";
  const HandlerFigures *worst = nullptr;
  for (const HandlerFigures &h : f.handlers) {
    const auto per_entry = [&h](std::uint64_t n) { return static_cast<double>(n) / static_cast<double>(h.entries); };
    // setw() holds for one item only, but left, right and precision last, hence the std::right
    // after the name.
    out << "  " << std::left << std::setw(34) << h.name << std::right << std::setw(9) << h.entries << std::setw(13)
        << std::setprecision(1) << (seconds > 0 ? static_cast<double>(h.entries) / seconds : 0.0) << std::setw(13)
        << per_entry(h.instructions) << std::setw(14) << per_entry(h.cycles) << "  "
        << us_and_cycles(h.worst_latency) << "\n";
    // On a tie the earlier handler stays, which is the one with the lower exception number.
    if (worst == nullptr || h.worst_latency > worst->worst_latency) {
      worst = &h;
    }
  }
  out << std::setprecision(2) << "  CPU time in handlers: " << 100.0 * f.handler_share
      << " % of board cycles (entry and return included)\n";
  if (worst != nullptr) {
    out << "  worst interrupt latency: " << us_and_cycles(worst->worst_latency) << " in " << worst->name
        << ", from pending to the handler's first instruction\n";
  }
  rearm_line(out, "console (DMA1 channel 5)", f.console_rearm);
  rearm_line(out, "module (DMA1 channel 6)", f.module_rearm);
  if (!f.memory) {
    out << "  stack and heap: the image has no _estack or end symbol\n";
    return out.str();
  }
  const MemoryFigures &m = *f.memory;
  const std::uint32_t used = m.stack_used();
  out << "  stack: " << used << " B used since reset below the top " << hex(m.stack_top) << " (painted high-water "
      << hex(m.painted_low_water) << ", lowest exception frame "
      << (m.lowest_frame != 0 ? hex(m.lowest_frame) : std::string("none")) << ")";
  // Using exactly the reserve still counts as within: of 1024 reserved bytes, 1024 used is within
  // and 1025 is beyond. A reserve of 0 stands for a missing symbol and prints nothing.
  if (m.minimum_stack != 0) {
    out << (used <= m.minimum_stack ? "; within" : "; BEYOND") << " the " << m.minimum_stack
        << " B the link reserves";
  }
  out << "\n";
  // Turns the size back into an address, the same low mark that stack_used() chose.
  const std::uint32_t high_water = m.stack_top - used;
  out << "  heap: " << hex(m.heap_start) << " to " << hex(m.heap_end) << " (" << m.heap_end - m.heap_start
      << " B); ";
  // The addresses are unsigned, so each branch subtracts the smaller from the larger. A heap end
  // of 0x20001000 under a mark of 0x20004D00 leaves 0x3D00, or 15616 B, free.
  if (m.heap_end <= high_water) {
    out << high_water - m.heap_end << " B free between the heap's end and the stack's high-water mark\n";
  } else {
    out << "the heap's end is " << m.heap_end - high_water << " B ABOVE the stack's high-water mark\n";
  }
  return out.str();
}

}  // namespace runner
