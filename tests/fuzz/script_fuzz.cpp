// The runner's parsers of what a user types or writes: input scripts, --send
// and --adc values, steps files. Whatever the bytes, a parser either gives
// an event list in time order or refuses with one printable line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "analog.hpp"
#include "script.hpp"

namespace {

// An error line is shown as it is: it must be one line of printable text.
void check_message(const runner::InputError &e) {
  for (const char c : std::string_view(e.what())) {
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f) {
      std::abort();
    }
  }
}

void check_script(std::string_view text) {
  try {
    const std::vector<runner::InputEvent> events = runner::parse_script(text, "fuzz");
    for (std::size_t i = 1; i < events.size(); ++i) {
      if (events[i].at < events[i - 1].at) {
        std::abort();
      }
    }
    for (const runner::InputEvent &e : events) {
      if (!e.is_error && !e.brown_out && e.bytes.empty()) {
        std::abort();  // an event always carries something
      }
      if (e.brown_out && e.line != sim::Line::module) {
        std::abort();
      }
    }
  } catch (const runner::InputError &e) {
    check_message(e);
  }
}

template <typename Parse>
void check_value(Parse parse, std::string_view text) {
  try {
    (void)parse(text);
  } catch (const runner::InputError &e) {
    check_message(e);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char *>(data), size);
  check_script(text);
  check_value([](std::string_view t) { return runner::parse_send(t); }, text);
  // A file: value would read a file named by the fuzzer; the steps parser is
  // fed the bytes directly instead.
  if (!text.starts_with("file:")) {
    check_value([](std::string_view t) { return runner::parse_adc(t); }, text);
  }
  check_value([](std::string_view t) { return runner::parse_adc_steps(t, "fuzz"); }, text);
  return 0;
}
