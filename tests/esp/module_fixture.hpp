// The module model on a fake board with a fake network behind it.
#ifndef BENCH_TESTS_MODULE_MODULE_FIXTURE_HPP
#define BENCH_TESTS_MODULE_MODULE_FIXTURE_HPP

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fake_board.hpp"
#include "sim/esp_module.hpp"

namespace bench_test {

class FakeNetwork final : public sim::ModuleNetwork {
 public:
  bool listen(std::uint16_t port) override {
    ports.push_back(port);
    listening = can_listen;
    return can_listen;
  }
  void stop() override {
    listening = false;
    ++stops;
  }
  void send(int link, std::span<const std::uint8_t> data) override {
    sent[link].append(data.begin(), data.end());
    sends.emplace_back(link, std::string(data.begin(), data.end()));
  }
  void close(int link) override { closed.push_back(link); }

  bool can_listen = true;
  bool listening = false;
  int stops = 0;
  std::vector<std::uint16_t> ports;
  std::map<int, std::string> sent;  // per link, joined
  std::vector<std::pair<int, std::string>> sends;
  std::vector<int> closed;
};

class ModuleTest : public ::testing::Test {
 protected:
  // Long enough for any reply of the model to be out.
  static constexpr sim::Cycles kSettle = sim::milliseconds(40);

  explicit ModuleTest(sim::EspModuleOptions options = {}) : module(board, options) {
    module.set_network(&network);
  }

  void boot() { board.run_for(sim::milliseconds(300)); }

  // The board sends `text`; returns what the module answered to it.
  std::string say(std::string_view text) {
    const std::size_t mark = board.received_count();
    board.transmit(sim::Line::module, text);
    board.run_for(board.transmitter_free_at(sim::Line::module) - board.now() + kSettle);
    return board.received(sim::Line::module, mark);
  }
  void say_all(const std::vector<std::string> &lines) {
    for (const std::string &line : lines) {
      say(line);
    }
  }
  std::string settle() {
    const std::size_t mark = board.received_count();
    board.run_for(kSettle);
    return board.received(sim::Line::module, mark);
  }

  // The firmware's set-up, answered.
  void set_up_server() {
    boot();
    say_all({"AT+CWMODE=3\r\n", "AT+CIPMUX=1\r\n", "AT+CWSAP=\"VAVI_RURA\",\"\",5,0\r\n", "AT+CIPSERVER=1,4000\r\n"});
  }

  FakeBoard board;
  FakeNetwork network;
  sim::EspModule module;
};

}  // namespace bench_test

#endif  // BENCH_TESTS_MODULE_MODULE_FIXTURE_HPP
