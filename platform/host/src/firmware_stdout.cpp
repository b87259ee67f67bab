/*
 * Puts a custom stdio stream in front of the firmware's output hook. The constructor remembers the
 * current stdout and opens the stream; when the C library flushes, it calls write(), which asks
 * cut_short_ before passing on each byte. A depth count held during write() tells other code that
 * C library frames are on the stack.
 */
#include "firmware_stdout.hpp"

#include <cstdint>
#include <utility>

// The firmware's output hook. A weak reference: the platform also links
// without the application, for its own tests.
extern "C" int _write(int file, uint8_t *ptr, uint16_t len) __attribute__((weak));

namespace host {

// A count rather than a flag, so a nested write leaves writing() true until the outermost one
// returns.
struct FirmwareStdout::WriteScope {
  explicit WriteScope(FirmwareStdout &s) : out(s) { ++out.depth_; }
  ~WriteScope() { --out.depth_; }
  WriteScope(const WriteScope &) = delete;
  WriteScope &operator=(const WriteScope &) = delete;
  WriteScope(WriteScope &&) = delete;
  WriteScope &operator=(WriteScope &&) = delete;
  FirmwareStdout &out;
};

FirmwareStdout::FirmwareStdout(std::function<bool()> cut_short) : cut_short_(std::move(cut_short)), real_(stdout) {
  const cookie_io_functions_t functions{nullptr, &FirmwareStdout::write, nullptr, nullptr};
  stream_ = fopencookie(this, "w", functions);
}

FirmwareStdout::~FirmwareStdout() {
  if (stream_ != nullptr) {
    // Set before fclose, which flushes through write(): the remaining bytes are then dropped
    // instead of reaching the hook.
    closing_ = true;
    if (stdout == stream_) {
      stdout = real_;
    }
    (void)fclose(stream_);
    stream_ = nullptr;
  }
}

ssize_t FirmwareStdout::write(void *cookie, const char *buffer, std::size_t size) {
  auto *const self = static_cast<FirmwareStdout *>(cookie);
  if (self->closing_ || _write == nullptr) {
    return static_cast<ssize_t>(size);
  }
  const WriteScope scope(*self);
  for (std::size_t i = 0; i < size; ++i) {
    if (self->cut_short_()) {
      break;
    }
    auto byte = static_cast<uint8_t>(buffer[i]);
    (void)_write(1, &byte, 1);
  }
  // The full size even after an early break, since the C library would take a short count for a
  // stream error.
  return static_cast<ssize_t>(size);
}

}  // namespace host
