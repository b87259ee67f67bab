/*
 * Turns the command line into either a filled Options or an exit code with a text to print. A
 * table of rows drives it: CLI11 is set up from the rows, parses argv into raw strings, and the
 * rows' own functions then turn those strings into settings. File names are checked between those
 * two steps, and rules that span several options come last, once the settings are in place.
 * Helpers report a bad value by throwing InputError, which parse_options catches and hands to
 * usage_error to become one line with exit code 2.
 */
#include "options.hpp"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <array>
#include <cstddef>
#include <iterator>
#include <charconv>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <system_error>

#include "file_option.hpp"
#include "quote.hpp"

namespace runner {

namespace {

// Adjacent literals are joined with nothing between them, so each piece but the last ends in its
// own space.
constexpr const char *kDescription =
    "Runs the bench-board firmware on the simulated board. The console port's bytes go to standard output "
    "unchanged; keys typed on a terminal, or standard input when it is not a terminal, go to the console line. "
    "Board time is paced to the wall clock unless --fast.";

// A raw string: the backslashes in the script examples reach the user as typed, and line breaks
// and indents print as they stand here. A closing parenthesis directly followed by a double quote
// would end it early. The text repeats facts held in code, such as exit codes 2 and 3 (kUsageExit
// and kFirmwareFaultExit) and option names, so a change there needs one here too.
constexpr const char *kFooter = R"(Quitting:
  With the console on this terminal, Ctrl-] (as in telnet) or Ctrl-C quits; the
  terminal runs in raw mode and is restored on every exit. SIGINT, SIGTERM,
  SIGHUP and SIGQUIT quit too, at any stage (exit 128+N). Without --for the
  board runs until then; with --for it exits 0 when that much board time has
  run.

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

Input script (--input FILE), one event a line; '#' starts a comment, on a line
of its own or after an event:
  SECONDS LINE "TEXT"           bytes, C-style escapes (\r \n \t \0 \\ \" \xHH \NNN)
  SECONDS LINE hex HH [HH ...]  bytes in hex
  SECONDS LINE error KIND       one damaged character: framing, noise or overrun
  SECONDS module brown-out      the module model restarts as after a supply dip
LINE is console or module; SECONDS is board time, e.g.
  0.500 console "hello\r"
  2.0   module hex 41 54 0d 0a
  3.0   module error framing
Bytes on one line go back to back at 115200 baud from their time (or from when
the line is free). Files given to --input, --adc file:, --image and --starter
are read up to 64 MiB.

Trace (--trace FILE): JSON Lines in board-time order, t_us in microseconds:
  {"t_us": 1000329.875, "line": "module", "dir": "tx", "byte": 65}
  {"t_us": 100243.094, "pin": "PA1", "level": 1}
  {"t_us": 215.984, "rule": "adc-unsettled", "kind": "wrong-result", "register": "ADC1_CR2", "value": 1}
dir is seen from the board (tx leaves it); a byte's time is the end of its stop bit.
A chip rule broken with a defined but wrong result is a rule event (and a line
on stderr); one that leaves the chip undefined stops the run, exit 3.

Waveform (--vcd FILE): every output pin, the serial pins PA9, PA10 (console
TX, RX) and PA2, PA3 (module TX, RX) bit by bit, and the ADC1 count at each
change, in steps of 100 ns of board time; with --image also the number of the
exception the core runs (bench_board.cpu exception, 0 in thread mode). Decode
a line with sigrok:
  sigrok-cli -i FILE -I vcd -P uart:rx=PA9:baudrate=115200 -B uart=rx

Emulated board (--image ELF): the board image itself, from the true reset
through the starter (starter.elf beside the image unless --starter), on an
emulated Cortex-M3 over the same models; every other option works as on the
host board. --stats prints its figures on stderr at exit: instructions per
entry of each handler, the handlers' share of the CPU, the worst interrupt
latency, the receive re-arm margin, the stack's high-water mark and the heap.

Debugging (--image ELF --gdb PORT): gdb-multiarch ELF, then target remote :PORT.
While gdb holds the board, board time stands still and the links stay open;
monitor time shows board time, monitor reset restarts the core.

Exit status: 0 after --for or the quit key, 2 for a bad option or input, 3 when
the firmware faults (on the emulated board the core's report on stderr), 1 for
a failure while running, 128+N after signal N, 141 when standard output is
closed before the end.)";

// An error line is cut here: CLI11's own messages may carry a whole argument.
constexpr std::size_t kMaxErrorChars = 200;

// One of `words`, or tty:PATH.
Endpoint parse_endpoint(const std::string &text, std::initializer_list<const char *> words) {
  // Holds the words of both line options; the caller's `words` decide which of them are accepted.
  // A word passed in `words` but absent here would make at() throw std::out_of_range, which is not
  // an InputError, so a new word goes in both places.
  static const std::map<std::string, Endpoint::Kind> kinds = {{"stdio", Endpoint::Kind::stdio},
                                                              {"pty", Endpoint::Kind::pty},
                                                              {"at", Endpoint::Kind::model},
                                                              {"none", Endpoint::Kind::none}};
  // Tested ahead of the words, so both line options take a device: "tty:/dev/ttyUSB0" gives kind
  // tty with path "/dev/ttyUSB0".
  if (text.starts_with("tty:")) {
    // The rows that call this name no FileUse, so the file name pass in parse_options skips them
    // and the path has to be checked here.
    check_file_name(text.substr(4));
    return {Endpoint::Kind::tty, text.substr(4)};
  }
  // Collects the refused words for the error text. With stdio and pty it ends as "expected stdio,
  // pty, or tty:PATH"; a match returns early and drops it.
  std::string choices;
  for (const char *word : words) {
    if (text == word) {
      return {kinds.at(word), {}};
    }
    // The comma after each word, the last included, is what joins the list to "or tty:PATH".
    choices += std::string(word) + ", ";
  }
  throw InputError("expected " + choices + "or tty:PATH");
}

// Reads a whole string as a decimal port. Zero passes, since the options that use this take it as
// a request for a free port. from_chars skips no blanks and takes no sign for an unsigned value,
// so " 80", "+80" and "-1" are all refused.
std::uint16_t parse_port(const std::string &text) {
  unsigned value = 0;
  const char *const end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // Each test stops a different mistake: "4000x" leaves ptr at the x, short of end; 99999999999
  // does not fit a 32-bit unsigned and sets ec; 70000 parses well but is over 65535.
  if (text.empty() || ptr != end || ec != std::errc{} || value > 65535) {
    throw InputError("expected a port number, 0 to 65535");
  }
  // The range test above keeps this narrowing from losing bits.
  return static_cast<std::uint16_t>(value);
}

// Every option, once: how CLI11 shows and takes it, and how its value becomes
// a setting. A mistake in a value reads "OPTION VALUE: what is wrong", except
// a file's own faults, which say "FILE:LINE: what is wrong". The rows are in
// the order --help lists them.
enum class Takes : std::uint8_t {
  flag,        // no value: sets `flag`
  value,       // one value (CLI11 refuses a second)
  repeatable,  // a value each time it is given
};

// A flag row sets `flag` and leaves `take` null; the other rows do the reverse. parse_options
// picks the pointer by `takes` and does not test it for null, so the three must agree.
struct OptionRow {
  const char *name;
  Takes takes;
  // Names a file: the file rule checks the name before any value is taken.
  std::optional<FileUse> file;
  const char *type_name;  // the value's name in --help; none for a flag
  const char *help;
  // A pointer to member, so that the constant table can name a setting before an Options object
  // exists; parse_options joins it to its own object.
  bool Options::*flag;                                      // a flag's setting
  // A plain function pointer: the lambdas in the table convert to it only because they capture
  // nothing.
  void (*take)(const std::string &value, Options &options);  // a value's
};

// Row order also sets the order in which values are applied, whatever their order on the command
// line. Only the values of one repeatable option keep the order they were given in.
const OptionRow kOptionRows[] = {
    {"--for", Takes::value, std::nullopt, "SECONDS",
     "Run this much board time, then exit 0 (default: until the quit key)", nullptr,
     [](const std::string &v, Options &o) { o.run_for = parse_board_seconds(v); }},
    {"--fast", Takes::flag, std::nullopt, nullptr,
     "Run board time as fast as the host allows instead of pacing it to the wall clock", &Options::fast, nullptr},
    {"--adc", Takes::value, std::nullopt, "SOURCE",
     "Analog input on PB1: a count 0 to 4095, a voltage 0 to 3.3 ending in V (1.65V), "
     "sine:AMPL_V:FREQ_HZ[:OFFSET_V] (offset 1.65 V by default), or file:PATH of \"SECONDS COUNT\" "
     "lines, each count held until the next; default 2048",
     nullptr, [](const std::string &v, Options &o) { o.adc = parse_adc(v); }},
    {"--trace", Takes::value, FileUse::write, "FILE", "Write every line byte and pin change to FILE as JSON Lines",
     nullptr, [](const std::string &v, Options &o) { o.trace_path = v; }},
    {"--vcd", Takes::value, FileUse::write, "FILE",
     "Write the pins as a waveform to FILE (Value Change Dump, for GTKWave and sigrok/PulseView)", nullptr,
     [](const std::string &v, Options &o) { o.vcd_path = v; }},
    {"--input", Takes::repeatable, FileUse::read, "FILE",
     "Timed input for either line from a script FILE (format below); repeatable", nullptr,
     [](const std::string &v, Options &o) { o.scripts.push_back(std::make_shared<ScriptFile>(v)); }},
    {"--send", Takes::repeatable, std::nullopt, "LINE@SECONDS=TEXT",
     "Timed input from the command line: LINE@SECONDS=TEXT, TEXT with C-style escapes, e.g. "
     "console@1.5='hi\\r'; repeatable",
     nullptr, [](const std::string &v, Options &o) { o.inputs.push_back(parse_send(v)); }},
    {"--console", Takes::value, std::nullopt, "WHERE",
     "Where the console line goes: stdio (this terminal or pipe), pty (a new pseudo-terminal, its name "
     "printed on stderr) or tty:PATH (a serial device); default stdio",
     nullptr,
     [](const std::string &v, Options &o) {
       // Only these words count for the console: "at" is in the map of kinds but is refused here.
       o.console = parse_endpoint(v, {"stdio", "pty"});
     }},
    {"--module", Takes::value, std::nullopt, "WHAT",
     "What is on the module line: at (the Wi-Fi module model), none (nothing answers) or tty:PATH "
     "(a real module on a serial device); default at",
     nullptr,
     [](const std::string &v, Options &o) {
       o.module = parse_endpoint(v, {"at", "none"});
     }},
    {"--tcp-port", Takes::value, std::nullopt, "N",
     "Listen for the model's TCP server on 127.0.0.1 at this port instead of the one the firmware asks "
     "for (4000); 0 takes a free port, printed on stderr",
     nullptr, [](const std::string &v, Options &o) { o.tcp_port = parse_port(v); }},
    {"--image", Takes::value, FileUse::read, "ELF",
     "Run this board image (build/firmware/bench-board.elf) on the emulated board instead of the "
     "firmware compiled for the host",
     nullptr, [](const std::string &v, Options &o) { o.image_path = v; }},
    {"--starter", Takes::value, FileUse::read, "ELF",
     "The starter in the first 16 KiB of flash for --image; default starter.elf beside the image", nullptr,
     [](const std::string &v, Options &o) { o.starter_path = v; }},
    {"--stats", Takes::flag, std::nullopt, nullptr,
     "At exit, print the emulated board's figures on stderr (handlers, latency, re-arm margin, stack "
     "and heap); needs --image",
     &Options::stats, nullptr},
    {"--profile", Takes::value, FileUse::write, "FILE",
     "At exit, write where the emulated core's cycles went to FILE in the callgrind format (per "
     "function and source line, calls included; for callgrind_annotate and KCachegrind); needs --image",
     nullptr, [](const std::string &v, Options &o) { o.profile_path = v; }},
    {"--coverage", Takes::value, FileUse::write, "FILE",
     "At exit, write the image's source lines and branches the run executed to FILE as an lcov "
     "tracefile (for genhtml); needs --image",
     nullptr, [](const std::string &v, Options &o) { o.coverage_path = v; }},
    {"--gdb", Takes::value, std::nullopt, "PORT",
     "Serve gdb on 127.0.0.1 at this port for the emulated board (needs --image); 0 takes a free "
     "port; the port is printed on stderr",
     nullptr, [](const std::string &v, Options &o) { o.gdb_port = parse_port(v); }},
    {"--gdb-wait", Takes::flag, std::nullopt, nullptr,
     "With --gdb: start halted at the reset entry until gdb continues the board", &Options::gdb_wait, nullptr},
};

// Taken from the table, so the value slots in parse_options grow with it when a row is added.
constexpr std::size_t kOptionCount = std::size(kOptionRows);

// Runs one row's conversion and puts the option and value in front of its complaint. It must not
// be called for a flag row, whose `take` is null.
void apply(const OptionRow &row, const std::string &value, Options &options) {
  try {
    row.take(value, options);
  } catch (const LocatedError &) {
    // A LocatedError already says which file and line is at fault, so it passes on without the
    // option prefix. This handler stands first so that the one below can't add it.
    throw;
  } catch (const InputError &e) {
    // An empty value is shown as '' so that the message doesn't seem to have lost a word. For
    // --gdb 70000 it gives the option, the quoted value, then "expected a port number, 0 to
    // 65535".
    throw InputError(std::string(row.name) + " " + (value.empty() ? "''" : quote_input(value)) + ": " + e.what());
  }
}

// Makes any message into a single line with exit code 2. The message is taken by value because it
// is edited in place.
ParseOutcome usage_error(std::string message) {
  // Line breaks turn into spaces before printable sees them, and the loop below then trims those
  // left at the end.
  std::replace(message.begin(), message.end(), '\n', ' ');
  while (!message.empty() && message.back() == ' ') {
    message.pop_back();
  }
  std::string line = printable(message);
  // Measured after printable, on the text as it will be shown. A line of 250 characters keeps 200
  // and gains "...", 203 in all; the program name and the --help hint are added later, so the cut
  // never removes them.
  if (line.size() > kMaxErrorChars) {
    line.resize(kMaxErrorChars);
    line += "...";
  }
  return {std::nullopt, kUsageExit, "bench-board: " + line + " (see --help)"};
}

}  // namespace

// Works in stages that must keep their order: register the rows, let CLI11 parse, check file
// names, convert values, check combinations, sort. A failure in any of these checks returns an
// outcome without options, so the caller never gets a half-filled set.
ParseOutcome parse_options(int argc, const char *const *argv) {
  CLI::App app{kDescription, "bench-board"};
  app.footer(kFooter);
  app.get_formatter()->column_width(34);

  // The values are bound so that CLI11 refuses a single option given twice;
  // the rows read them back from CLI11 in order.
  Options options;
  // Slot i belongs to row i. CLI11 keeps references to these strings and vectors, and to the flags
  // inside `options`, so they must stay in place until the parse is over.
  std::array<std::string, kOptionCount> single;
  std::array<std::vector<std::string>, kOptionCount> repeated;
  for (std::size_t i = 0; i < kOptionCount; ++i) {
    const OptionRow &row = kOptionRows[i];
    switch (row.takes) {
      case Takes::flag:
        // Bound straight to the setting: the parse itself writes the flag, and no later step has
        // to.
        app.add_flag(row.name, options.*row.flag, row.help);
        break;
      case Takes::value:
        app.add_option(row.name, single.at(i), row.help)->type_name(row.type_name);
        break;
      case Takes::repeatable:
        // An option bound to a vector would otherwise go on taking the words that follow it. With
        // this off, each --input or --send takes one value and must be repeated for another.
        app.add_option(row.name, repeated.at(i), row.help)->type_name(row.type_name)->allow_extra_args(false);
        break;
    }
  }

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp &) {
    // CallForHelp derives from ParseError, so it has to be caught first; otherwise --help would
    // end as a usage error with code 2.
    return {std::nullopt, 0, app.help()};
  } catch (const CLI::ParseError &e) {
    return usage_error(e.what());
  }

