// The runner's command line.
#ifndef BENCH_BOARD_OPTIONS_HPP
#define BENCH_BOARD_OPTIONS_HPP

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analog.hpp"
#include "script.hpp"
#include "script_file.hpp"
#include "sim/time.hpp"

namespace runner {

// Where one of the board's lines goes.
struct Endpoint {
  enum class Kind : std::uint8_t {
    stdio,  // the console on the runner's own standard input and output
    pty,    // a new pseudo-terminal
    tty,    // a serial device at `path`
    model,  // the Wi-Fi module model (module line)
    none,   // nothing: the line stays open (module line)
  };
  Kind kind;
  std::string path;
};

struct Options {
  std::optional<sim::Cycles> run_for;  // none: until the quit key
  bool fast = false;
  AdcSource adc = AdcCount{2048};
  std::string trace_path;          // empty: no trace
  std::string vcd_path;            // empty: no waveform
  std::vector<InputEvent> inputs;  // --send, in time order
  // --input, in the order given; each gives its events in time order.
  std::vector<std::shared_ptr<ScriptFile>> scripts;
  Endpoint console{Endpoint::Kind::stdio, {}};
  Endpoint module{Endpoint::Kind::model, {}};
  // The model's server port instead of the firmware's; 0: any free one.
  std::optional<std::uint16_t> tcp_port;
  // The board image to run on the emulated board; empty: the host board.
  std::string image_path;
  std::string starter_path;  // empty: starter.elf beside the image
  bool stats = false;        // the emulated board's figures on stderr at exit
  std::string profile_path;   // --profile: callgrind format; empty: none
  std::string coverage_path;  // --coverage: lcov tracefile; empty: none
  // The GDB server on 127.0.0.1 for the emulated board; 0: any free port.
  std::optional<std::uint16_t> gdb_port;
  bool gdb_wait = false;  // start halted at the reset entry until gdb continues
};

// What the command line asks for: either options to run with, or an exit
// with a text (help on stdout with code 0, one error line on stderr with
// code 2).
struct ParseOutcome {
  std::optional<Options> options;
  int exit_code = 0;
  std::string text;
};

inline constexpr int kUsageExit = 2;
// The firmware faulted (a bus error, an access to a unit without its clock).
inline constexpr int kFirmwareFaultExit = 3;

ParseOutcome parse_options(int argc, const char *const *argv);

}  // namespace runner

#endif  // BENCH_BOARD_OPTIONS_HPP
