// The firmware on the simulated board with the module model on its module
// line: set-up, telemetry, clients, and the real lines. One board per
// process, so each case runs in a process of its own (as CTest runs them).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstring>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "host/host_board.hpp"
#include "links/serial_link.hpp"
#include "links/tcp_bridge.hpp"
#include "module_fixture.hpp"
#include "sim/esp_module.hpp"

namespace bench_test {
namespace {

using sim::Cycles;
using sim::Line;

// What the firmware sends the module, and how the module answers each, up to
// the address query.
const std::string kSetUpDialogue =
    "\r\nready\r\n"
    "AT+CWMODE=3\r\n\r\nOK\r\n"
    "AT+CIPMUX=1\r\n\r\nOK\r\n"
    "AT+CWSAP=\"VAVI_RURA\",\"\",5,0\r\n\r\nOK\r\n"
    "AT+CIPSERVER=1,4000\r\n\r\nOK\r\n"
    "AT+CIFSR\r\n"
    "+CIFSR:APIP,\"192.168.4.1\"\r\n+CIFSR:APMAC,\"1a:fe:34:a1:b2:c3\"\r\n"
    "+CIFSR:STAIP,\"0.0.0.0\"\r\n+CIFSR:STAMAC,\"18:fe:34:a1:b2:c3\"\r\n\r\nOK\r\n";

class ModuleOnBoard : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(board.now(), 0U) << "the board is one per process: run each test on its own (ctest does)";
    board.observe_lines([this](const sim::LineByte &b) {
      const char c = static_cast<char>(b.byte);
      if (b.line == Line::console && b.dir == sim::Direction::tx) {
        console += c;
      } else if (b.line == Line::module && b.dir == sim::Direction::rx) {
        from_module += c;
      } else if (b.line == Line::module && b.dir == sim::Direction::tx) {
        to_module += c;
      }
    });
  }

  // Every announced length, in order.
  [[nodiscard]] std::vector<std::size_t> announced() const {
    std::vector<std::size_t> lengths;
    const std::regex request("AT\\+CIPSEND=0,([0-9]+)\r\n");
    for (auto it = std::sregex_iterator(to_module.begin(), to_module.end(), request); it != std::sregex_iterator();
         ++it) {
      lengths.push_back(std::stoul((*it)[1].str()));
    }
    return lengths;
  }
  // Every reading the console reported as sent, with its INDEX.
  [[nodiscard]] std::vector<std::pair<std::string, std::size_t>> reported() const {
    std::vector<std::pair<std::string, std::size_t>> steps;
    const std::regex line("([0-9]+)\r\n INDEX : ([0-9]+)");
    for (auto it = std::sregex_iterator(console.begin(), console.end(), line); it != std::sregex_iterator(); ++it) {
      steps.emplace_back((*it)[1].str(), std::stoul((*it)[2].str()));
    }
    return steps;
  }

  host::HostBoard &board = host::HostBoard::instance();
  std::string console;
  std::string from_module;
  std::string to_module;
};

// The model on the module line, a fake network behind it.
class ModelOnBoard : public ModuleOnBoard {
 protected:
  ModelOnBoard() { module.set_network(&network); }

  sim::EspModule module{board};
  FakeNetwork network;
};

TEST_F(ModelOnBoard, TheModuleAnswersTheWholeSetUp) {
  board.run_for(sim::milliseconds(4500));
  EXPECT_EQ(from_module, kSetUpDialogue);
  EXPECT_EQ(module.wifi_mode(), 3);
  EXPECT_TRUE(module.multiple_links());
  EXPECT_EQ(module.soft_ap().ssid, "VAVI_RURA");
  EXPECT_EQ(module.soft_ap().channel, 5);
  EXPECT_EQ(module.soft_ap().encryption, 0);
  EXPECT_EQ(network.ports, std::vector<std::uint16_t>{4000});
  // The console shows the module's replies as they came.
  EXPECT_NE(console.find("AT+CIPSERVER=1,4000\r\n\r\nOK\r\n"), std::string::npos) << console;
  EXPECT_NE(console.find("+CIFSR:APIP,\"192.168.4.1\"\r\n"), std::string::npos) << console;
}

