// The runner's emulated board (--image): the image and its starter on the
// emulated core, and the figures only an emulated core can give (--stats).
#ifndef BENCH_BOARD_EMULATED_HPP
#define BENCH_BOARD_EMULATED_HPP

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "emu/emulated_board.hpp"
#include "options.hpp"
#include "sim/time.hpp"

namespace runner {

// The board for options.image_path, its starter options.starter_path (or
// starter.elf beside the image). A file that is missing or not an image the
// core can load is a SetupError naming it (one line, exit 2).
std::unique_ptr<emu::EmulatedBoard> open_emulated_board(const Options &options);

// From a byte's DMA store on a receive channel to that channel switched on
// again (the next reception armed). The firmware must re-arm within one
// character time, or the next byte at full line rate meets a full receiver.
struct RearmFigures {
  std::uint64_t rearms = 0;  // stores followed by a re-arm
  sim::Cycles worst = 0;
  sim::Cycles total = 0;
};

struct HandlerFigures {
  int exception = 0;
  std::string name;
  std::uint64_t entries = 0;
  std::uint64_t instructions = 0;
  std::uint64_t cycles = 0;
  sim::Cycles worst_latency = 0;
};

struct MemoryFigures {
  std::uint32_t stack_top = 0;              // _estack
  std::uint32_t lowest_frame = 0;           // the lowest exception frame pushed (0: none)
  std::uint32_t painted_low_water = 0;      // the lowest word of the stack no longer holding the paint
  std::uint32_t minimum_stack = 0;          // _Min_Stack_Size (0: the image does not say)
  std::uint32_t heap_start = 0;             // end
  std::uint32_t heap_end = 0;               // _sbrk's heap_end (heap_start while the heap was never grown)
  [[nodiscard]] std::uint32_t stack_used() const;
};

struct EmulatedFigures {
  sim::Cycles board_time = 0;
  std::uint64_t instructions = 0;
  std::uint64_t skipped_instructions = 0;  // of them, in identical polling passes jumped over
  std::vector<HandlerFigures> handlers;  // every exception that was entered, by number
  double handler_share = 0;              // of board cycles, 0..1
  RearmFigures console_rearm;            // DMA1 channel 5 (USART1 RX)
  RearmFigures module_rearm;             // DMA1 channel 6 (USART2 RX)
  std::optional<MemoryFigures> memory;   // none: the image lacks _estack or end
};

// Gathers the figures of one board from its reset on; watches the receive
// channels for as long as it lives.
class EmulatedStats {
 public:
  explicit EmulatedStats(emu::EmulatedBoard &board);
  EmulatedStats(const EmulatedStats &) = delete;
  EmulatedStats &operator=(const EmulatedStats &) = delete;
  EmulatedStats(EmulatedStats &&) = delete;
  EmulatedStats &operator=(EmulatedStats &&) = delete;
  ~EmulatedStats();

  [[nodiscard]] EmulatedFigures figures() const;

 private:
  struct Watch;
  emu::EmulatedBoard &board_;
  std::unique_ptr<Watch> console_;
  std::unique_ptr<Watch> module_;
};

// The figures as --stats prints them: lines of text, each ending in '\n'.
std::string format_figures(const EmulatedFigures &figures);

}  // namespace runner

#endif  // BENCH_BOARD_EMULATED_HPP
