#include "links/tcp_bridge.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace links {
namespace {

std::string describe_errno(int error) { return std::strerror(error); }  // NOLINT(concurrency-mt-unsafe): one thread

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

}  // namespace

TcpBridge::TcpBridge(sim::EspModule &module, std::optional<std::uint16_t> port_override)
    : module_(module), port_override_(port_override) {
  module_.set_network(this);
}

TcpBridge::~TcpBridge() {
  module_.set_network(nullptr);
  for (Client &client : clients_) {
    if (client.fd >= 0) {
      ::close(client.fd);
    }
  }
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
  }
}

bool TcpBridge::listen(std::uint16_t port) {
  stop();
  const std::uint16_t wanted = port_override_.value_or(port);
  const std::string where = "127.0.0.1:" + std::to_string(wanted);
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error_ = "cannot listen on " + where + ": " + describe_errno(errno);
    return false;
  }
  const int on = 1;
  // A restarted runner gets its port back at once, without waiting out the
  // last run's connections.
  (void)::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address = loopback(wanted);
  if (::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0 ||
      ::listen(fd, SOMAXCONN) != 0) {
    const int failure = errno;
    error_ = "cannot listen on " + where + ": " + describe_errno(failure);
    if (failure == EADDRINUSE) {
      // Most often another run of the board holds the port.
      error_ += " (another program has it: --tcp-port 0 takes a free port, or --tcp-port N another)";
    }
    ::close(fd);
    return false;
  }
  socklen_t length = sizeof address;
  (void)::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
  listen_fd_ = fd;
  bound_port_ = ntohs(address.sin_port);
  new_listen_ = true;
  error_.clear();
  return true;
}

void TcpBridge::stop() {
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
  }
  listen_fd_ = -1;
  bound_port_ = 0;
}

std::optional<std::uint16_t> TcpBridge::take_new_listen() {
  if (!new_listen_) {
    return std::nullopt;
  }
  new_listen_ = false;
  return bound_port_;
}

bool TcpBridge::client_connected(int link) const {
  return link >= 0 && link < sim::EspModule::kLinks && clients_.at(static_cast<std::size_t>(link)).fd >= 0;
}

void TcpBridge::send(int link, std::span<const std::uint8_t> data) {
  if (!client_connected(link)) {
    return;
  }
  Client &client = clients_.at(static_cast<std::size_t>(link));
  client.pending.append(data.begin(), data.end());
  if (client.pending.size() > kMaxPending) {
    client.pending.erase(0, client.pending.size() - kMaxPending);
  }
  // The model is in the middle of its work here: a peer that has gone is
  // only noted, and told to the model at the next poll.
  if (!flush(client)) {
    client.gone = true;
  }
}

void TcpBridge::close(int link) {
  if (!client_connected(link)) {
    return;
  }
  Client &client = clients_.at(static_cast<std::size_t>(link));
  (void)flush(client);
  ::close(client.fd);
  client = Client{};
}

void TcpBridge::drop(int link) {
  close(link);
  module_.on_client_closed(link);
}

bool TcpBridge::flush(Client &client) {
  while (!client.pending.empty()) {
    const ssize_t n = ::send(client.fd, client.pending.data(), client.pending.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      client.pending.erase(0, static_cast<std::size_t>(n));
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return true;
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      client.pending.clear();
      return false;
    }
  }
  return true;
}

void TcpBridge::accept_clients() {
  while (listen_fd_ >= 0) {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      return;  // none waiting (or one that left before we got to it)
    }
    const int link = module_.on_client_connected();
    if (link < 0) {
      // All links taken: the module aborts the connection, which the client
      // sees as a reset [unverified], and says nothing on the line. The
      // kernel has completed the handshake by now, so a reset is as close
      // to a refusal as a server gets.
      const linger abort{1, 0};
      (void)::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
      ::close(fd);
      continue;
    }
    const int on = 1;
    // A reading is a few bytes: out at once, not after Nagle's wait.
    (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    clients_.at(static_cast<std::size_t>(link)) = Client{fd, {}, false};
  }
}

void TcpBridge::read_client(int link) {
  Client &client = clients_.at(static_cast<std::size_t>(link));
  std::vector<std::uint8_t> buffer;
  while (true) {
    const std::size_t room = module_.client_data_room(link);
    if (room == 0) {
      return;  // the rest waits in the socket, the other links go on
    }
    buffer.resize(std::min<std::size_t>(room, 4096));
    const ssize_t n = ::recv(client.fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (n > 0) {
      module_.on_client_data(link, std::span(buffer.data(), static_cast<std::size_t>(n)));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return;
    } else {
      drop(link);  // orderly end or reset
      return;
    }
  }
}

void TcpBridge::wake_fds(std::vector<int> &fds) const {
  if (listen_fd_ >= 0) {
    fds.push_back(listen_fd_);
  }
  for (int link = 0; link < sim::EspModule::kLinks; ++link) {
    const Client &client = clients_.at(static_cast<std::size_t>(link));
    // A link that can't take data would wake the wait at once, for nothing.
    if (client.fd >= 0 && module_.client_data_room(link) > 0) {
      fds.push_back(client.fd);
    }
  }
}

void TcpBridge::poll() {
  accept_clients();
  for (int link = 0; link < sim::EspModule::kLinks; ++link) {
    Client &client = clients_.at(static_cast<std::size_t>(link));
    if (client.fd < 0) {
      continue;
    }
    if (client.gone || !flush(client)) {
      drop(link);
      continue;
    }
    read_client(link);
  }
}

}  // namespace links
