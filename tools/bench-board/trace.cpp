/*
 * Turns board events into JSON Lines text and writes them to a file. Events gather in pending_
 * until flush() sorts them, formats each with the trace_line overload for its type and pushes the
 * text out. The sort covers one batch, so the whole file is in time order only if no event added
 * after a flush is earlier than one already written.
 */
#include "trace.hpp"

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "file_option.hpp"
#include "quote.hpp"

namespace runner {

namespace {

constexpr sim::Cycles kCyclesPerUs = sim::kCoreClockHz / 1'000'000;

const char *line_name(sim::Line line) { return line == sim::Line::console ? "console" : "module"; }
const char *dir_name(sim::Direction dir) { return dir == sim::Direction::tx ? "tx" : "rx"; }

sim::Cycles time_of(const std::variant<sim::LineByte, sim::PinChange, sim::RuleBreak> &event) {
  return std::visit([](const auto &e) { return e.t; }, event);
}

// Reads errno itself, so call it right after the failing stdio call.
std::runtime_error write_error(const std::string &path) {
  return std::runtime_error("cannot write trace " + quote_input(path) + ": " + std::generic_category().message(errno));
}

}  // namespace

std::string format_t_us(sim::Cycles t) {
  const sim::Cycles whole = t / kCyclesPerUs;
  // Rounds by adding half the divisor. With 64 cycles a microsecond, t = 100 leaves 36 over,
  // (36000 + 32) / 64 = 563, and the text is 1.563.
  sim::Cycles ns = ((t % kCyclesPerUs) * 1000 + kCyclesPerUs / 2) / kCyclesPerUs;
  sim::Cycles us = whole;
  if (ns == 1000) {
    ++us;
    ns = 0;
  }
  std::string frac = std::to_string(ns);
  // The zeros keep the decimals in place: 16 ns must read .016, not .16.
  frac.insert(0, 3 - frac.size(), '0');
  return std::to_string(us) + "." + frac;
}

std::string trace_line(const sim::LineByte &b) {
  return std::string(R"({"t_us": )") + format_t_us(b.t) + R"(, "line": ")" + line_name(b.line) + R"(", "dir": ")" +
         dir_name(b.dir) + R"(", "byte": )" + std::to_string(b.byte) + "}\n";
}

std::string trace_line(const sim::PinChange &p) {
  return std::string(R"({"t_us": )") + format_t_us(p.t) + R"(, "pin": "P)" + std::string(1, p.port) +
         std::to_string(p.pin) + R"(", "level": )" + (p.level ? "1" : "0") + "}\n";
}

std::string trace_line(const sim::RuleBreak &r) {
  return std::string(R"({"t_us": )") + format_t_us(r.t) + R"(, "rule": ")" + r.rule->name + R"(", "kind": ")" +
         sim::to_string(r.rule->kind) + R"(", "register": ")" + r.reg + R"(", "value": )" + std::to_string(r.value) +
         "}\n";
}

TraceWriter::TraceWriter(const std::string &path) : path_(path), file_(open_output_file(path)) {}

// Closes without flushing: events still in pending_ are dropped unless close() ran first.
TraceWriter::~TraceWriter() {
  if (file_ != nullptr) {
    (void)std::fclose(file_);
  }
}

void TraceWriter::flush() {
  std::stable_sort(pending_.begin(), pending_.end(),
                   [](const auto &a, const auto &b) { return time_of(a) < time_of(b); });
  for (const auto &event : pending_) {
    const std::string text = std::visit([](const auto &e) { return trace_line(e); }, event);
    if (std::fwrite(text.data(), 1, text.size(), file_) != text.size()) {
      throw write_error(path_);
    }
  }
  pending_.clear();
  if (std::fflush(file_) != 0) {
    throw write_error(path_);
  }
}

void TraceWriter::close() {
  flush();
  std::FILE *const file = file_;
  // Cleared before fclose, which gives up the stream even when it fails, so the destructor doesn't
  // close it a second time.
  file_ = nullptr;
  if (std::fclose(file) != 0) {
    throw write_error(path_);
  }
}

}  // namespace runner
