// The runner's links to the emulated core (--image): the GDB server (--gdb),
// which holds the whole board while gdb has it stopped, and the running
// exception as a waveform signal (--vcd).
#ifndef BENCH_BOARD_GDB_LINK_HPP
#define BENCH_BOARD_GDB_LINK_HPP

#include <cstdint>

#include "board_debug_target.hpp"
#include "emu/emulated_board.hpp"
#include "gdb/server.hpp"
#include "runner.hpp"

namespace runner {

// Listens at once (a port that can't be had is a SetupError) and tells the
// port on stderr; `wait`: the board stays at its reset entry until gdb
// continues it. The server is polled between slices and runs each slice.
class GdbLink {
 public:
  GdbLink(emu::EmulatedBoard &board, std::uint16_t port, bool wait, RunIo &io);
  GdbLink(const GdbLink &) = delete;
  GdbLink &operator=(const GdbLink &) = delete;
  GdbLink(GdbLink &&) = delete;
  GdbLink &operator=(GdbLink &&) = delete;
  ~GdbLink() = default;

 private:
  static gdb::Server listen(BoardDebugTarget &target, std::uint16_t port, bool wait);

  BoardDebugTarget target_;
  gdb::Server server_;
};

// The number of the exception the core runs (0: thread mode) as the
// waveform's vector bench_board.cpu exception, 7 bits.
void record_exceptions(emu::EmulatedBoard &board, RunIo &io);

}  // namespace runner

#endif  // BENCH_BOARD_GDB_LINK_HPP
