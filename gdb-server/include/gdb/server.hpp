// The GDB remote-protocol server on 127.0.0.1, for the board's run loop.
//
// It owns no thread: the loop calls poll() between slices (it accepts gdb,
// reads and answers its packets, single-steps), and asks halted(): while
// gdb holds the target the loop keeps serving its other links but does not
// advance the board; otherwise it runs the slice through run(), in which a
// breakpoint or a watchpoint stops the target and the stop goes to gdb.
// gdb's interrupt (Ctrl-C) is read at the next poll(), so it halts the
// target within one slice. One gdb at a time; a second connection is closed
// at once.
#ifndef BENCH_GDB_SERVER_HPP
#define BENCH_GDB_SERVER_HPP

#include <poll.h>

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "gdb/session.hpp"
#include "gdb/target.hpp"

namespace gdb {

// The port can't be had: "cannot listen on 127.0.0.1:3333: Address already in use".
// error() is the errno, so a caller can say what to do about it.
class ListenError : public std::runtime_error {
 public:
  ListenError(const std::string &what, int error) : std::runtime_error(what), error_(error) {}
  [[nodiscard]] int error() const { return error_; }

 private:
  int error_;
};

class Server {
 public:
  // Listens at once on 127.0.0.1:`port` (0: any free port). `start_halted`:
  // the target does not run until a gdb has attached and continued it.
  Server(DebugTarget &target, std::uint16_t port, bool start_halted);
  ~Server();
  Server(const Server &) = delete;
  Server &operator=(const Server &) = delete;
  Server(Server &&) = delete;
  Server &operator=(Server &&) = delete;

  [[nodiscard]] std::uint16_t port() const { return port_; }

  // Never blocks. Call between slices, and while halted as often as the
  // loop wakes (wait on poll_fds()).
  void poll();
  // The next slice: at most `budget` cycles of board time; nothing while halted.
  void run(std::uint64_t budget);

  [[nodiscard]] bool halted() const { return session_.halted(); }
  [[nodiscard]] bool attached() const { return session_.attached(); }
  // gdb killed the program (`kill`): the loop ends the run.
  [[nodiscard]] bool kill_requested() const { return session_.kill_requested(); }
  // Why the target last stopped (a fault stop with no gdb attached leaves it
  // halted until one attaches).
  [[nodiscard]] const Stop &last_stop() const { return session_.last_stop(); }

  // The sockets worth waking for: appended to `fds` for poll(2), for a loop
  // that waits on more than the server.
  void add_poll_fds(std::vector<pollfd> &fds) const;
  // Sleeps until gdb connects or sends something, or `timeout` has passed:
  // for a loop that has nothing else to wait on while halted.
  void wait(std::chrono::milliseconds timeout) const;

 private:
  void accept_connection();
  void read_connection();
  bool flush();
  void close_connection();

  Session session_;
  int listen_fd_ = -1;
  int connection_fd_ = -1;
  std::uint16_t port_ = 0;
  std::string pending_;
};

}  // namespace gdb

#endif  // BENCH_GDB_SERVER_HPP
