/*
 * Turns what the board does on its lines and pins into data that tests can search. SetUp registers
 * two observers that append line bytes and pin changes to the fixture's logs as the board runs;
 * stream() filters the byte log, and telemetry_steps() and reports() parse the resulting Streams.
 * Each parse starts again from the whole log, so results cover only what has been sent by the time
 * of the call. Helpers that look something up record a test failure and return 0 rather than
 * stopping the test.
 */
#include "board_test.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>

#ifdef BENCH_FIRMWARE_IMAGE
#include "emu/emulated_board.hpp"
#include "emu/insight/coverage_watch.hpp"
#else
#include "host/host_board.hpp"
#endif

namespace systest {

#ifdef BENCH_FIRMWARE_IMAGE
namespace {
bool ImageBuilt() { return std::filesystem::exists(BENCH_FIRMWARE_IMAGE); }
}  // namespace

emu::EmulatedBoard &BoardTest::emulated_board() {
  // Made at the first use, after SetUp has checked that the image exists.
  static const std::unique_ptr<emu::EmulatedBoard> made = [] {
    if (!ImageBuilt()) {
      std::cerr << "no image at " BENCH_FIRMWARE_IMAGE "\n";
      std::abort();
    }
    return std::make_unique<emu::EmulatedBoard>(BENCH_FIRMWARE_IMAGE);
  }();
  // tools/coverage's record of what the image ran; ends (and is written) before the board.
  static const auto coverage = emu::insight::watch_coverage_if_asked(made->core(), BENCH_FIRMWARE_IMAGE);
  return *made;
}

sim::Board &BoardTest::board() { return emulated_board(); }
sim::Machine &BoardTest::machine() { return emulated_board().machine(); }
#else
static_assert(kSlack >= 4 * host::CoreCosts::kRelax, "the slack holds four idle passes of the host board");

host::HostBoard &BoardTest::host_board() { return host::HostBoard::instance(); }
sim::Board &BoardTest::board() { return host_board(); }
sim::Machine &BoardTest::machine() { return host_board().machine(); }
#endif

// Searches a fresh text copy of the whole stream. Text and bytes share indices, so the result can
// index `times` directly.
std::optional<std::size_t> Stream::find(std::string_view needle, std::size_t from) const {
  const std::string all = text();
  const std::size_t pos = all.find(needle, from);
  if (pos == std::string::npos) {
    return std::nullopt;
  }
  return pos;
}

// A failed search gives 0, which is also a valid match position, so only the recorded failure
// tells the two apart.
std::size_t Stream::at(std::string_view needle, std::size_t from) const {
  const std::optional<std::size_t> pos = find(needle, from);
  EXPECT_TRUE(pos.has_value()) << "\"" << needle << "\" not found after byte " << from;
  return pos.value_or(0);
}

Stream Stream::between(Cycles begin, Cycles end) const {
  Stream out;
  for (std::size_t i = 0; i < size(); ++i) {
    if (times[i] >= begin && times[i] < end) {
      out.bytes.push_back(bytes[i]);
      out.times.push_back(times[i]);
    }
  }
  return out;
}

void BoardTest::SetUp() {
#ifdef BENCH_FIRMWARE_IMAGE
  // GTEST_SKIP returns from SetUp, so board() below is not reached; without an image it would
  // abort the process.
  if (!ImageBuilt()) {
    GTEST_SKIP() << "no board image at " BENCH_FIRMWARE_IMAGE
                    " (build it first: cmake --preset firmware && cmake --build --preset firmware)";
  }
#endif
  // The observers capture this fixture while the board is static and outlives it, so the board
  // must not run once the fixture is gone.
  board().observe_lines([this](const sim::LineByte &b) { lines_.push_back(b); });
  board().observe_pins([this](const sim::PinChange &p) { pins_.push_back(p); });
}

void BoardTest::run_until(Cycles t) {
  const Cycles now = board().now();
  if (t > now) {
    board().run_for(t - now);
  }
}

Stream BoardTest::stream(Line line, Direction dir) const {
  Stream out;
  for (const sim::LineByte &b : lines_) {
    if (b.line == line && b.dir == dir) {
      out.bytes.push_back(b.byte);
      out.times.push_back(b.t);
    }
  }
  return out;
}

std::vector<Cycles> BoardTest::led_changes() const {
  std::vector<Cycles> out;
  for (const sim::PinChange &p : pins_) {
    if (p.port == 'A' && p.pin == 1) {
      out.push_back(p.t);
    }
  }
  return out;
}

Cycles BoardTest::timer_start() {
  const Cycles t = machine().tim6.first_start();
  EXPECT_NE(t, sim::kNever) << "TIM6 never started";
  return t == sim::kNever ? 0 : t;
}

std::uint32_t BoardTest::symbol(std::string_view name) {
  const std::optional<std::uint32_t> address = board().symbol_address(name);
  EXPECT_TRUE(address.has_value()) << "the firmware has no symbol " << name;
  return address.value_or(0);
}

// Returns early on an unknown symbol; otherwise the peek would go to `offset` counted from address
// 0.
std::uint32_t BoardTest::peek_symbol(std::string_view name, std::uint32_t offset, unsigned size) {
  const std::optional<std::uint32_t> address = board().symbol_address(name);
  if (!address) {
    ADD_FAILURE() << "the firmware has no symbol " << name;
    return 0;
  }
  const std::optional<std::uint32_t> value = board().peek(*address + offset, size);
  EXPECT_TRUE(value.has_value()) << name << " + " << offset << " (0x" << std::hex << *address + offset
                                 << ") does not answer";
  return value.value_or(0);
}

std::uint32_t BoardTest::peek32(std::uint32_t address) {
  const std::optional<std::uint32_t> value = board().peek(address, 4);
  EXPECT_TRUE(value.has_value()) << "nothing at 0x" << std::hex << address;
  return value.value_or(0);
}

bool BoardTest::port_rx_armed(Line line) {
  const std::uint32_t usart = line == Line::console ? 0x4001'3800U : 0x4000'4400U;
  // Channel register blocks are 0x14 apart: the console gives 0x40020008 + 0x50 = 0x40020058, the
  // module 0x4002006C. The remaining item count is the next word, at +4.
  const std::uint32_t channel = 0x4002'0008U + 0x14U * (line == Line::console ? 4U : 5U);
  return (peek32(usart + 0x14) & (1U << 6)) != 0 && (peek32(channel) & 1U) != 0 && peek32(channel + 4) > 0;
}

// Walks both lines with a cursor each, pairing the nth request with the nth index line. A step is
// added only when both halves are found, so one still in progress is left out.
std::vector<TelemetryStep> BoardTest::telemetry_steps() const {
  std::vector<TelemetryStep> steps;
  const Stream mod = module();
  const Stream con = console();
  std::size_t from = 0;
  std::size_t con_from = 0;
  for (;;) {
    const std::optional<std::size_t> req = mod.find("AT+CIPSEND=0,", from);
    if (!req) {
      break;
    }
    const std::optional<std::size_t> req_end = mod.find("\r\n", *req);
    if (!req_end || *req_end + 2 >= mod.size()) {
      break;  // the payload has not gone out yet
    }
    TelemetryStep step{};
    // Recorded times are those of stop bits, so one character time is taken off to reach the start
    // bit.
    step.request_start = mod.times[*req] - kBoardChar;
    const std::size_t payload_at = *req_end + 2;
    step.payload_first = mod.times[payload_at];
    std::size_t i = payload_at;
    // A gap of two character times (11120 cycles) or more ends the payload, keeping digits sent
    // later out of it. The first byte has no predecessor to measure from.
    while (i < mod.size() && mod.bytes[i] >= '0' && mod.bytes[i] <= '9' &&
           (i == payload_at || mod.times[i] - mod.times[i - 1] < 2 * kBoardChar)) {
      step.payload.push_back(static_cast<char>(mod.bytes[i]));
      ++i;
    }
    const std::optional<std::size_t> index = con.find(" INDEX : ", con_from);
    if (!index) {
      break;
    }
    // The searched text is 9 bytes long, so this is the number's first digit. With a match at 100
    // and the number 42, `last` starts at 109 and the loop moves it to 110.
    std::size_t last = *index + 9;
    while (last + 1 < con.size() && con.bytes[last + 1] >= '0' && con.bytes[last + 1] <= '9') {
      ++last;
    }
    // The label is out but its first digit is not.
    if (last >= con.size()) {
      break;
    }
    step.index_end = con.times[last];
    steps.push_back(step);
    from = i;
    con_from = last;
  }
  return steps;
}

std::vector<Report> BoardTest::reports() const {
  std::vector<Report> out;
  const Stream con = console();
  std::size_t from = 0;
  // The separator ends in a bare "\n", so the first "\r\n" found after it closes the first of the
  // two lines. A block without both endings is left for a later call.
  while (const std::optional<std::size_t> sep = con.find("=================\n", from)) {
    // Two more lines, each ending in "\r\n".
    const std::optional<std::size_t> first = con.find("\r\n", *sep);
    if (!first) {
      break;
    }
    const std::optional<std::size_t> second = con.find("\r\n", *first + 2);
    if (!second) {
      break;
    }
    // Index of the final "\n", so the text below includes it and the next search starts just past
    // it.
    const std::size_t last = *second + 1;
    out.push_back({con.times[*sep] - kBoardChar, con.times[last],
                   std::string(con.bytes.begin() + static_cast<std::ptrdiff_t>(*sep),
                               con.bytes.begin() + static_cast<std::ptrdiff_t>(last) + 1)});
    from = last + 1;
  }
  return out;
}

void BoardTest::send(Line line, std::string_view text, Cycles at) {
  const std::vector<std::uint8_t> bytes(text.begin(), text.end());
  board().send_to_board(line, bytes, at);
}

void BoardTest::send(Line line, std::span<const std::uint8_t> bytes, Cycles at) {
  board().send_to_board(line, bytes, at);
}

}  // namespace systest
