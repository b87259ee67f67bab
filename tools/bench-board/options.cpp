#include "options.hpp"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <map>

namespace runner {

namespace {

constexpr const char *kDescription =
    "Runs the bench-board firmware on the simulated board. The console port's bytes go to standard output "
    "unchanged; keys typed on a terminal, or standard input when it is not a terminal, go to the console line. "
    "Board time is paced to the wall clock unless --fast.";

constexpr const char *kFooter = R"(Quitting:
  With the console on this terminal, Ctrl-] (as in telnet) or Ctrl-C quits; the
  terminal runs in raw mode and is restored on every exit. SIGINT, SIGTERM and
  SIGHUP quit too. Without --for the board runs until then; with --for it exits 0
  when that much board time has run.

Lines:
  --module at (the default) puts the Wi-Fi module model on the module line; its
  replies reach the console through the firmware. When the firmware starts the
  server, the model listens on 127.0.0.1 (port 4000, or --tcp-port) and says so on
  stderr: nc 127.0.0.1 4000 shows the readings. --console pty says its name on
  stderr: picocom -b 115200 /dev/pts/N. tty:PATH is a serial device at 115200 8N1.

Standard input that is not a terminal reaches the console line from board time
0.1 s on, back to back at 115200 baud, until its end. With --fast the board waits
for the writer, up to a second at a time; once a wait runs out, later input is
taken as it comes.

Input script (--input FILE), one event a line, '#' starts a comment line:
  SECONDS LINE "TEXT"           bytes, C-style escapes (\r \n \t \0 \\ \" \xHH \NNN)
  SECONDS LINE hex HH [HH ...]  bytes in hex
  SECONDS LINE error KIND       one damaged character: framing, noise or overrun
LINE is console or module; SECONDS is board time, e.g.
  0.500 console "hello\r"
  2.0   module hex 41 54 0d 0a
  3.0   module error framing
Bytes on one line go back to back at 115200 baud from their time (or from when
the line is free).

Trace (--trace FILE): JSON Lines in board-time order, t_us in microseconds:
  {"t_us": 1000.016, "line": "module", "dir": "tx", "byte": 65}
  {"t_us": 101.000, "pin": "PA1", "level": 1}
dir is seen from the board (tx leaves it); a byte's time is the end of its stop bit.

Waveform (--vcd FILE): every output pin, the serial pins PA9, PA10 (console
TX, RX) and PA2, PA3 (module TX, RX) bit by bit, and the ADC1 count at each
change, in steps of 100 ns of board time. Decode a line with sigrok:
  sigrok-cli -i FILE -I vcd -P uart:rx=PA9:baudrate=115200 -B uart=rx

Emulated board (--image ELF): the board image itself, from the true reset
through the starter (starter.elf beside the image unless --starter), on an
emulated Cortex-M3 over the same models; every other option works as on the
host board. --stats prints its figures on stderr at exit: instructions per
entry of each handler, the handlers' share of the CPU, the worst interrupt
latency, the receive re-arm margin, the stack's high-water mark and the heap.

Exit status: 0 after --for or the quit key, 2 for a bad option or input, 3 when
the firmware faults (on the emulated board the core's report on stderr), 1 for
a failure while running, 128+N after signal N, 141 when standard output is
closed before the end.)";

std::string one_line(std::string text) {
  std::replace(text.begin(), text.end(), '\n', ' ');
  while (!text.empty() && text.back() == ' ') {
    text.pop_back();
  }
  return text;
}

// One of `words`, or tty:PATH.
Endpoint parse_endpoint(const char *option, const std::string &text, std::initializer_list<const char *> words) {
  static const std::map<std::string, Endpoint::Kind> kinds = {{"stdio", Endpoint::Kind::stdio},
                                                              {"pty", Endpoint::Kind::pty},
                                                              {"at", Endpoint::Kind::model},
                                                              {"none", Endpoint::Kind::none}};
  if (text.starts_with("tty:") && text.size() > 4) {
    return {Endpoint::Kind::tty, text.substr(4)};
  }
  std::string choices;
  for (const char *word : words) {
    if (text == word) {
      return {kinds.at(word), {}};
    }
    choices += std::string(word) + ", ";
  }
  throw InputError(std::string(option) + " " + text + ": expected " + choices + "or tty:PATH");
}

ParseOutcome usage_error(const std::string &message) {
  return {std::nullopt, kUsageExit, "bench-board: " + one_line(message) + " (see --help)"};
}

}  // namespace

ParseOutcome parse_options(int argc, const char *const *argv) {
  CLI::App app{kDescription, "bench-board"};
  app.footer(kFooter);
  app.get_formatter()->column_width(34);

  std::string for_text;
  std::string adc_text;
  std::vector<std::string> input_paths;
  std::vector<std::string> sends;
  Options options;

  app.add_option("--for", for_text, "Run this much board time, then exit 0 (default: until the quit key)")
      ->type_name("SECONDS");
  app.add_flag("--fast", options.fast,
               "Run board time as fast as the host allows instead of pacing it to the wall clock");
  app.add_option("--adc", adc_text,
                 "Analog input on PB1: a count 0 to 4095, a voltage 0 to 3.3 ending in V (1.65V), "
                 "sine:AMPL_V:FREQ_HZ[:OFFSET_V] (offset 1.65 V by default), or file:PATH of \"SECONDS COUNT\" "
                 "lines, each count held until the next; default 2048")
      ->type_name("SOURCE");
  app.add_option("--trace", options.trace_path, "Write every line byte and pin change to FILE as JSON Lines")
      ->type_name("FILE");
  app.add_option("--vcd", options.vcd_path,
                 "Write the pins as a waveform to FILE (Value Change Dump, for GTKWave and sigrok/PulseView)")
      ->type_name("FILE");
  app.add_option("--input", input_paths, "Timed input for either line from a script FILE (format below); repeatable")
      ->type_name("FILE")
      ->allow_extra_args(false);
  app.add_option("--send", sends,
                 "Timed input from the command line: LINE@SECONDS=TEXT, TEXT with C-style escapes, e.g. "
                 "console@1.5='hi\\r'; repeatable")
      ->type_name("SPEC")
      ->allow_extra_args(false);

  std::string console_text = "stdio";
  std::string module_text = "at";
  int tcp_port = -1;
  app.add_option("--console", console_text,
                 "Where the console line goes: stdio (this terminal or pipe), pty (a new pseudo-terminal, its name "
                 "printed on stderr) or tty:PATH (a serial device); default stdio")
      ->type_name("WHERE");
  app.add_option("--module", module_text,
                 "What is on the module line: at (the Wi-Fi module model), none (nothing answers) or tty:PATH "
                 "(a real module on a serial device); default at")
      ->type_name("WHAT");
  app.add_option("--tcp-port", tcp_port,
                 "Listen for the model's TCP server on 127.0.0.1 at this port instead of the one the firmware asks "
                 "for (4000); 0 takes a free port, printed on stderr")
      ->type_name("N")
      ->check(CLI::Range(0, 65535));
  app.add_option("--image", options.image_path,
                 "Run this board image (build/firmware/bench-board.elf) on the emulated board instead of the "
                 "firmware compiled for the host")
      ->type_name("ELF");
  app.add_option("--starter", options.starter_path,
                 "The starter in the first 16 KiB of flash for --image; default starter.elf beside the image")
      ->type_name("ELF");
  app.add_flag("--stats", options.stats,
               "At exit, print the emulated board's figures on stderr (handlers, latency, re-arm margin, stack "
               "and heap); needs --image");

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp &) {
    return {std::nullopt, 0, app.help()};
  } catch (const CLI::ParseError &e) {
    return usage_error(e.what());
  }