  try {
    // Before any file is read: a name that can't be a file is told as such,
    // the files to read before those to write.
    for (const FileUse use : {FileUse::read, FileUse::write}) {
      for (const OptionRow &row : kOptionRows) {
        // A row that names no file holds an empty optional, which equals neither use, so it is
        // skipped in both rounds.
        if (row.file != use) {
          continue;
        }
        // Empty when the option was not given, so an absent option is not checked. The name check
        // also runs over each value of a repeated option.
        for (const std::string &value : app.get_option(row.name)->results()) {
          try {
            check_file_name(value);
          } catch (const InputError &e) {
            throw InputError(file_refusal(row.name, value, e.what()));
          }
        }
      }
    }
    for (const OptionRow &row : kOptionRows) {
      // Flags were set during the parse, and their rows have no `take` to call.
      if (row.takes == Takes::flag) {
        continue;
      }
      // An option left out yields no values, so its setting keeps the default from Options.
      for (const std::string &value : app.get_option(row.name)->results()) {
        apply(row, value, options);
      }
    }
    // The combination checks wait until all values are stored, so options may come in any order.
    // The optional itself is tested, not the number: --gdb 0 holds a port of 0 and still counts as
    // given.
    if (options.gdb_port && options.image_path.empty()) {
      throw InputError("--gdb needs --image (gdb debugs the emulated board)");
    }
    // With the check above, this makes --gdb-wait depend on --image as well.
    if (options.gdb_wait && !options.gdb_port) {
      throw InputError("--gdb-wait needs --gdb");
    }
    if (options.tcp_port && options.module.kind != Endpoint::Kind::model) {
      throw InputError("--tcp-port needs the module model (--module at)");
    }
    // Needs the script files already opened by the --input row and the final --module setting, so
    // it can't move into either row.
    const bool brown_out =
        std::any_of(options.scripts.begin(), options.scripts.end(), [](const auto &f) { return f->has_brown_out(); });
    if (brown_out && options.module.kind != Endpoint::Kind::model) {
      throw InputError("a brown-out in --input needs the module model (--module at)");
    }
    if (options.image_path.empty()) {
      // Asks CLI11 whether the option appeared, not what it holds; an empty starter_path is also
      // the normal default with --image.
      if (app.count("--starter") > 0) {
        throw InputError("--starter needs --image");
      }
      if (options.stats) {
        // The host board runs the firmware natively: it has no instructions to count.
        throw InputError("--stats needs --image (the figures come from the emulated core)");
      }
      if (!options.profile_path.empty()) {
        throw InputError("--profile needs --image (the profile comes from the emulated core)");
      }
      if (!options.coverage_path.empty()) {
        throw InputError("--coverage needs --image (the coverage comes from the emulated core)");
      }
    }
  } catch (const InputError &e) {
    // Collects refusals from the name pass, the conversions and the combination checks alike; the
    // first one thrown is the only one reported.
    return usage_error(e.what());
  }
  // --send events arrive in command line order, while Options promises them in time order:
  // console@2=b given before console@1=a must come out second. Events from --input files are not
  // in this list.
  sort_by_time(options.inputs);
  return {std::move(options), 0, {}};
}

}  // namespace runner
