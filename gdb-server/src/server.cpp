/*
 * Carries bytes between one gdb connection and the Session, which holds the protocol and drives
 * the target. poll() accepts, reads, hands the bytes to the session and sends its answers; run()
 * lets the session run the target and sends the stop reply that may come of it. The sockets don't
 * block, so what the kernel won't take yet waits in pending_ for the next flush(). A
 * connection_fd_ of -1 means that no gdb is connected, and closing the connection detaches the
 * session too.
 */
#include "gdb/server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace gdb {
namespace {

// A gdb that stops reading while we talk is dropped past this much.
constexpr std::size_t kMaxPending = 1 << 20;

std::string describe_errno(int error) { return std::strerror(error); }  // NOLINT(concurrency-mt-unsafe): one thread

}  // namespace

Server::Server(DebugTarget &target, std::uint16_t port, bool start_halted) : session_(target, start_halted) {
  const std::string where = "127.0.0.1:" + std::to_string(port);
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) {
    const int error = errno;
    throw ListenError("cannot listen on " + where + ": " + describe_errno(error), error);
  }
  const int on = 1;
  // A restarted run gets its port back at once.
  (void)::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listen_fd_, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0 ||
      ::listen(listen_fd_, 1) != 0) {
    // The error is saved before close(), which may change errno. The socket is closed here because
    // a constructor that throws gets no destructor call.
    const int error = errno;
    ::close(listen_fd_);
    throw ListenError("cannot listen on " + where + ": " + describe_errno(error), error);
  }
  // For port 0 the system has picked the port, so the real one is read back from the socket.
  socklen_t length = sizeof address;
  (void)::getsockname(listen_fd_, reinterpret_cast<sockaddr *>(&address), &length);
  port_ = ntohs(address.sin_port);
}

Server::~Server() {
  if (connection_fd_ >= 0) {
    ::close(connection_fd_);
  }
  ::close(listen_fd_);
}

void Server::poll() {
  accept_connection();
  if (connection_fd_ < 0) {
    return;
  }
  read_connection();
  // Reading may have found the connection gone and closed it.
  if (connection_fd_ < 0) {
    return;
  }
  // flush() runs before closing() is looked at, so the answer to `D` is offered to the socket
  // before it closes.
  if (!flush() || session_.closing()) {
    close_connection();
  }
}

void Server::run(std::uint64_t budget) {
  session_.run(budget);
  if (connection_fd_ >= 0 && !flush()) {
    close_connection();
  }
}

void Server::add_poll_fds(std::vector<pollfd> &fds) const {
  fds.push_back({listen_fd_, POLLIN, 0});
  if (connection_fd_ >= 0) {
    // POLLOUT is asked for while output waits; otherwise a writable socket would wake the loop at
    // once, over and over.
    fds.push_back({connection_fd_, static_cast<short>(pending_.empty() ? POLLIN : POLLIN | POLLOUT), 0});
  }
}

void Server::wait(std::chrono::milliseconds timeout) const {
  std::vector<pollfd> fds;
  add_poll_fds(fds);
  (void)::poll(fds.data(), fds.size(), static_cast<int>(timeout.count()));
}

void Server::accept_connection() {
  // Goes on until nothing waits, so surplus connections are turned away in the same call.
  for (;;) {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      return;  // none waiting
    }
    if (connection_fd_ >= 0) {
      ::close(fd);  // the board has its debugger already
      continue;
    }
    const int on = 1;
    // Packets are small and each waits for its answer: no Nagle delay.
    (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    connection_fd_ = fd;
    pending_.clear();
    session_.attach();
  }
}

void Server::read_connection() {
  std::array<char, 4096> buffer{};
  for (;;) {
    // A result of 0 means that gdb closed its end; it takes the last branch, like a real error.
    const ssize_t n = ::recv(connection_fd_, buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (n > 0) {
      session_.receive(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
      pending_ += session_.take_output();
      if (session_.closing()) {
        return;
      }
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return;
    } else {
      close_connection();  // gdb went away without a word: as a detach
      return;
    }
  }
}

bool Server::flush() {
  pending_ += session_.take_output();
  while (!pending_.empty()) {
    const ssize_t n = ::send(connection_fd_, pending_.data(), pending_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      pending_.erase(0, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // A full socket is no failure until more than 1 MiB has piled up; the rest goes out on a
      // later call.
      return pending_.size() <= kMaxPending;
    } else {
      return false;
    }
  }
  return true;
}

void Server::close_connection() {
  ::close(connection_fd_);
  connection_fd_ = -1;
  // Unsent bytes belong to the old connection and must not reach the next one.
  pending_.clear();
  session_.detach();
}

}  // namespace gdb
