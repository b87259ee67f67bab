// The real lines: loopback TCP behind the module model, pseudo-terminals and
// serial devices. The board is the fake one; the sockets and terminals are
// real, so every wait here is bounded.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

#include "links/link_error.hpp"
#include "links/serial_link.hpp"
#include "links/tcp_bridge.hpp"
#include "module_fixture.hpp"

namespace bench_test {
namespace {

using sim::Line;

// A client at the other end of the module's server.
class Client {
 public:
  explicit Client(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
  }
  ~Client() { close(); }
  Client(const Client &) = delete;
  Client &operator=(const Client &) = delete;
  Client(Client &&) = delete;
  Client &operator=(Client &&) = delete;

  [[nodiscard]] bool connected() const { return connected_; }
  [[nodiscard]] int fd() const { return fd_; }
  void close() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
    fd_ = -1;
  }
  // Leaves with a reset instead of an orderly end.
  void reset() {
    const linger hard{1, 0};
    (void)::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    close();
  }
  void write(const std::string &text) const { ASSERT_EQ(::send(fd_, text.data(), text.size(), 0), ssize_t(text.size())); }
  // What has arrived, waiting at most `timeout_ms` for the first of it.
  [[nodiscard]] std::string read(int timeout_ms = 2000) const {
    pollfd p{fd_, POLLIN, 0};
    std::string text;
    if (::poll(&p, 1, timeout_ms) == 1) {
      char buffer[4096];
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n > 0) {
        text.assign(buffer, static_cast<std::size_t>(n));
      }
    }
    return text;
  }
  [[nodiscard]] bool closed_by_peer(int timeout_ms = 2000) const {
    pollfd p{fd_, POLLIN, 0};
    char c = 0;
    return ::poll(&p, 1, timeout_ms) == 1 && ::recv(fd_, &c, 1, MSG_DONTWAIT) == 0;
  }

 private:
  int fd_;
  bool connected_ = false;
};

// The payloads of every "+IPD,<link>,<len>:" in `text`, joined.
std::string ipd_payloads(const std::string &text, int link) {
  const std::string head = "+IPD," + std::to_string(link) + ",";
  std::string data;
  for (std::size_t at = text.find(head); at != std::string::npos; at = text.find(head, at)) {
    const std::size_t colon = text.find(':', at);
    if (colon == std::string::npos || colon == at + head.size()) {
      break;  // the rest of the header is still on the line
    }
    const std::size_t length = std::stoul(text.substr(at + head.size(), colon - at - head.size()));
    data += text.substr(colon + 1, length);
    at = colon + 1 + length;
  }
  return data;
}

class TcpBridgeTest : public ModuleTest {
 protected:
  TcpBridgeTest() : bridge(module, 0) {}

  // The runner's loop: a slice of board time, then the network.
  void slices(int count, sim::Cycles each = sim::milliseconds(1)) {
    for (int i = 0; i < count; ++i) {
      board.run_for(each);
      bridge.poll();
    }
  }
  // Slices until `done` or a bounded number of them.
  bool slices_until(const std::function<bool()> &done, int limit = 20000,
                    sim::Cycles each = sim::milliseconds(1)) {
    for (int i = 0; i < limit && !done(); ++i) {
      slices(1, each);
    }
    return done();
  }

  links::TcpBridge bridge;
};

TEST_F(TcpBridgeTest, ListensOnLoopbackAtAFreePortWhenAskedForZero) {
  set_up_server();
  ASSERT_TRUE(module.server_running());
  ASSERT_NE(bridge.bound_port(), 0);
  EXPECT_EQ(bridge.take_new_listen(), bridge.bound_port());
  EXPECT_EQ(bridge.take_new_listen(), std::nullopt);
  EXPECT_EQ(bridge.error(), "");
}

