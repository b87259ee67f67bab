// The module over time: start-up, pacing, sending, clients.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "module_fixture.hpp"

namespace bench_test {
namespace {

using sim::Cycles;
using sim::Line;

// Drives the module model through its serial line in simulated time and checks both what comes
// back and when. Text from the board reaches the module character by character through timers, so
// nothing happens until board time is run, and replies come back as timestamped arrivals. Client
// events go straight into the module by direct calls, while the fake network records the listens,
// closes and sends the module asks for. Tests settle the line before an exact comparison, so that
// earlier notices don't mix with the answer under test.
std::vector<std::uint8_t> bytes_of(const std::string &text) { return {text.begin(), text.end()}; }

TEST_F(ModuleTest, SaysReadyAfterItsBootTimeAndIgnoresInputUntilThen) {
  // These characters all reach the module long before the 249 ms are up; the empty settle at the
  // end shows they are dropped, not kept for a late answer.
  board.transmit(Line::module, "AT\r\n");
  board.run_for(sim::milliseconds(249));
  EXPECT_EQ(board.received(), "");
  // The banner is 9 characters, about 0.8 ms at 115200 baud, so 2 ms holds all of it only if it
  // starts on time.
  board.run_for(sim::milliseconds(2));
  EXPECT_EQ(board.received(), "\r\nready\r\n");
  EXPECT_TRUE(module.ready());
  EXPECT_EQ(settle(), "");
}

TEST_F(ModuleTest, RepliesAfterItsDelayAtCharacterRate) {
  boot();
  // Arrivals from start-up are already in the list, so the checks index from here.
  const std::size_t mark = board.arrivals().size();
  board.transmit(Line::module, "AT\r\n");
  const Cycles line_end = board.transmitter_free_at(Line::module);
  board.run_for(sim::milliseconds(40));

  const auto &got = board.arrivals();
  // Four echoed characters, then the six of "\r\nOK\r\n".
  ASSERT_EQ(got.size() - mark, 4U + 6U);
  // The echo leaves as each character arrives.
  for (std::size_t i = 0; i < 4; ++i) {
    // For i = 0, three characters are still to come, so the 'A' reached the module 3 × 5,560 =
    // 16,680 cycles before line_end. Its echo arrives one device character after that.
    EXPECT_EQ(got[mark + i].t, line_end - (3 - i) * FakeBoard::kBoardCharacter + FakeBoard::kDeviceCharacter);
  }
  // The reply starts its delay after the line end, then back to back.
  const Cycles reply_start = line_end + sim::EspModule::kReplyDelay;
  for (std::size_t i = 0; i < 6; ++i) {
    // An arrival is stamped at the end of its stop bit, hence i + 1: the first reply byte lands
    // one character after reply_start.
    EXPECT_EQ(got[mark + 4 + i].t, reply_start + (i + 1) * FakeBoard::kDeviceCharacter);
  }
}

TEST_F(ModuleTest, SaysBusyToALineWhileTheLastIsWorkedOn) {
  boot();
  // Echo off, so the two lines' answers are all there is.
  say("ATE0\r\n");
  // The second line ends 4 × 5,560 = 22,240 cycles after the first, while the first reply is still
  // pending. Its busy answer therefore comes out ahead of the OK, and it gets no OK of its own.
  board.transmit(Line::module, "AT\r\nAT\r\n");
  EXPECT_EQ(settle(), "busy p...\r\n\r\nOK\r\n");
  EXPECT_EQ(say("AT\r\n"), "\r\nOK\r\n");
}

TEST_F(ModuleTest, RestartsOnRstWithEchoOnAndTheServerGone) {
  set_up_server();
  say("ATE0\r\n");
  const std::string answer = say("AT+RST\r\n");
  EXPECT_EQ(answer, "\r\nOK\r\n");
  board.run_for(sim::milliseconds(300));
  // received() returns everything since the start, an earlier banner included, so only the last 9
  // characters are compared.
  EXPECT_EQ(board.received().substr(board.received().size() - 9), "\r\nready\r\n");
  EXPECT_TRUE(module.echo());
  EXPECT_FALSE(module.server_running());
  EXPECT_FALSE(module.multiple_links());
  EXPECT_EQ(network.stops, 1);
  // The mode and the access point are kept in the module's flash.
  EXPECT_EQ(module.wifi_mode(), 3);
  EXPECT_EQ(module.soft_ap().ssid, "VAVI_RURA");
  EXPECT_EQ(say("AT\r\n"), "AT\r\n\r\nOK\r\n");
}

// A brown-out mid-send, with a client linked: the boot ROM's text (damaged
// characters, spaced at 74880 baud), then "ready"; the module keeps what it
// keeps in flash and forgets the rest, as after AT+RST.
TEST_F(ModuleTest, ABrownOutRestartsItFromTheBootRomWithItsFlashSettings) {
  set_up_server();
  ASSERT_EQ(module.on_client_connected(), 0);
  say("AT+CIPSEND=0,4\r\n");
  // Two of the four announced bytes: the send is still open when the supply dips.
  board.transmit(Line::module, "20");
  board.run_for(sim::milliseconds(1));
  const std::size_t before = board.arrivals().size();
  const sim::Cycles at = board.now();
  module.brown_out(at);
  EXPECT_FALSE(module.ready());
  board.run_for(sim::milliseconds(400));

  std::vector<sim::Cycles> damaged;
  std::string after;
  // Damaged characters carry no usable byte, so their times are collected apart from the clean
  // text.
  for (std::size_t i = before; i < board.arrivals().size(); ++i) {
    const FakeBoard::Arrival &a = board.arrivals()[i];
    if (a.damaged) {
      EXPECT_TRUE(after.empty()) << "boot text after a clean byte";
      damaged.push_back(a.t);
    } else {
      after += static_cast<char>(a.byte);
    }
  }
  ASSERT_EQ(damaged.size(), sim::EspModuleOptions{}.boot_noise_chars);
  EXPECT_EQ(damaged.front(), at + FakeBoard::kDeviceCharacter);
  // FakeBoard adds a 115200-baud character time to each error whatever the sender's rate. It
  // cancels in the difference, which leaves the module's own spacing.
  EXPECT_EQ(damaged[1] - damaged[0], sim::character_time(74880));
  EXPECT_EQ(after, "\r\nready\r\n") << "the send's reply was lost with the module's RAM";

  EXPECT_TRUE(module.ready());
  EXPECT_TRUE(module.echo());
  EXPECT_FALSE(module.multiple_links());
  EXPECT_FALSE(module.server_running());
  EXPECT_FALSE(module.link_connected(0));
  EXPECT_EQ(network.closed, std::vector<int>{0});
  EXPECT_EQ(network.stops, 1);
  EXPECT_EQ(network.sent.count(0), 0U) << "the data that came before the dip never went out";
  EXPECT_EQ(module.wifi_mode(), 3);
  EXPECT_EQ(module.soft_ap().ssid, "VAVI_RURA");
  EXPECT_EQ(module.soft_ap().channel, 5);
  // The firmware's next telemetry step meets a module in single-connection mode.
  EXPECT_EQ(say("AT+CIPSEND=0,4\r\n"), "AT+CIPSEND=0,4\r\n\r\nERROR\r\n");
}

TEST_F(ModuleTest, ListensOnThePortTheFirmwareAsksFor) {
  set_up_server();
  EXPECT_EQ(network.ports, std::vector<std::uint16_t>{4000});
  EXPECT_TRUE(network.listening);
  EXPECT_EQ(module.server_port(), 4000);
  EXPECT_EQ(module.soft_ap().channel, 5);
  EXPECT_EQ(module.soft_ap().encryption, 0);
}

TEST_F(ModuleTest, ListensOnPort333WithoutAPort) {
  boot();
  say_all({"AT+CIPMUX=1\r\n", "AT+CIPSERVER=1\r\n"});
  EXPECT_EQ(network.ports, std::vector<std::uint16_t>{333});
}

TEST_F(ModuleTest, AnswersErrorWhenThePortCantBeHad) {
  boot();
  // Must be set before the server command, which is when the module tries to listen.
  network.can_listen = false;
  say("AT+CIPMUX=1\r\n");
  EXPECT_EQ(say("AT+CIPSERVER=1,4000\r\n"), "AT+CIPSERVER=1,4000\r\n\r\nERROR\r\n");
  EXPECT_FALSE(module.server_running());
}

TEST_F(ModuleTest, RefusesClientsWithoutServer) {
  boot();
  EXPECT_EQ(module.on_client_connected(), -1);
}

TEST_F(ModuleTest, GivesEachClientTheLowestFreeLink) {
  set_up_server();
  std::vector<int> links;
  links.reserve(7);
  for (int i = 0; i < 3; ++i) {
    links.push_back(module.on_client_connected());
  }
  // Frees link 1 between two higher and lower links in use, so the next client must get 1 and not
  // 3.
  module.on_client_closed(1);
  links.push_back(module.on_client_connected());
  links.push_back(module.on_client_connected());
  links.push_back(module.on_client_connected());
  links.push_back(module.on_client_connected());  // all five taken
  EXPECT_EQ(links, (std::vector<int>{0, 1, 2, 1, 3, 4, -1}));
  // No board time ran between the calls: links are assigned at once and the notices queue in call
  // order. The refused client leaves no notice.
  EXPECT_EQ(settle(), "0,CONNECT\r\n1,CONNECT\r\n2,CONNECT\r\n1,CLOSED\r\n1,CONNECT\r\n3,CONNECT\r\n4,CONNECT\r\n");
}

TEST_F(ModuleTest, SendsExactlyTheAnnouncedBytesOnTheLink) {
  set_up_server();
  ASSERT_EQ(module.on_client_connected(), 0);
  settle();
  EXPECT_EQ(say("AT+CIPSEND=0,4\r\n"), "AT+CIPSEND=0,4\r\n\r\nOK\r\n> ");
  // The data is not echoed; after it, commands again.
  EXPECT_EQ(say("2048"), "\r\nRecv 4 bytes\r\n\r\nSEND OK\r\n");
  EXPECT_EQ(network.sent[0], "2048");
  EXPECT_EQ(say("AT\r\n"), "AT\r\n\r\nOK\r\n");
}

TEST_F(ModuleTest, TakesCommandBytesInsideTheDataAsData) {
  set_up_server();
  ASSERT_EQ(module.on_client_connected(), 0);
  settle();
  say("AT+CIPSEND=0,6\r\n");
  // The four characters of "AT\r\n" and "12" make the six announced; the count ends the data, not
  // the line end.
  EXPECT_EQ(say("AT\r\n12"), "\r\nRecv 6 bytes\r\n\r\nSEND OK\r\n");
  EXPECT_EQ(network.sent[0], "AT\r\n12");
}

TEST_F(ModuleTest, SaysBusyToALineWhileASendGoesOut) {
  set_up_server();
  ASSERT_EQ(module.on_client_connected(), 0);
  settle();
  say("ATE0\r\n");
  say("AT+CIPSEND=0,1\r\n");
  // The "7" completes the one-byte send, and the AT line ends four characters later, before the
  // send has finished.
  board.transmit(Line::module, "7AT\r\n");
  EXPECT_EQ(settle(), "busy s...\r\n\r\nRecv 1 bytes\r\n\r\nSEND OK\r\n");
}

TEST_F(ModuleTest, FailsASendWhoseClientLeftMidway) {
  set_up_server();
  ASSERT_EQ(module.on_client_connected(), 0);
  settle();
  say("AT+CIPSEND=0,4\r\n");
  say("20");
  module.on_client_closed(0);
  // The module still collects all four bytes after the client has gone, and reports the failure
  // only then.
  EXPECT_EQ(say("48"), "0,CLOSED\r\n\r\nRecv 4 bytes\r\n\r\nSEND FAIL\r\n");
  EXPECT_EQ(network.sent.count(0), 0U);
  // With the link known to be gone, the command is refused at once, without a prompt.
  EXPECT_EQ(say("AT+CIPSEND=0,4\r\n"), "AT+CIPSEND=0,4\r\nlink is not valid\r\n\r\nERROR\r\n");
}

TEST_F(ModuleTest, ClosesALinkOnRequest) {
  set_up_server();
  ASSERT_EQ(module.on_client_connected(), 0);
  settle();
  EXPECT_EQ(say("AT+CIPCLOSE=0\r\n"), "AT+CIPCLOSE=0\r\n0,CLOSED\r\n\r\nOK\r\n");
  EXPECT_EQ(network.closed, std::vector<int>{0});
  EXPECT_FALSE(module.link_connected(0));
}

TEST_F(ModuleTest, KeepsMultipleLinksWhileAClientIsConnected) {
  set_up_server();
  ASSERT_EQ(module.on_client_connected(), 0);
  settle();
  // Stopping the server leaves the client connected.
  say("AT+CIPSERVER=0\r\n");
  EXPECT_TRUE(module.link_connected(0));
  // The server is already stopped, so it is the open link alone that blocks the change.
  EXPECT_EQ(say("AT+CIPMUX=0\r\n"), "AT+CIPMUX=0\r\n\r\nERROR\r\n");
  say("AT+CIPCLOSE=0\r\n");
  EXPECT_EQ(say("AT+CIPMUX=0\r\n"), "AT+CIPMUX=0\r\n\r\nOK\r\n");
}

TEST_F(ModuleTest, PassesClientBytesOnAsIpd) {
  set_up_server();
  ASSERT_EQ(module.on_client_connected(), 0);
  ASSERT_EQ(module.on_client_connected(), 1);
  settle();
  module.on_client_data(1, bytes_of("hello\r\n"));
  module.on_client_data(0, bytes_of("x"));
  // The length counts payload only, its line end included: "hello\r\n" is 7.
  EXPECT_EQ(settle(), "\r\n+IPD,1,7:hello\r\n\r\n+IPD,0,1:x");
}

TEST_F(ModuleTest, SplitsLargeClientDataIntoSegments) {
  set_up_server();
  ASSERT_EQ(module.on_client_connected(), 0);
  settle();
  const std::string data(sim::EspModule::kMaxIpd + 10, 'd');
  module.on_client_data(0, bytes_of(data));
  // 1,470 payload bytes plus headers of 14 and 12 characters make 1,496, about 130 ms on the line.
  board.run_for(sim::milliseconds(200));
  const std::string got = board.received();
  const std::string first = "\r\n+IPD,0,1460:" + data.substr(0, 1460);
  const std::string second = "\r\n+IPD,0,10:" + data.substr(0, 10);
  EXPECT_EQ(got.substr(got.size() - first.size() - second.size()), first + second);
}

TEST_F(ModuleTest, TakesClientBytesOnlyAsFastAsTheLineCarriesThem) {
  set_up_server();
  ASSERT_EQ(module.on_client_connected(), 0);
  settle();
  ASSERT_EQ(module.on_client_connected(), 1);
  settle();
  EXPECT_EQ(module.client_data_room(0), sim::EspModule::kMaxBacklog);
  module.on_client_data(0, bytes_of(std::string(1000, 'f')));
  const std::size_t room = module.client_data_room(0);
  // The notice's own bytes count too.
  EXPECT_LT(room, sim::EspModule::kMaxBacklog - 1000);
  // Each link has its own: link 1 is not held back by link 0's bytes.
  EXPECT_EQ(module.client_data_room(1), sim::EspModule::kMaxBacklog);
  // Half the backlog's line time later, about half of it is out.
  board.run_for(500 * sim::EspModule::kCharacter);
  // The tolerance allows for a character partly sent and for rounding.
  EXPECT_NEAR(static_cast<double>(module.client_data_room(0)), static_cast<double>(room + 500), 3.0);
  // About 514 characters remain, some 45 ms, so the backlog empties well within this.
  board.run_for(sim::milliseconds(200));
  EXPECT_EQ(module.client_data_room(0), sim::EspModule::kMaxBacklog);
}

TEST_F(ModuleTest, ForgetsTimersWhenItGoes) {
  auto early = std::make_unique<sim::EspModule>(board);
  // The board has no way to cancel a timer, so the queued callback outlives the module and must
  // not touch it.
  early.reset();
  // The fixture's module is detached too, yet its banner still arrives, because send_to_board
  // doesn't look at the attached device.
  EXPECT_EQ(board.device(Line::module), nullptr);
  board.run_for(sim::milliseconds(300));  // the gone module's banner timer fires harmlessly
  // Only the fixture's module said ready.
  EXPECT_EQ(board.received(), "\r\nready\r\n");
}

class NoisyBoot : public ModuleTest {
 protected:
  NoisyBoot() : ModuleTest(sim::EspModuleOptions{.boot_noise = true, .boot_noise_chars = 12}) {}
};

TEST_F(NoisyBoot, SendsDamagedCharactersBeforeReady) {
  boot();
  std::size_t damaged = 0;
  for (const auto &a : board.arrivals()) {
    // A running count, so a clean byte anywhere before the twelfth damaged character fails the
    // check below.
    damaged += a.damaged ? 1 : 0;
    if (!a.damaged) {
      EXPECT_EQ(damaged, 12U) << "a clean byte came before the boot noise ended";
    }
  }
  EXPECT_EQ(damaged, 12U);
  EXPECT_EQ(board.received(), "\r\nready\r\n");
}

}  // namespace
}  // namespace bench_test