TEST_F(ModelOnBoard, ReadingsReachLinkZeroWithTheLengthTheyAnnounce) {
  board.run_for(sim::milliseconds(4500));
  ASSERT_EQ(module.on_client_connected(), 0);
  // Readings of every length, one per telemetry step (about 2.5 s apart,
  // the reading taken as the step starts).
  const std::vector<std::string> readings = {"7", "42", "999", "4095"};
  for (const std::string &reading : readings) {
    board.set_analog(sim::constant_count(static_cast<std::uint16_t>(std::stoul(reading))));
    board.run_for(sim::milliseconds(2500));
  }
  std::string sent;
  std::vector<std::size_t> lengths;
  for (const auto &[link, data] : network.sends) {
    EXPECT_EQ(link, 0);
    sent += data;
    lengths.push_back(data.size());
  }
  EXPECT_EQ(sent, "7429994095");
  EXPECT_EQ(announced(), lengths);
  for (std::size_t n : lengths) {
    EXPECT_NE(from_module.find("\r\nRecv " + std::to_string(n) + " bytes\r\n\r\nSEND OK\r\n"), std::string::npos) << n;
  }
  EXPECT_EQ(from_module.find("ERROR"), std::string::npos) << from_module;
  EXPECT_EQ(from_module.find("busy"), std::string::npos) << from_module;
}

TEST_F(ModelOnBoard, AClientThatComesLateStillGetsTheReadings) {
  // Two telemetry steps with nobody connected: each request is refused and
  // its digits are left on the module's command line.
  board.run_for(sim::milliseconds(8000));
  EXPECT_NE(from_module.find("link is not valid\r\n\r\nERROR\r\n"), std::string::npos);
  ASSERT_EQ(module.on_client_connected(), 0);
  // The steps at about 10 s and 12.5 s, their data a second later each.
  board.run_for(sim::milliseconds(6000));
  ASSERT_EQ(network.sends.size(), 2U);
  for (const auto &[link, data] : network.sends) {
    EXPECT_EQ(data, "2048");
  }
}

TEST_F(ModelOnBoard, ClientBytesShowOnTheConsoleAsIpd) {
  board.run_for(sim::milliseconds(4500));
  ASSERT_EQ(module.on_client_connected(), 0);
  const std::string hello = "hello\r\n";
  module.on_client_data(0, std::vector<std::uint8_t>(hello.begin(), hello.end()));
  board.run_for(sim::milliseconds(300));
  EXPECT_NE(console.find("0,CONNECT\r\n\r\n+IPD,0,7:hello\r\n"), std::string::npos) << console;
}

// The runner's loop: a slice of board time, then the real lines.
template <typename Done, typename Between>
bool run_slices_until(host::HostBoard &board, Cycles limit, Done done, Between between) {
  while (board.now() < limit && !done()) {
    board.run_for(sim::milliseconds(10));
    between();
  }
  return done();
}