TEST_F(TcpBridgeTest, CarriesTheFirmwaresDataToTheClientAndTheClientsToTheBoard) {
  set_up_server();
  Client client(bridge.bound_port());
  ASSERT_TRUE(client.connected());
  ASSERT_TRUE(slices_until([&] { return module.link_connected(0); }));
  say("AT+CIPSEND=0,4\r\n");
  say("2048");
  bridge.poll();
  EXPECT_EQ(client.read(), "2048");

  client.write("hi\r\n");
  ASSERT_TRUE(slices_until([&] { return board.received().find("+IPD,0,4:hi\r\n") != std::string::npos; }));
  EXPECT_NE(board.received().find("0,CONNECT\r\n"), std::string::npos);
}

TEST_F(TcpBridgeTest, StopsListeningWhenTheServerStops) {
  set_up_server();
  const std::uint16_t port = bridge.bound_port();
  say("AT+CIPSERVER=0\r\n");
  EXPECT_EQ(bridge.bound_port(), 0);
  Client late(port);
  EXPECT_FALSE(late.connected());
}

TEST_F(TcpBridgeTest, ReportsAPortInUse) {
  const int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(holder, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(::getsockname(holder, reinterpret_cast<sockaddr *>(&address), &length), 0);
  const std::uint16_t taken = ntohs(address.sin_port);

  links::TcpBridge remapped(module, taken);
  boot();
  say_all({"AT+CIPMUX=1\r\n"});
  EXPECT_EQ(say("AT+CIPSERVER=1,4000\r\n"), "AT+CIPSERVER=1,4000\r\n\r\nERROR\r\n");
  EXPECT_EQ(remapped.error(), "cannot listen on 127.0.0.1:" + std::to_string(taken) +
                                 ": Address already in use (another program has it: --tcp-port 0 takes a free port, "
                                 "or --tcp-port N another)");
  EXPECT_EQ(remapped.take_new_listen(), std::nullopt);
  ::close(holder);
}

TEST_F(TcpBridgeTest, FailsTheSendOfAClientThatLeftMidway) {
  set_up_server();
  Client client(bridge.bound_port());
  ASSERT_TRUE(slices_until([&] { return module.link_connected(0); }));
  say("AT+CIPSEND=0,4\r\n");
  say("20");
  client.reset();
  slices(5);
  EXPECT_FALSE(module.link_connected(0));
  EXPECT_NE(board.received().find("0,CLOSED\r\n"), std::string::npos);
  EXPECT_EQ(say("48"), "\r\nRecv 4 bytes\r\n\r\nSEND FAIL\r\n");
  // The module goes on: the next client gets link 0.
  Client next(bridge.bound_port());
  ASSERT_TRUE(slices_until([&] { return module.link_connected(0); }));
}

TEST_F(TcpBridgeTest, SurvivesAClientThatResetsWhileDataGoesOut) {
  set_up_server();
  Client client(bridge.bound_port());
  ASSERT_TRUE(slices_until([&] { return module.link_connected(0); }));
  client.reset();
  // The firmware doesn't know yet: two sends land on the dead socket.
  for (int i = 0; i < 2; ++i) {
    say("AT+CIPSEND=0,4\r\n");
    say("2048");
  }
  slices(5);
  EXPECT_FALSE(module.link_connected(0));
  EXPECT_FALSE(bridge.client_connected(0));
  EXPECT_EQ(say("AT\r\n"), "AT\r\n\r\nOK\r\n");
}

TEST_F(TcpBridgeTest, TurnsASixthClientAway) {
  set_up_server();
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < 6; ++i) {
    clients.push_back(std::make_unique<Client>(bridge.bound_port()));
    slices(2);
  }
  for (int link = 0; link < 5; ++link) {
    EXPECT_TRUE(module.link_connected(link)) << link;
  }
  // Reset: the module takes no sixth connection.
  pollfd p{clients[5]->fd(), POLLIN, 0};
  char c = 0;
  ASSERT_EQ(::poll(&p, 1, 2000), 1);
  EXPECT_EQ(::recv(clients[5]->fd(), &c, 1, MSG_DONTWAIT), -1);
  EXPECT_EQ(errno, ECONNRESET);
}

