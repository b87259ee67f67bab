// One gdb connection's side of the remote protocol, on bytes: what gdb sent
// goes in, the answers come out, and the target is stepped or run only when
// the caller asks. No sockets here (the server has them), so the protocol is
// tested on its own.
//
// All-stop mode with a single thread (id 1). While gdb holds the target it
// is halted and the caller must not advance the board; after `c` (or a
// `vCont` continue) the caller runs it in slices with run(), and a
// breakpoint, a watchpoint, the target itself or gdb's interrupt byte ends
// the run with a stop reply.
#ifndef BENCH_GDB_SESSION_HPP
#define BENCH_GDB_SESSION_HPP

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gdb/packet.hpp"
#include "gdb/target.hpp"

namespace gdb {

class Session {
 public:
  // Packets up to this size (hex 0x1000) are taken; a memory read answers up
  // to half of it.
  static constexpr std::size_t kPacketSize = 4096;

  // `start_halted`: the target waits for gdb before it runs at all.
  Session(DebugTarget &target, bool start_halted);

  // A gdb connected: the target halts for it, with the protocol back at its
  // start (acknowledgements on).
  void attach();
  // gdb detached or went away: its breakpoints and watchpoints go and the
  // target runs on.
  void detach();

  // Bytes from gdb; the answers collect in output().
  void receive(std::string_view bytes);
  // Runs the target for at most `budget` cycles unless halted; a stop
  // reports itself to gdb (or, with no gdb attached, waits for one).
  void run(std::uint64_t budget);

  // What is to be sent to gdb; the caller takes it.
  [[nodiscard]] std::string take_output() { return std::exchange(output_, {}); }

  [[nodiscard]] bool halted() const { return halted_; }
  [[nodiscard]] bool attached() const { return attached_; }
  // gdb detached (`D`) or killed (`k`): the caller closes the connection
  // once the output is out.
  [[nodiscard]] bool closing() const { return closing_; }
  // gdb asked to kill the program (`k`): the caller ends the run.
  [[nodiscard]] bool kill_requested() const { return kill_requested_; }
  // The most recent stop, reported or not.
  [[nodiscard]] const Stop &last_stop() const { return last_stop_; }

 private:
  void handle(std::string_view packet);
  void send(std::string_view payload);
  void send_binary_reply(char kind, std::span<const std::uint8_t> data);

  void query(std::string_view packet);
  void read_registers();
  void write_registers(std::string_view hex);
  void read_register(std::string_view args);
  void write_register(std::string_view args);
  void read_memory(std::string_view args);
  void write_memory(std::string_view args, bool binary);
  void point(std::string_view args, bool insert);
  void vcont(std::string_view actions);
  void monitor(std::string_view hex_command);
  void target_description(std::string_view args);

  void resume_at(std::string_view address);
  void step();
  void cont();
  void stopped(const Stop &stop, int signal);
  void remove_all_points();
  [[nodiscard]] std::string stop_reply() const;

  DebugTarget &target_;
  PacketReader reader_;
  std::string output_;
  // Kept until gdb acknowledges it, to send again on `-`.
  std::string unacknowledged_;
  bool no_ack_ = false;
  bool attached_ = false;
  bool halted_;
  bool closing_ = false;
  bool kill_requested_ = false;
  // gdb takes `swbreak`/`hwbreak` stop reasons (qSupported).
  bool stop_reasons_ = false;
  // The last stop was a watchpoint: gdb's next step is its step over the
  // writing instruction, which has run already.
  bool watch_step_pending_ = false;
  Stop last_stop_{};
  int last_signal_ = 5;
  std::set<std::uint32_t> software_breakpoints_;
  std::set<std::uint32_t> hardware_breakpoints_;
  std::set<std::pair<std::uint32_t, std::uint32_t>> watchpoints_;
};

}  // namespace gdb

#endif  // BENCH_GDB_SESSION_HPP
