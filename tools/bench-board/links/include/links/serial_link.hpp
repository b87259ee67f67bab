// One of the board's lines on a real character device: a pseudo-terminal
// for picocom, minicom or screen, or a serial port (a USB-serial adapter, a
// real Wi-Fi module), at 115200 8N1, raw, no flow control.
//
// Bytes the board sends on the line are written to the device (kept while
// the device is not read, up to kMaxPending, then the oldest go, as on a
// line nobody listens to; on a pseudo-terminal nobody has opened, only the
// last kUnreadLimit or so wait for the terminal program); poll(), between
// run slices, hands what the device sent to the board at board.now(), at
// most kReadAhead of line time ahead of it, so a writer that floods the line
// is held back by the device's buffer, as a real line would hold it.
#ifndef BENCH_LINKS_SERIAL_LINK_HPP
#define BENCH_LINKS_SERIAL_LINK_HPP

#include <cstdint>
#include <memory>
#include <string>

#include "sim/board.hpp"

namespace links {

class SerialLink final : public sim::LineDevice {
 public:
  static constexpr std::size_t kMaxPending = std::size_t{64} * 1024;
  // Output left unread on a pseudo-terminal beyond this is dropped.
  static constexpr std::size_t kUnreadLimit = 1024;
  // The board receives at 115200 8N1.
  static constexpr sim::Cycles kCharacter = sim::character_time(115200);
  // How far ahead of the board's time poll() fills the line: the runner's
  // longest slice, so the line stays busy from one poll to the next.
  static constexpr sim::Cycles kReadAhead = sim::milliseconds(250);
  // One read's worth; what poll() queues beyond kReadAhead stays below it.
  static constexpr std::size_t kChunk = 256;

  // A new pseudo-terminal; name() is its slave side (/dev/pts/N).
  static std::unique_ptr<SerialLink> open_pty(sim::Board &board, sim::Line line);
  // A serial device at `path`. Throws LinkError when it can't be opened or
  // is no terminal.
  static std::unique_ptr<SerialLink> open_tty(sim::Board &board, sim::Line line, const std::string &path);

  // Takes `fd` (non-blocking) and `keep_fd` (closed with it) and wires
  // itself to `line`.
  SerialLink(sim::Board &board, sim::Line line, int fd, std::string name, int keep_fd = -1);
  ~SerialLink() override;
  SerialLink(const SerialLink &) = delete;
  SerialLink &operator=(const SerialLink &) = delete;
  SerialLink(SerialLink &&) = delete;
  SerialLink &operator=(SerialLink &&) = delete;

  [[nodiscard]] const std::string &name() const { return name_; }
  [[nodiscard]] int fd() const { return fd_; }

  void on_byte_from_board(std::uint8_t byte, sim::Cycles t) override;
  // Call outside Board::run_for, between slices.
  void poll();

 private:
  void flush();

  sim::Board &board_;
  sim::Line line_;
  int fd_;
  int keep_fd_;
  std::string name_;
  std::string pending_;
  // When the last byte handed to the board will have arrived.
  sim::Cycles line_free_at_ = 0;
};

// The line settings both kinds get: raw, 8N1, 115200, no flow control,
// reads that never wait. Throws LinkError naming `what` on failure.
void set_raw_115200(int fd, const std::string &what);

}  // namespace links

#endif  // BENCH_LINKS_SERIAL_LINK_HPP