TEST_F(TcpBridgeTest, PassesAFloodOnWholeAndInOrder) {
  set_up_server();
  Client client(bridge.bound_port());
  ASSERT_TRUE(slices_until([&] { return module.link_connected(0); }));
  ASSERT_EQ(::fcntl(client.fd(), F_SETFL, O_NONBLOCK), 0);
  std::string flood;
  for (int i = 0; flood.size() < 30'000; ++i) {
    flood += std::to_string(i) + ",";
  }
  std::size_t written = 0;
  ASSERT_TRUE(slices_until(
      [&] {
        if (written < flood.size()) {
          const ssize_t n = ::send(client.fd(), flood.data() + written, flood.size() - written, MSG_NOSIGNAL);
          written += n > 0 ? static_cast<std::size_t>(n) : 0;
        }
        return ipd_payloads(board.received(), 0).size() >= flood.size();
      },
      1000, sim::milliseconds(10)));
  board.run_for(sim::milliseconds(100));
  EXPECT_EQ(ipd_payloads(board.received(), 0), flood);
}

// Link 0's client floods; the model is behind on that link only. The other
// links' clients come, go (one with a reset) and come again meanwhile, and
// each of these is seen at once.
TEST_F(TcpBridgeTest, AFloodOnOneLinkHoldsUpNoOtherLink) {
  set_up_server();
  const std::uint16_t port = bridge.bound_port();
  Client flood(port);
  ASSERT_TRUE(slices_until([&] { return module.link_connected(0); }));
  ASSERT_EQ(::fcntl(flood.fd(), F_SETFL, O_NONBLOCK), 0);
  const std::string chunk(1 << 16, 'f');
  std::size_t queued = 0;
  for (ssize_t n = 1; n > 0 && queued < (1U << 20U); queued += n > 0 ? static_cast<std::size_t>(n) : 0) {
    n = ::send(flood.fd(), chunk.data(), chunk.size(), MSG_NOSIGNAL);
  }
  ASSERT_GT(queued, 100'000U);
  slices(20);
  ASSERT_EQ(module.client_data_room(0), 0U) << "link 0 is behind";

  std::vector<std::unique_ptr<Client>> others;
  others.reserve(4);
  for (int i = 0; i < 4; ++i) {
    others.push_back(std::make_unique<Client>(port));
  }
  const auto others_linked = [&] {
    return module.link_connected(1) && module.link_connected(2) && module.link_connected(3) && module.link_connected(4);
  };
  ASSERT_TRUE(slices_until(others_linked, 5));
  others[0]->reset();
  for (int i = 1; i < 4; ++i) {
    others[static_cast<std::size_t>(i)]->close();
  }
  ASSERT_TRUE(slices_until([&] { return !module.link_connected(1) && !module.link_connected(2) &&
                                        !module.link_connected(3) && !module.link_connected(4); },
                           5));
  Client late(port);
  ASSERT_TRUE(slices_until([&] { return module.link_connected(1); }, 5));
  // The notices wait behind link 0's data on the line, about 0.2 s of it.
  ASSERT_TRUE(slices_until(
      [&] {
        const std::string got = board.received();
        for (const char *notice : {"1,CLOSED\r\n", "2,CLOSED\r\n", "3,CLOSED\r\n", "4,CLOSED\r\n"}) {
          if (got.find(notice) == std::string::npos) {
            return false;
          }
        }
        const std::size_t first = got.find("1,CONNECT\r\n");
        return first != std::string::npos && got.find("1,CONNECT\r\n", first + 1) != std::string::npos;
      },
      500));
  EXPECT_TRUE(module.link_connected(0));
}

// The kernel completes a burst of handshakes without waiting for the bridge;
// the bridge then links five and turns the rest away with a reset.
TEST_F(TcpBridgeTest, TakesABurstOfConnectsAndResetsThoseOverFive) {
  set_up_server();
  constexpr int kClients = 20;
  std::vector<int> fds;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(bridge.bound_port());
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (int i = 0; i < kClients; ++i) {
    fds.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    const int rc = ::connect(fds.back(), reinterpret_cast<const sockaddr *>(&address), sizeof address);
    ASSERT_TRUE(rc == 0 || errno == EINPROGRESS);
  }
  for (std::size_t i = 0; i < fds.size(); ++i) {
    // Well under the one second after which a dropped handshake is retried.
    pollfd p{fds[i], POLLOUT, 0};
    ASSERT_EQ(::poll(&p, 1, 200), 1) << "client " << i << " still waits";
  }
  slices(2);
  int refused = 0;
  for (const int fd : fds) {
    pollfd p{fd, POLLIN, 0};
    char c = 0;
    if (::poll(&p, 1, 0) == 1 && ::recv(fd, &c, 1, MSG_DONTWAIT) < 0 && errno == ECONNRESET) {
      ++refused;
    }
    ::close(fd);
  }
  for (int link = 0; link < sim::EspModule::kLinks; ++link) {
    EXPECT_TRUE(module.link_connected(link)) << link;
  }
  EXPECT_EQ(refused, kClients - sim::EspModule::kLinks);
}

TEST(SerialLinkErrors, NameTheDeviceAndTheCause) {
  struct Row {
    std::string path;
    std::string message;
  };
  const Row rows[] = {
      {"/nonexistent/ttyUSB9", "cannot open /nonexistent/ttyUSB9: No such file or directory"},
      {"/dev/null", "/dev/null is not a serial device: Inappropriate ioctl for device"},
  };
  for (const Row &row : rows) {
    FakeBoard board;
    try {
      (void)links::SerialLink::open_tty(board, Line::module, row.path);
      ADD_FAILURE() << row.path << " opened";
    } catch (const links::LinkError &error) {
      EXPECT_EQ(std::string(error.what()), row.message);
    }
    EXPECT_EQ(board.device(Line::module), nullptr);
  }
}

void expect_raw_115200(int fd) {
  termios settings{};
  ASSERT_EQ(::tcgetattr(fd, &settings), 0);
  EXPECT_EQ(::cfgetispeed(&settings), B115200);
  EXPECT_EQ(::cfgetospeed(&settings), B115200);
  EXPECT_EQ(settings.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(settings.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0U);
  EXPECT_EQ(settings.c_lflag & (ICANON | ECHO | ISIG), 0U);
  EXPECT_EQ(settings.c_iflag & (IXON | ICRNL), 0U);
  EXPECT_EQ(settings.c_oflag & OPOST, 0U);
}

TEST(SerialLinkTty, SetsARealTerminalTo115200RawWithoutFlowControl) {
  // A pseudo-terminal's slave is a terminal like any serial port.
  FakeBoard board;
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  char name[128] = {};
  ASSERT_EQ(::ptsname_r(master, name, sizeof name), 0);
  const std::string slave = name;
  auto link = links::SerialLink::open_tty(board, Line::module, slave);
  EXPECT_EQ(board.device(Line::module), link.get());
  expect_raw_115200(link->fd());
  link.reset();
  EXPECT_EQ(board.device(Line::module), nullptr);
  ::close(master);
}

TEST(SerialLinkPty, KeepsOnlyTheRecentOutputForALateTerminalProgram) {
  FakeBoard board;
  auto link = links::SerialLink::open_pty(board, Line::console);
  std::string sent;
  for (int i = 0; sent.size() < 10'000; ++i) {
    sent += std::to_string(i) + " ";
  }
  board.transmit(Line::console, sent);
  board.run_for(board.transmitter_free_at(Line::console));
  link->poll();

  // The program comes late, then the board sends on.
  const int program = ::open(link->name().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(program, 0);
  board.transmit(Line::console, "live");
  board.run_for(sim::milliseconds(1));
  std::string seen;
  char buffer[4096];
  for (pollfd p{program, POLLIN, 0}; !seen.ends_with("live") && ::poll(&p, 1, 2000) == 1;) {
    const ssize_t n = ::read(program, buffer, sizeof buffer);
    seen.append(buffer, static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
  }
  ASSERT_TRUE(seen.ends_with("live")) << seen.size();
  // It finds the latest output, not all of it. The kernel moves bytes from
  // the master to the slave's queue on a work queue of its own, so the count
  // the link goes by lags by what is in flight; without the limit the
  // program would find 4 KiB and more.
  const std::string stale = seen.substr(0, seen.size() - 4);
  EXPECT_GT(stale.size(), 0U);
  EXPECT_LE(stale.size(), 3 * links::SerialLink::kUnreadLimit);
  EXPECT_EQ(sent.substr(sent.size() - stale.size()), stale);
  ::close(program);
}

TEST(SerialLinkPty, HoldsAFloodBackToWhatTheLineCarriesAndPassesItInOrder) {
  FakeBoard board;
  auto link = links::SerialLink::open_pty(board, Line::console);
  const int writer = ::open(link->name().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  // Far more than the line carries in the first board second (~11,500).
  std::string flood;
  for (int i = 0; flood.size() < 40'000; ++i) {
    flood += std::to_string(i) + ",";
  }
  // The most that may wait on the board's line: the read-ahead and one read.
  const std::size_t bound =
      links::SerialLink::kReadAhead / links::SerialLink::kCharacter + links::SerialLink::kChunk + 1;
  std::size_t written = 0;
  std::size_t most_queued = 0;
  for (int i = 0; i < 4000 && board.received_count(Line::console) < flood.size(); ++i) {
    if (written < flood.size()) {
      const ssize_t n = ::write(writer, flood.data() + written, flood.size() - written);
      written += n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    pollfd p{link->fd(), POLLIN, 0};
    (void)::poll(&p, 1, 1);
    link->poll();
    // Handed to the board but not yet arrived: waiting on the line.
    most_queued = std::max(most_queued, board.arrivals().size() - board.received_count(Line::console));
    board.run_for(sim::milliseconds(5));
  }
  EXPECT_EQ(board.received(Line::console), flood);
  EXPECT_GT(most_queued, 0U);
  EXPECT_LE(most_queued, bound);
  ::close(writer);
}

// The other end of the pseudo-terminal, in a process of its own, as a
// terminal program would be: checks the line settings, types "ping", waits
// for "pong". Its exit status says how it went.
[[noreturn]] void terminal_program(const std::string &name) {
  const int fd = ::open(name.c_str(), O_RDWR | O_NOCTTY);
  if (fd < 0) {
    ::_exit(10);
  }
  termios settings{};
  if (::tcgetattr(fd, &settings) != 0 || ::cfgetospeed(&settings) != B115200 ||
      (settings.c_lflag & (ICANON | ECHO)) != 0) {
    ::_exit(11);
  }
  if (::write(fd, "ping", 4) != 4) {
    ::_exit(12);
  }
  char got[4] = {};
  std::size_t have = 0;
  while (have < sizeof got) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 3000) != 1) {
      ::_exit(13);
    }
    const ssize_t n = ::read(fd, got + have, sizeof got - have);
    if (n <= 0) {
      ::_exit(14);
    }
    have += static_cast<std::size_t>(n);
  }
  ::_exit(std::memcmp(got, "pong", 4) == 0 ? 0 : 15);
}

TEST(SerialLinkPty, TalksToATerminalProgramOnTheOtherSide) {
  FakeBoard board;
  auto link = links::SerialLink::open_pty(board, Line::console);
  ASSERT_EQ(link->name().rfind("/dev/pts/", 0), 0U) << link->name();
  const int slave = ::open(link->name().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  expect_raw_115200(slave);
  ::close(slave);

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    terminal_program(link->name());
  }
  // What the program types reaches the board's console line.
  for (int i = 0; i < 3000 && board.received(Line::console).size() < 4; ++i) {
    link->poll();
    board.run_for(sim::milliseconds(1));
    pollfd p{link->fd(), POLLIN, 0};
    (void)::poll(&p, 1, 1);
  }
  EXPECT_EQ(board.received(Line::console), "ping");
  // What the board sends reaches the program.
  board.transmit(Line::console, "pong");
  board.run_for(sim::milliseconds(5));
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace bench_test