  try {
    if (app.count("--for") > 0) {
      try {
        options.run_for = parse_board_seconds(for_text);
      } catch (const InputError &e) {
        throw InputError("--for " + for_text + ": " + e.what());
      }
    }
    if (app.count("--adc") > 0) {
      options.adc = parse_adc(adc_text);
    }
    for (const std::string &path : input_paths) {
      const std::optional<std::string> script = read_text_file(path);
      if (!script) {
        throw InputError("--input " + path + ": cannot read");
      }
      std::vector<InputEvent> events = parse_script(*script, path);
      options.inputs.insert(options.inputs.end(), std::make_move_iterator(events.begin()),
                            std::make_move_iterator(events.end()));
    }
    for (const std::string &spec : sends) {
      options.inputs.push_back(parse_send(spec));
    }
    options.console = parse_endpoint("--console", console_text, {"stdio", "pty"});
    options.module = parse_endpoint("--module", module_text, {"at", "none"});
    if (app.count("--tcp-port") > 0) {
      if (options.module.kind != Endpoint::Kind::model) {
        throw InputError("--tcp-port needs the module model (--module at)");
      }
      options.tcp_port = static_cast<std::uint16_t>(tcp_port);
    }
    if (app.count("--image") > 0 && options.image_path.empty()) {
      throw InputError("--image needs a file");
    }
    if (options.image_path.empty()) {
      if (app.count("--starter") > 0) {
        throw InputError("--starter needs --image");
      }
      if (options.stats) {
        // The host board runs the firmware natively: it has no instructions to count.
        throw InputError("--stats needs --image (the figures come from the emulated core)");
      }
    }
  } catch (const InputError &e) {
    return usage_error(e.what());
  }
  std::stable_sort(options.inputs.begin(), options.inputs.end(),
                   [](const InputEvent &a, const InputEvent &b) { return a.at < b.at; });
  return {std::move(options), 0, {}};
}

}  // namespace runner
