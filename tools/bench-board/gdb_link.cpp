/*
 * Puts a GDB server between the runner and the emulated board, and offers the running exception as
 * a waveform signal. Through RunIo the server is polled between slices, runs each slice itself,
 * and tells the runner when the board is held or gdb has asked to kill the run. These hooks refer
 * to the GdbLink and the board, so both must outlive the run.
 */
#include "gdb_link.hpp"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <iterator>
#include <vector>

namespace runner {

// A function of its own so that a failure in a member initialiser can be caught and reworded. The
// braced return builds the server in place, with no copy or move.
gdb::Server GdbLink::listen(BoardDebugTarget &target, std::uint16_t port, bool wait) {
  try {
    return {target, port, wait};
  } catch (const gdb::ListenError &e) {
    // Most often another run of the board holds the port.
    const char *hint =
        e.error() == EADDRINUSE ? " (another program has it: --gdb 0 takes a free port, or --gdb N another)" : "";
    throw SetupError(std::string("--gdb: ") + e.what() + hint);
  }
}

// target_ is declared before server_ and so exists when the server is built on it. The port
// printed is the server's own, since a request for 0 ends up on some other number.
GdbLink::GdbLink(emu::EmulatedBoard &board, std::uint16_t port, bool wait, RunIo &io)
    : target_(board), server_(listen(target_, port, wait)) {
  (void)std::fprintf(stderr, "bench-board: gdb server on 127.0.0.1:%u (target remote :%u)%s\n",
                     static_cast<unsigned>(server_.port()), static_cast<unsigned>(server_.port()),
                     wait ? ", the board halted at its reset entry until gdb continues it" : "");
  target_.on_fault([](const emu::FaultReport &report) {
    // The board stays halted for gdb to look at it.
    (void)std::fprintf(stderr, "bench-board: %sbench-board: the board is halted for gdb (monitor fault)\n",
                       report.text().c_str());
  });
  io.between_slices.emplace_back([this](sim::Board & /*board*/) { server_.poll(); });
  io.wake_fds.emplace_back([this](std::vector<int> &fds) {
    std::vector<pollfd> polled;
    server_.add_poll_fds(polled);
    // The runner's list takes bare descriptors, so the events asked for in each pollfd are
    // dropped.
    std::transform(polled.begin(), polled.end(), std::back_inserter(fds), [](const pollfd &p) { return p.fd; });
  });
  io.held = [this] { return server_.halted(); };
  io.run_slice = [this](sim::Board & /*board*/, sim::Cycles budget) { server_.run(budget); };
  io.ended = [this] { return server_.kill_requested(); };
}

void record_exceptions(emu::EmulatedBoard &board, RunIo &io) {
  io.wave_vectors.push_back({"exception", 7, [&board](const std::function<void(sim::Cycles, std::uint64_t)> &change) {
                               // Gives the signal its value at the start of recording; later
                               // values come only from the observer. Seven bits hold exception
                               // numbers 0 to 127.
                               change(board.now(), static_cast<std::uint64_t>(board.core().registers().exception));
                               board.observe_exceptions([change](int exception, sim::Cycles t) {
                                 change(t, static_cast<std::uint64_t>(exception));
                               });
                             }});
}

}  // namespace runner
