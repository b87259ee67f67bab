#include "links/serial_link.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <span>
#include <utility>

#include "links/link_error.hpp"

namespace links {
namespace {

std::string describe_errno(int error) { return std::strerror(error); }  // NOLINT(concurrency-mt-unsafe): one thread

[[noreturn]] void fail(const std::string &what) { throw LinkError(what + ": " + describe_errno(errno)); }

void set_nonblocking(int fd, const std::string &what) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0 || ::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) {
    fail(what);
  }
}

}  // namespace

void set_raw_115200(int fd, const std::string &what) {
  termios settings{};
  if (::tcgetattr(fd, &settings) != 0) {
    throw LinkError(what + " is not a serial device: " + describe_errno(errno));
  }
  ::cfmakeraw(&settings);
  settings.c_cflag &= ~static_cast<tcflag_t>(PARENB | CSTOPB | CSIZE | CRTSCTS);
  settings.c_cflag |= CS8 | CLOCAL | CREAD;
  settings.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  settings.c_cc[VMIN] = 0;
  settings.c_cc[VTIME] = 0;
  if (::cfsetispeed(&settings, B115200) != 0 || ::cfsetospeed(&settings, B115200) != 0 ||
      ::tcsetattr(fd, TCSANOW, &settings) != 0) {
    fail("cannot set " + what + " to 115200 8N1 raw");
  }
}

std::unique_ptr<SerialLink> SerialLink::open_pty(sim::Board &board, sim::Line line) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0) {
    fail("cannot open a pseudo-terminal");
  }
  std::array<char, 128> slave_name{};
  if (::grantpt(master) != 0 || ::unlockpt(master) != 0 || ::ptsname_r(master, slave_name.data(), slave_name.size()) != 0) {
    const int error = errno;
    ::close(master);
    errno = error;
    fail("cannot set up a pseudo-terminal");
  }
  // The board keeps the slave side open itself: the settings stay while no
  // terminal program has it open, and the master never reads a hang-up.
  const int slave = ::open(slave_name.data(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (slave < 0) {
    const int error = errno;
    ::close(master);
    errno = error;
    fail(std::string("cannot open ") + slave_name.data());
  }
  try {
    // For the terminal program's sake: what a USB-serial adapter would offer.
    set_raw_115200(slave, slave_name.data());
    set_nonblocking(master, "pseudo-terminal");
  } catch (...) {
    ::close(slave);
    ::close(master);
    throw;
  }
  return std::make_unique<SerialLink>(board, line, master, slave_name.data(), slave);
}

std::unique_ptr<SerialLink> SerialLink::open_tty(sim::Board &board, sim::Line line, const std::string &path) {
  const int device = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (device < 0) {
    fail("cannot open " + path);
  }
  try {
    set_raw_115200(device, path);
  } catch (...) {
    ::close(device);
    throw;
  }
  // What an adapter gathered before we came is not this run's.
  (void)::tcflush(device, TCIOFLUSH);
  return std::make_unique<SerialLink>(board, line, device, path);
}

SerialLink::SerialLink(sim::Board &board, sim::Line line, int fd, std::string name, int keep_fd)
    : board_(board), line_(line), fd_(fd), keep_fd_(keep_fd), name_(std::move(name)) {
  board_.attach(line_, this);
}

SerialLink::~SerialLink() {
  board_.attach(line_, nullptr);
  ::close(fd_);
  if (keep_fd_ >= 0) {
    ::close(keep_fd_);
  }
}

void SerialLink::on_byte_from_board(std::uint8_t byte, sim::Cycles) {
  pending_ += static_cast<char>(byte);
  if (pending_.size() > kMaxPending) {
    pending_.erase(0, pending_.size() - kMaxPending);
  }
  flush();
}

void SerialLink::flush() {
  // On a pseudo-terminal the board's own slave descriptor keeps the line
  // open, so what nobody reads would pile up there and greet the next
  // terminal program as a flood of old output. A terminal program reads
  // as the bytes come; beyond kUnreadLimit nobody does, and they are lost,
  // as on a serial line with nothing at its end.
  int unread = 0;
  if (keep_fd_ >= 0 && ::ioctl(keep_fd_, FIONREAD, &unread) == 0 && unread >= static_cast<int>(kUnreadLimit)) {
    (void)::tcflush(keep_fd_, TCIFLUSH);
  }
  while (!pending_.empty()) {
    const ssize_t n = ::write(fd_, pending_.data(), pending_.size());
    if (n > 0) {
      pending_.erase(0, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      // EAGAIN: nobody reads yet; keep it for later. Anything else: the
      // device is gone; the bytes too.
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
        pending_.clear();
      }
      return;
    }
  }
}

void SerialLink::poll() {
  flush();
  // Read only what the line can carry soon: the rest waits in the kernel,
  // whose full buffer holds the writer back, instead of piling up here.
  const sim::Cycles now = board_.now();
  std::array<std::uint8_t, kChunk> buffer{};
  while (line_free_at_ <= now + kReadAhead) {
    const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
    if (n > 0) {
      const auto count = static_cast<std::size_t>(n);
      board_.send_to_board(line_, std::span(buffer.data(), count), now);
      line_free_at_ = std::max(line_free_at_, now) + count * kCharacter;
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return;  // nothing more now (EAGAIN, or no data on a raw tty)
    }
  }
}

}  // namespace links
