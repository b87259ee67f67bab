// The firmware's standard output on the host board: a stdio stream that
// hands each byte to the firmware's `_write` (one blocking transmit on the
// console port each), never to the host's own stdout. It is stdout only
// while firmware code runs; outside callbacks get the real one back.
#ifndef BENCH_PLATFORM_HOST_FIRMWARE_STDOUT_HPP
#define BENCH_PLATFORM_HOST_FIRMWARE_STDOUT_HPP

#include <sys/types.h>

#include <cstddef>
#include <cstdio>
#include <functional>

namespace host {

class FirmwareStdout {
 public:
  // `cut_short` is asked before each byte; true drops the rest of the write
  // (the board is going away, or the firmware has faulted).
  explicit FirmwareStdout(std::function<bool()> cut_short);
  FirmwareStdout(const FirmwareStdout &) = delete;
  FirmwareStdout &operator=(const FirmwareStdout &) = delete;
  FirmwareStdout(FirmwareStdout &&) = delete;
  FirmwareStdout &operator=(FirmwareStdout &&) = delete;
  // Closes the stream (what it still buffers is dropped), the real stdout
  // back in place.
  ~FirmwareStdout();

  // The firmware's stream as stdout (when it could be opened), or the real.
  void install() {
    if (stream_ != nullptr) {
      stdout = stream_;
    }
  }
  void install_real() { stdout = real_; }
  [[nodiscard]] bool installed() const { return stream_ != nullptr && stdout == stream_; }
  // Inside one of the firmware's writes: the C library's frames are below,
  // so nothing may unwind.
  [[nodiscard]] bool writing() const { return depth_ != 0; }

 private:
  struct WriteScope;
  static ssize_t write(void *cookie, const char *buffer, std::size_t size);

  std::function<bool()> cut_short_;
  FILE *real_;
  FILE *stream_ = nullptr;
  int depth_ = 0;
  bool closing_ = false;
};

}  // namespace host

#endif  // BENCH_PLATFORM_HOST_FIRMWARE_STDOUT_HPP