TEST_F(ModuleOnBoard, ATcpClientReceivesEachReadingAsDecimalText) {
  // A reading that moves, so that the lengths vary.
  board.set_analog([](Cycles t) { return static_cast<std::uint16_t>((t / sim::milliseconds(1)) * 37 % 4096); });
  sim::EspModule module(board);
  links::TcpBridge bridge(module, 0);
  ASSERT_TRUE(run_slices_until(board, sim::seconds(6), [&] { return bridge.bound_port() != 0; }, [&] { bridge.poll(); }));

  const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(bridge.bound_port());
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(client, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
  ASSERT_EQ(::fcntl(client, F_SETFL, O_NONBLOCK), 0);

  std::string stream;
  const auto read_client = [&] {
    bridge.poll();
    char buffer[256];
    for (ssize_t n; (n = ::recv(client, buffer, sizeof buffer, 0)) > 0;) {
      stream.append(buffer, static_cast<std::size_t>(n));
    }
  };
  // Four telemetry steps, then a short wait for all their bytes on loopback.
  run_slices_until(board, sim::seconds(15), [&] { return reported().size() >= 4; }, read_client);
  const auto steps = reported();
  std::string expected;
  std::vector<std::size_t> lengths;
  for (const auto &[digits, index] : steps) {
    EXPECT_EQ(index, digits.size());
    expected += digits;
    lengths.push_back(digits.size());
  }
  for (int i = 0; i < 200 && stream.size() < expected.size(); ++i) {
    pollfd p{client, POLLIN, 0};
    (void)::poll(&p, 1, 5);
    read_client();
  }
  ::close(client);

  ASSERT_GE(steps.size(), 4U) << console;
  EXPECT_EQ(stream.substr(0, expected.size()), expected);
  const auto requests = announced();
  ASSERT_GE(requests.size(), lengths.size());
  EXPECT_EQ(std::vector<std::size_t>(requests.begin(), requests.begin() + static_cast<long>(lengths.size())), lengths);
  EXPECT_NE(console.find("0,CONNECT\r\n"), std::string::npos);
}

TEST_F(ModuleOnBoard, TheFirmwareDrivesAModuleOnASerialDevice) {
  // A pseudo-terminal stands in for the serial adapter; the test is the
  // module at its far end.
  const int module_side = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(module_side, 0);
  ASSERT_EQ(::grantpt(module_side), 0);
  ASSERT_EQ(::unlockpt(module_side), 0);
  char name[128] = {};
  ASSERT_EQ(::ptsname_r(module_side, name, sizeof name), 0);
  auto link = links::SerialLink::open_tty(board, Line::module, name);
  ASSERT_EQ(::fcntl(module_side, F_SETFL, O_NONBLOCK), 0);

  std::string got;
  const auto read_module_side = [&] {
    link->poll();
    char buffer[256];
    for (ssize_t n; (n = ::read(module_side, buffer, sizeof buffer)) > 0;) {
      got.append(buffer, static_cast<std::size_t>(n));
    }
  };
  ASSERT_TRUE(run_slices_until(board, sim::milliseconds(1500), [&] { return got == "AT+CWMODE=3\r\n"; },
                               read_module_side))
      << got;
  const std::string reply = "\r\nOK\r\n";
  ASSERT_EQ(::write(module_side, reply.data(), reply.size()), static_cast<ssize_t>(reply.size()));
  for (int i = 0; i < 200 && console.find(reply) == std::string::npos; ++i) {
    pollfd p{link->fd(), POLLIN, 0};
    (void)::poll(&p, 1, 5);
    read_module_side();
    board.run_for(sim::milliseconds(10));
  }
  EXPECT_EQ(from_module, reply);
  EXPECT_NE(console.find(reply), std::string::npos) << console;
  link.reset();
  ::close(module_side);
}

// A terminal program on the console's pseudo-terminal, in a process of its
// own: types "abc" and waits for the start-up lines and the echo.
[[noreturn]] void console_user(const std::string &name) {
  const int fd = ::open(name.c_str(), O_RDWR | O_NOCTTY);
  if (fd < 0 || ::write(fd, "abc", 3) != 3) {
    ::_exit(10);
  }
  std::string seen;
  while (seen.find("abc") == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 5000) != 1) {
      ::_exit(11);
    }
    char buffer[256];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) {
      ::_exit(12);
    }
    seen.append(buffer, static_cast<std::size_t>(n));
  }
  ::_exit(seen.find("Uart Start \r\nCrc generate cd4b \r\n") == 0 ? 0 : 13);
}

TEST_F(ModuleOnBoard, TheConsoleAnswersOnAPseudoTerminal) {
  auto link = links::SerialLink::open_pty(board, Line::console);
  // Before the firmware's thread exists.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    console_user(link->name());
  }
  int status = 0;
  pid_t done = 0;
  for (int i = 0; i < 1000 && done == 0; ++i) {
    board.run_for(sim::milliseconds(5));
    link->poll();
    pollfd p{link->fd(), POLLIN, 0};
    (void)::poll(&p, 1, 2);
    done = ::waitpid(child, &status, WNOHANG);
  }
  if (done == 0) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    FAIL() << "the terminal program never saw its echo; console: " << console;
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << console;
  EXPECT_NE(console.find("abc"), std::string::npos);
}

}  // namespace
}  // namespace bench_test
