// The runner's pieces on their own: input scripts, analog sources, the trace
// format, pacing, options, and the run loop against a fake board.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "analog.hpp"
#include "console_io.hpp"
#include "options.hpp"
#include "pacer.hpp"
#include "runner.hpp"
#include "script.hpp"
#include "sim/analog.hpp"
#include "trace.hpp"

namespace {

using runner::InputError;
using runner::InputEvent;
using sim::Cycles;
using sim::Line;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// A string literal passed here ends at its first zero byte, since it converts through a C string.
// Expected data holding zeros is written as a byte list instead.
std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// Turns a thrown InputError into its text so that a table can compare messages. Other exception
// types pass through and fail the test, and a call that throws nothing gives a text that matches
// none of the expected messages.
std::string message_of(auto &&fn) {
  try {
    fn();
  } catch (const InputError &e) {
    return e.what();
  }
  return "(no error)";
}

// --- scripts -------------------------------------------------------------

struct ScriptCase {
  const char *text;
  Cycles at;
  Line line;
  bool is_error;
  // Compared only where is_error is set; rows with bytes leave it at its default.
  sim::RxError error;
  std::vector<std::uint8_t> bytes;
};

// Each row is a one-line script that must give exactly one event. Times become core cycles at 64
// to the microsecond, so 0.000016 s is 16 us, or 1024 cycles. The rows also mix blanks and tabs
// between fields, and put a # inside quotes, where it is payload and starts no comment.
TEST(Script, ParsesEachKindOfPayload) {
  const std::vector<ScriptCase> cases = {
      {R"(1.500 console "hello\r")", sim::milliseconds(1500), Line::console, false, {}, bytes_of("hello\r")},
      {"2 module hex 41 0x42 0d", sim::seconds(2), Line::module, false, {}, {0x41, 0x42, 0x0d}},
      {"3.0 module error framing", sim::seconds(3), Line::module, true, sim::RxError::framing, {}},
      {"0.25\tconsole  error noise  ", sim::milliseconds(250), Line::console, true, sim::RxError::noise, {}},
      {"0 console error overrun", 0, Line::console, true, sim::RxError::overrun, {}},
      {R"(0.000016 console "a \"q\" # not a comment")",
       1024,
       Line::console,
       false,
       {},
       bytes_of("a \"q\" # not a comment")},
      // A complete event may end in a comment after a blank.
      {R"(0.5 console "hello\r"   # bytes "quoted" too)", sim::milliseconds(500), Line::console, false, {},
       bytes_of("hello\r")},
      {"2.0 module hex 41 54 0d 0a # bytes in hex", sim::seconds(2), Line::module, false, {}, {0x41, 0x54, 0x0d, 0x0a}},
      {"3.0 module error framing\t# one damaged character", sim::seconds(3), Line::module, true, sim::RxError::framing,
       {}},
  };
  for (const ScriptCase &c : cases) {
    SCOPED_TRACE(c.text);
    const std::vector<InputEvent> events = runner::parse_script(c.text, "s");
    // Must stop the test on a mismatch, as the lines below index the first event.
    ASSERT_EQ(events.size(), 1U);
    EXPECT_EQ(events[0].at, c.at);
    EXPECT_EQ(events[0].line, c.line);
    EXPECT_EQ(events[0].is_error, c.is_error);
    if (c.is_error) {
      EXPECT_EQ(events[0].error, c.error);
    }
    // Checked for error events too: they must carry no bytes.
    EXPECT_EQ(events[0].bytes, c.bytes);
  }
}

// The script has events c at 2 s and a, b and d at 1 s, in the order c, a, b, d. A stable sort
// gives a, b, d, c; an unstable one could swap the three equal times. The text also has a line
// ending in CR LF, an empty line and a last line without a newline.
TEST(Script, SkipsCommentsAndSortsByTimeKeepingTheOrderOfEqualTimes) {
  const std::vector<InputEvent> events = runner::parse_script(
      "# a comment\n\n2 console \"c\"\r\n1 console \"a\"\n   # indented comment\n1 module \"b\"\n1 console \"d\"", "s");
  ASSERT_EQ(events.size(), 4U);
  std::string order;
  for (const InputEvent &e : events) {
    // at() throws on an event without bytes, where indexing would read past the end.
    order += static_cast<char>(e.bytes.at(0));
  }
  EXPECT_EQ(order, "abdc");
}

// The example of docs/runner.md, as written there.
TEST(Script, TakesTheDocumentedExampleWithItsTrailingComments) {
  const std::vector<InputEvent> events = runner::parse_script(R"(# SECONDS LINE PAYLOAD
0.500 console "hello\r"          # bytes; C-style escapes: \r \n \t \0 \\ \" \xHH \NNN ...
2.0   module hex 41 54 0d 0a     # bytes in hex
3.0   module error framing       # one damaged character: framing, noise or overrun
3.0   module "OK\r\n"            # right behind it, one character later
9.0   module brown-out           # the module model restarts, as after a dip of its supply
)",
                                                              "example.txt");
  // Seven lines of text would be too many: the heading is a comment, and each of the others gives
  // one event.
  ASSERT_EQ(events.size(), 5U);
  EXPECT_EQ(events[0].bytes, bytes_of("hello\r"));
  EXPECT_EQ(events[1].bytes, bytes_of("AT\r\n"));
  // The damaged character and the text behind it share the time 3.0, so their places here also
  // depend on equal times keeping the script's order.
  EXPECT_TRUE(events[2].is_error);
  EXPECT_EQ(events[3].bytes, bytes_of("OK\r\n"));
  // A brown-out is a flag of its own on the event, neither bytes nor a receive error.
  EXPECT_TRUE(events[4].brown_out);
  EXPECT_EQ(events[4].at, sim::seconds(9));
}

// The expected texts are prefixes, so a message may go on with more detail. A # needs a blank
// before it to start a comment: in "42#" it belongs to the hex byte and makes it bad.
TEST(Script, NamesTheFileAndLineOfABadEntry) {
  const std::vector<std::pair<const char *, const char *>> cases = {
      {"x console \"a\"", "f.txt:2: bad time 'x'"},
      {"-1 console \"a\"", "f.txt:2: time -1 is outside"},
      {"1 uart \"a\"", "f.txt:2: unknown line 'uart'"},
      {"1", "f.txt:2: missing line"},
      {"1 console", "f.txt:2: missing payload"},
      {"1 console # only a comment", "f.txt:2: missing payload"},
      {"1 console error # no kind", "f.txt:2: error needs a kind"},
      {"1 console hex 41 42# no blank", "f.txt:2: bad hex byte '42#'"},
      {"1 console \"abc", "f.txt:2: unterminated string"},
      {"1 console \"a\" b", "f.txt:2: unexpected text after the closing quote"},
      {"1 console \"\"", "f.txt:2: empty string"},
      {R"(1 console "\q")", R"(f.txt:2: unknown escape \q)"},
      {"1 console hex 4G", "f.txt:2: bad hex byte '4G'"},
      {"1 console hex 123", "f.txt:2: bad hex byte '123'"},
      {"1 console hex", "f.txt:2: hex needs at least one byte"},
      {"1 console error parity", "f.txt:2: unknown receive error 'parity'"},
      {"1 console error", "f.txt:2: error needs a kind"},
      {"1 console error framing now", "f.txt:2: unexpected text after the error kind"},
      {"1 console bytes 41", "f.txt:2: unknown payload 'bytes'"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.first);
    const std::string text = std::string(R"(0 console "ok")") + "\n" + c.first + "\n";
    EXPECT_THAT(message_of([&] { (void)runner::parse_script(text, "f.txt"); }), StartsWith(c.second));
  }
}

// Octal escapes take up to three digits: \101 is 65, the letter A, while \0101 is \010, or 8,
// followed by the character 1. Hex takes one or two digits, so \xFg is 15 and then g.
TEST(Script, UnescapesCStyle) {
  const std::vector<std::pair<const char *, std::vector<std::uint8_t>>> cases = {
      {R"(a\r\n\t)", {'a', '\r', '\n', '\t'}},           {R"(\0\x00\xff\xFg)", {0, 0, 0xff, 0x0f, 'g'}},
      {R"(\101\0101\377)", {'A', 0x08, '1', 0xff}},      {R"(\\\"\')", {'\\', '"', '\''}},
      {R"(\a\b\e\f\v)", {0x07, 0x08, 0x1b, 0x0c, 0x0b}},
  };
  for (const auto &[text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(runner::unescape(text), expected);
  }
  // In turn: a backslash with nothing after it, \x with no digit, \x before a character that is no
  // hex digit, octal 400, which is 256 and too big for a byte, and an unknown letter.
  for (const char *bad : {"\\", "\\x", "\\xg", "\\400", "\\z"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW((void)runner::unescape(bad), InputError);
  }
}

TEST(Script, SendOptionTakesLineTimeAndText) {
  const InputEvent e = runner::parse_send("module@2.5=AT\\r\\n");
  EXPECT_EQ(e.line, Line::module);
  EXPECT_EQ(e.at, sim::milliseconds(2500));
  EXPECT_EQ(e.bytes, bytes_of("AT\r\n"));
  // The text may hold '@' and '='.
  EXPECT_EQ(runner::parse_send("console@1=a@b=c").bytes, bytes_of("a@b=c"));
  // In the first row the = comes before the @, and in the second there is no @ at all; both fail
  // on the overall form before the line's name or the time is looked at.
  const std::vector<std::pair<const char *, const char *>> bad = {
      {"console=1@x", "expected LINE@SECONDS=TEXT"}, {"console1=x", "expected LINE@SECONDS=TEXT"},
      {"tty@1=x", "unknown line 'tty'"},            {"console@x=y", "bad time 'x'"},
      {"console@1=", "empty text"},
  };
  for (const auto &c : bad) {
    SCOPED_TRACE(c.first);
    EXPECT_THAT(message_of([&] { (void)runner::parse_send(c.first); }), StartsWith(c.second));
  }
}

// --- analog sources --------------------------------------------------------

TEST(Analog, VoltsRoundToTheNearestCountAndClamp) {
  // The count is volts / 3.3 * 4095, rounded. 1.65 V gives 2047.5 and rounds up to 2048; 0.0004 V
  // gives 0.496 and becomes 0, while 0.0005 V gives 0.62 and becomes 1. Voltages outside 0 to 3.3
  // V stick at the nearer end.
  const std::vector<std::pair<double, std::uint16_t>> cases = {{0.0, 0},    {1.65, 2048}, {3.3, 4095}, {0.0004, 0},
                                                               {0.0005, 1}, {-1.0, 0},    {5.0, 4095}};
  for (const auto &[volts, count] : cases) {
    SCOPED_TRACE(volts);
    EXPECT_EQ(sim::volts_to_count(volts), count);
  }
}

TEST(Analog, EachSourceGivesItsCounts) {
  struct Case {
    const char *source;
    // Pairs of a board time in cycles and the count the source must give then.
    std::vector<std::pair<Cycles, std::uint16_t>> samples;
  };
  // A bare number is a count, and a number ending in V or v is a voltage. The first sine has no
  // offset and swings around 1.65 V: its peak is 2.65 V, or 3288, and its trough 0.65 V, or 807.
  // The second would reach 6.6 V at its peak and so stays at 4095.
  const std::vector<Case> cases = {
      {"0", {{0, 0}, {sim::seconds(5), 0}}},
      {"4095", {{0, 4095}}},
      {"1.65V", {{0, 2048}}},
      {"3.3v", {{0, 4095}}},
      // 1 Hz around 1.65 V: the peak at a quarter second, the trough at three.
      {"sine:1.0:1", {{0, 2048}, {sim::milliseconds(250), 3288}, {sim::milliseconds(750), 807}}},
      // Clamped to the converter's range.
      {"sine:3.3:1:3.3", {{sim::milliseconds(250), 4095}, {sim::milliseconds(750), 0}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.source);
    // Parsing and building the source are separate steps, so the text is read once and the source
    // is then called with any board time.
    const sim::AnalogSource source = runner::make_source(runner::parse_adc(c.source));
    for (const auto &[t, count] : c.samples) {
      EXPECT_EQ(source(t), count) << "at " << t;
    }
  }
}

TEST(Analog, StepsHoldEachCountUntilTheNext) {
  // Two entries share the time 1.0. That is allowed, and the later one wins: the source goes from
  // 100 straight to 300 and 200 never shows.
  const runner::AdcSteps steps = runner::parse_adc_steps("# t count\n0.5 100\n1.0 200\n\n1.0 300\n2 4095\n", "f");
  const sim::AnalogSource source = runner::make_source(steps);
  // The first count also holds before its own time, from 0 to 0.5 s, and the last one holds for
  // good. The samples at 999 ms and 1999 ms pin each change to the entry's time and not before it.
  const std::vector<std::pair<Cycles, std::uint16_t>> samples = {{0, 100},
                                                                 {sim::milliseconds(500), 100},
                                                                 {sim::milliseconds(999), 100},
                                                                 {sim::seconds(1), 300},
                                                                 {sim::milliseconds(1999), 300},
                                                                 {sim::seconds(2), 4095},
                                                                 {sim::seconds(9), 4095}};
  for (const auto &[t, count] : samples) {
    EXPECT_EQ(source(t), count) << "at " << t;
  }
  // Equal times pass, as above, but a smaller one is refused and not sorted, unlike events in an
  // input script.
  EXPECT_THAT(message_of([] { (void)runner::parse_adc_steps("1 5\n0.5 6\n", "f"); }),
              StartsWith("f:2: times go backwards"));
  EXPECT_THAT(message_of([] { (void)runner::parse_adc_steps("1 4096\n", "f"); }),
              StartsWith("f:1: count 4096 is outside"));
  EXPECT_THAT(message_of([] { (void)runner::parse_adc_steps("1\n", "f"); }), StartsWith("f:1: expected SECONDS COUNT"));
  // This message has no line number because it concerns the file as a whole.
  EXPECT_THAT(message_of([] { (void)runner::parse_adc_steps("# none\n", "f"); }), StartsWith("f: no counts"));
}

// Whole messages are compared here, not just their start. A count takes no sign, so -1 is a bad
// number, whereas -0.1V parses and then fails the range. 99999999999 is more than 32 bits hold and
// must still be reported as out of range, not cut down to some smaller value.
TEST(Analog, BadSourcesSayWhatIsWrong) {
  const std::vector<std::pair<const char *, const char *>> cases = {
      {"5000", "count 5000 is outside 0 to 4095"},
      {"99999999999", "count 99999999999 is outside 0 to 4095"},
      {"-1", "bad count '-1'"},
      {"4V", "voltage 4 V is outside 0 to 3.3 V"},
      {"-0.1V", "voltage -0.1 V is outside 0 to 3.3 V"},
      {"V", "bad voltage ''"},
      {"12x", "bad count '12x'"},
      {"sine:1", "expected sine:AMPL_V:FREQ_HZ[:OFFSET_V]"},
      {"sine:1:-2", "negative frequency '-2'"},
      {"file:/nonexistent/counts", "cannot read: No such file or directory"},
      {"file:/tmp", "is a folder"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.first);
    EXPECT_EQ(message_of([&] { (void)runner::parse_adc(c.first); }), c.second);
  }
}

// --- trace -------------------------------------------------------------------

TEST(Trace, TimesAreMicrosecondsWithThreeDecimalsRoundedToTheNanosecond) {
  // One cycle is 1/64 us, or 0.015625 us, which prints as 0.016. 5556 cycles are 86.8125 us, a tie
  // in the third decimal that rounds up to 86.813. The last row is a year plus 32 cycles, so the
  // half microsecond has to survive beside a 14-digit whole part.
  const std::vector<std::pair<Cycles, const char *>> cases = {
      {0, "0.000"},
      {1, "0.016"},   // 15.625 ns
      {63, "0.984"},  // 984.375 ns
      {64, "1.000"},
      {5556, "86.813"},  // 86.8125 us, a character at 115200 baud
      {sim::milliseconds(101), "101000.000"},
      {sim::seconds(86400ULL * 365) + 32, "31536000000000.500"},
  };
  for (const auto &[t, text] : cases) {
    EXPECT_EQ(runner::format_t_us(t), text) << t;
  }
}

// Lines are compared to the last byte, so spacing, the order of fields and the closing newline are
// all part of the format. 64,001,024 cycles divided by 64 give the 1000016.000 of the first line.
TEST(Trace, EventsAreTheDocumentedJsonLines) {
  EXPECT_EQ(runner::trace_line(sim::LineByte{64'001'024, Line::module, sim::Direction::tx, 65}),
            "{\"t_us\": 1000016.000, \"line\": \"module\", \"dir\": \"tx\", \"byte\": 65}\n");
  EXPECT_EQ(runner::trace_line(sim::LineByte{5556, Line::console, sim::Direction::rx, 255}),
            "{\"t_us\": 86.813, \"line\": \"console\", \"dir\": \"rx\", \"byte\": 255}\n");
  // The port letter and pin number join into one name, and the level prints as 1 or 0, not as true
  // or false.
  EXPECT_EQ(runner::trace_line(sim::PinChange{6464, 'A', 1, true}),
            "{\"t_us\": 101.000, \"pin\": \"PA1\", \"level\": 1}\n");
  EXPECT_EQ(runner::trace_line(sim::PinChange{0, 'D', 2, false}),
            "{\"t_us\": 0.000, \"pin\": \"PD2\", \"level\": 0}\n");
  // The rule's name and kind come from the entry chip_rule returns; the break itself adds the
  // register, the value and the time, 13823 / 64 = 215.984 us.
  EXPECT_EQ(runner::trace_line(sim::RuleBreak{&sim::chip_rule(sim::RuleId::adc_unsettled), "ADC1_CR2", 1, 13823, ""}),
            "{\"t_us\": 215.984, \"rule\": \"adc-unsettled\", \"kind\": \"wrong-result\", \"register\": "
            "\"ADC1_CR2\", \"value\": 1}\n");
}

// --- pacing --------------------------------------------------------------------

TEST(Pacer, BoardTimeIsDueAtTheSameRealTime) {
  EXPECT_EQ(runner::wall_of(sim::kCoreClockHz), std::chrono::seconds(1));
  EXPECT_EQ(runner::wall_of(sim::milliseconds(5)), std::chrono::milliseconds(5));
  // 8 cycles at 64 MHz are 125 ns, so the conversion has to keep fractions of a microsecond.
  EXPECT_EQ(runner::wall_of(8), std::chrono::nanoseconds(125));
  // A billion seconds is 6.4e16 cycles. Multiplying that by 1e9 before dividing by the clock rate
  // would overflow 64 bits, though the result in nanoseconds fits.
  EXPECT_EQ(runner::wall_of(sim::seconds(1'000'000'000)), std::chrono::seconds(1'000'000'000));

  const runner::Pacer::Clock::time_point t0{};
  // The pacer ties board time 1 s to t0, so a board that doesn't start from 0 isn't taken to be a
  // second ahead.
  runner::Pacer pacer(sim::seconds(1), t0);
  // On time or early: the board's time is due when the same real time has passed.
  EXPECT_EQ(pacer.due(sim::seconds(1) + sim::milliseconds(5), t0 + std::chrono::milliseconds(1)),
            t0 + std::chrono::milliseconds(5));
  // A little late: still due then (the next slice catches up).
  EXPECT_EQ(pacer.due(sim::seconds(1) + sim::milliseconds(10), t0 + std::chrono::milliseconds(200)),
            t0 + std::chrono::milliseconds(10));
}

TEST(Pacer, FarBehindItStartsAgainFromNowRatherThanRushing) {
  const runner::Pacer::Clock::time_point t0{};
  runner::Pacer pacer(0, t0);
  // One millisecond more than kMaxLag past the due time of 10 ms, the smallest lateness in whole
  // milliseconds that must cause a restart.
  const auto late = t0 + std::chrono::milliseconds(10) + runner::Pacer::kMaxLag + std::chrono::milliseconds(1);
  EXPECT_EQ(pacer.due(sim::milliseconds(10), late), late);
  // The restart tied board time 10 ms to `late`, so 5 ms more of board time is due 5 ms after it.
  // With the old tie this would be due in the past and the board would run flat out to catch up.
  EXPECT_EQ(pacer.due(sim::milliseconds(15), late), late + std::chrono::milliseconds(5));
}

// A board slower than the wall clock falls behind again and again; a process
// stopped once falls behind once.
TEST(Pacer, SaysItIsBehindOnlyWhenItFallsBehindTwiceWithinTheWindow) {
  using std::chrono::milliseconds;
  const runner::Pacer::Clock::time_point t0{};
  const auto lag = runner::Pacer::kMaxLag + milliseconds(1);
  struct Row {
    const char *what;
    runner::Pacer::Clock::duration second_restart_after;  // from the first; zero: none
    bool behind;
  };
  // The window includes its end: two restarts exactly kBehindWindow apart count as falling behind,
  // and one millisecond more doesn't.
  const Row rows[] = {
      {"once", {}, false},
      {"twice, within the window", runner::Pacer::kBehindWindow, true},
      {"twice, further apart", runner::Pacer::kBehindWindow + milliseconds(1), false},
  };
  for (const Row &row : rows) {
    runner::Pacer pacer(0, t0);
    const auto first = t0 + milliseconds(10) + lag;
    // A due time equal to the time passed in shows that a restart took place, which the rows rely
    // on for their count.
    ASSERT_EQ(pacer.due(sim::milliseconds(10), first), first) << row.what;
    // A zero duration marks the row that has no second restart.
    if (row.second_restart_after != runner::Pacer::Clock::duration{}) {
      const auto second = first + row.second_restart_after;
      ASSERT_EQ(pacer.due(sim::milliseconds(20), second), second) << row.what;
    }
    EXPECT_EQ(pacer.behind(), row.behind) << row.what;
  }
  // Running at half the wall clock's speed: behind after two restarts, within seconds.
  runner::Pacer slow(0, t0);
  auto wall = t0;
  sim::Cycles board = 0;
  bool said = false;
  // Each slice takes 10 ms of wall time for 5 ms of board time, so the lag grows by 5 ms a slice
  // until it passes kMaxLag and the pacer starts again. The limit of 400 slices, 4 s of simulated
  // wall time, ends the loop if the pacer never says so.
  for (int slice = 0; slice < 400 && !said; ++slice) {
    board += sim::milliseconds(5);
    wall += milliseconds(10);
    (void)slow.due(board, wall);
    said = slow.behind();
  }
  EXPECT_TRUE(said);
  // The loop stops at the first slice that reports it, so the wall time reached is the moment it
  // was said.
  EXPECT_LT(wall - t0, runner::Pacer::kBehindWindow) << "said within seconds, not at the end";
}

// --- options -------------------------------------------------------------------

runner::ParseOutcome parse(std::vector<const char *> args) {
  // parse_options takes its arguments laid out as main gets them, with the program's name first.
  // The list has no null pointer at its end, so the count is what bounds it.
  args.insert(args.begin(), "bench-board");
  return runner::parse_options(static_cast<int>(args.size()), args.data());
}

TEST(Options, ValuesBecomeBoardSettings) {
  // The two --send options are given with the later time first, so the checks on inputs below also
  // show that they come out sorted by time.
  const runner::ParseOutcome o = parse({"--for", "0.1", "--fast", "--adc", "1.65V", "--trace", "t.jsonl", "--send",
                                        "console@2=b", "--send", "module@1=a"});
  ASSERT_TRUE(o.options);
  EXPECT_EQ(o.options->run_for, sim::milliseconds(100));
  EXPECT_TRUE(o.options->fast);
  // Must stop the test, as std::get throws when the variant holds another kind of source.
  ASSERT_TRUE(std::holds_alternative<runner::AdcVolts>(o.options->adc));
  EXPECT_DOUBLE_EQ(std::get<runner::AdcVolts>(o.options->adc).volts, 1.65);
  EXPECT_EQ(o.options->trace_path, "t.jsonl");
  ASSERT_EQ(o.options->inputs.size(), 2U);
  EXPECT_EQ(o.options->inputs[0].line, Line::module);
  EXPECT_EQ(o.options->inputs[1].line, Line::console);

  const runner::ParseOutcome defaults = parse({});
  ASSERT_TRUE(defaults.options);
  // With no --for the run time stays empty, which differs from a run time of zero.
  EXPECT_FALSE(defaults.options->run_for);
  EXPECT_FALSE(defaults.options->fast);
  EXPECT_EQ(std::get<runner::AdcCount>(defaults.options->adc).count, 2048);
  EXPECT_EQ(defaults.options->console.kind, runner::Endpoint::Kind::stdio);
  EXPECT_EQ(defaults.options->module.kind, runner::Endpoint::Kind::model);
  EXPECT_FALSE(defaults.options->tcp_port);
}

TEST(Options, LinesGoWhereTheyAreSent) {
  using Kind = runner::Endpoint::Kind;
  // Each row holds the arguments, the console's kind, the module's kind and the path. A row
  // changes one line, and the other has to keep its default: stdio for the console, the model for
  // the module.
  const std::vector<std::tuple<std::vector<const char *>, Kind, Kind, std::string>> cases = {
      {{"--console", "pty"}, Kind::pty, Kind::model, ""},
      {{"--console", "tty:/dev/ttyUSB0"}, Kind::tty, Kind::model, "/dev/ttyUSB0"},
      {{"--module", "none"}, Kind::stdio, Kind::none, ""},
      {{"--module", "tty:/dev/ttyACM1"}, Kind::stdio, Kind::tty, "/dev/ttyACM1"},
  };
  for (const auto &[args, console, module, path] : cases) {
    SCOPED_TRACE(args.back());
    const runner::ParseOutcome o = parse(args);
    ASSERT_TRUE(o.options);
    EXPECT_EQ(o.options->console.kind, console);
    EXPECT_EQ(o.options->module.kind, module);
    // At most one of the two lines has a path in each row, so comparing the joined text also shows
    // that the other path is empty.
    EXPECT_EQ(o.options->console.path + o.options->module.path, path);
  }
  const runner::ParseOutcome any_port = parse({"--tcp-port", "0"});
  ASSERT_TRUE(any_port.options);
  // Port 0 is kept as a given value, apart from the empty option that means no port was asked for.
  EXPECT_EQ(any_port.options->tcp_port, 0);
}

TEST(Options, MistakesGiveOneLineAndExitCode2) {
  // Rows that expect just the program's name leave the wording of the message open. An empty value
  // is shown as '' so that it can be seen, and a control character is shown as \x01 and not sent
  // raw to the terminal. The last row has two arguments that are each valid alone and is refused
  // for the combination.
  const std::vector<std::pair<std::vector<const char *>, const char *>> cases = {
      {{"--bogus"}, "bench-board: "},
      {{"--for"}, "bench-board: "},
      {{"--for", "-1"}, "bench-board: --for -1: time -1 is outside 0 to 1e9 seconds"},
      {{"--for", "soon"}, "bench-board: --for soon: bad time 'soon'"},
      {{"--adc", "5000"}, "bench-board: --adc 5000: count 5000 is outside 0 to 4095"},
      {{"--adc", "4V"}, "bench-board: --adc 4V: voltage 4 V is outside 0 to 3.3 V"},
      {{"--input", "/nonexistent/script"}, "bench-board: --input /nonexistent/script: cannot read"},
      {{"--send", "console@1"}, "bench-board: --send console@1: expected LINE@SECONDS=TEXT"},
      {{"extra"}, "bench-board: "},
      {{"--console", "serial"}, "bench-board: --console serial: expected stdio, pty, or tty:PATH"},
      {{"--module", "tty:"}, "bench-board: --module tty:: needs a file name"},
      {{"--tcp-port", "65536"}, "bench-board: --tcp-port 65536: expected a port number, 0 to 65535"},
      {{"--tcp-port", "-1"}, "bench-board: --tcp-port -1: expected a port number"},
      {{"--trace", ""}, "bench-board: --trace '': needs a file name"},
      {{"--adc", "file:/tmp"}, "bench-board: --adc file:/tmp: is a folder"},
      {{"--input", "/tmp"}, "bench-board: --input /tmp: is a folder"},
      {{"--send", "uart\x01@1=x"}, "bench-board: --send uart\\x01@1=x: unknown line 'uart\\x01'"},
      {{"--tcp-port", "80", "--module", "none"}, "bench-board: --tcp-port needs the module model (--module at)"},
  };
  for (const auto &[args, start] : cases) {
    SCOPED_TRACE(args.back());
    const runner::ParseOutcome o = parse(args);
    // Empty options tell the caller not to run; exit_code then tells a mistake, 2, from a request
    // for help, 0.
    EXPECT_FALSE(o.options);
    EXPECT_EQ(o.exit_code, 2);
    EXPECT_THAT(o.text, StartsWith(start));
    EXPECT_THAT(o.text, HasSubstr("(see --help)"));
    // Not even a closing newline is allowed, so whoever prints the text has to add it.
    EXPECT_EQ(o.text.find('\n'), std::string::npos);
  }
}

// Asking for help also leaves the options empty, but it is no mistake, hence exit code 0. The
// words looked for cover the options as well as the quit key and the names used in the trace and
// script formats.
TEST(Options, HelpDescribesEveryOptionAndTheFormats) {
  const runner::ParseOutcome o = parse({"--help"});
  EXPECT_FALSE(o.options);
  EXPECT_EQ(o.exit_code, 0);
  for (const char *word : {"--for", "--fast", "--adc", "--trace", "--input", "--send", "Ctrl-]", "t_us", "framing"}) {
    EXPECT_THAT(o.text, HasSubstr(word));
  }
}

// --- the run loop on a fake board ------------------------------------------------

// Records what the runner asks of a board; plays back given line bytes and
// pin changes as their time passes, each slice's in the order given.
class FakeBoard final : public sim::Board {
 public:
  struct Send {
    Line line;
    std::vector<std::uint8_t> bytes;
    // cppcheck-suppress unusedStructMember ; read through board.sends in the tests
    bool is_error;
    // The time the runner asked for, next to the board's own time when the call came. The two are
    // equal when the runner hands an event over exactly when it is due.
    Cycles at;
    Cycles now;
  };

  [[nodiscard]] Cycles now() const override { return now_; }
  // Timed calls run at their own time; `overshoot` stops each slice that
  // many cycles late, as the emulated core does (it stops between blocks).
  void run_for(Cycles duration) override {
    const Cycles until = now_ + duration + overshoot;
    // Walks the list as given, not by time, so a test can report events out of order within a
    // slice.
    for (const auto &event : playback) {
      std::visit(
          [&](const auto &e) {
            // The interval leaves out its start and includes its end, so an event on the border of
            // two slices plays once. An event at time 0 would never play.
            if (e.t > now_ && e.t <= until) {
              notify(e);
            }
          },
          event);
    }
    // Timed calls run at their own board time, in time order (ties: the
    // order they were asked for), as on a real board.
    while (!timers_.empty() && timers_.begin()->first.first <= until) {
      // The entry leaves the map before its function runs, so that function can add timers. The
      // loop then looks at the front again, and a new timer due before the slice's end still runs
      // in this slice.
      auto node = timers_.extract(timers_.begin());
      // The clock is set to the timer's time first, so that sends made by the function record that
      // time and not the slice's end.
      now_ = node.key().first;
      node.mapped()();
    }
    now_ = until;
    ++slices;
  }
  void send_to_board(Line line, std::span<const std::uint8_t> bytes, Cycles at) override {
    sends.push_back({line, {bytes.begin(), bytes.end()}, false, at, now_});
  }
  // The kind of error is dropped; tests see just that an error was sent, with no bytes.
  void send_error_to_board(Line line, sim::RxError, Cycles at) override { sends.push_back({line, {}, true, at, now_}); }
  void attach(Line, sim::LineDevice *) override {}
  void set_analog(sim::AnalogSource source) override { analog = std::move(source); }
  void call_at(Cycles at, std::function<void()> fn) override {
    // A time already past becomes the present, so the clock never runs backwards. The sequence
    // number keeps equal times in the order asked for and makes every key unique; without it
    // emplace would silently drop the second of two.
    timers_.emplace(std::make_pair(std::max(at, now_), timer_seq_++), std::move(fn));
  }
  void observe_lines(std::function<void(const sim::LineByte &)> observer) override { lines_ = std::move(observer); }
  void observe_pins(std::function<void(const sim::PinChange &)> observer) override { pins_ = std::move(observer); }
  void observe_line_errors(std::function<void(const sim::LineError &)>) override {}

  std::vector<std::variant<sim::LineByte, sim::PinChange>> playback;
  std::vector<Send> sends;
  sim::AnalogSource analog;
  int slices = 0;
  Cycles overshoot = 0;

 private:
  // The overload chosen by the event's type picks the observer. Calling an empty std::function
  // throws, so the runner must have set both observers before a slice plays events of both types.
  void notify(const sim::LineByte &b) const { lines_(b); }
  void notify(const sim::PinChange &p) const { pins_(p); }

  Cycles now_ = 0;
  std::map<std::pair<Cycles, std::uint64_t>, std::function<void()>> timers_;
  std::uint64_t timer_seq_ = 0;
  std::function<void(const sim::LineByte &)> lines_;
  std::function<void(const sim::PinChange &)> pins_;
};

// Gives each test a fresh board, options and descriptors, with console output going to a file that
// can be read back. Runs are fast unless a test clears that option, so they don't wait for the
// wall clock.
class RunLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process number and the test's name keep tests that run at the same time out of each
    // other's folders.
    dir_ = std::filesystem::temp_directory_path() / ("bench-runner-" + std::to_string(::getpid()) + "-" +
                                                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    out_path_ = dir_ / "out";
    out_fd_ = ::open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(out_fd_, 0);
    io.out_fd = out_fd_;
    // Reading from /dev/null ends at once, so by default the board gets no console input.
    io.in_fd = ::open("/dev/null", O_RDONLY);
    options.fast = true;
  }
  void TearDown() override {
    (void)::close(out_fd_);
    (void)::close(io.in_fd);
    // Runs after the descriptors are closed and takes any trace or script files a test wrote with
    // it.
    std::filesystem::remove_all(dir_);
  }

  // Standard input from a pipe that holds `text` and is then closed.
  void input(std::string_view text) {
    // The text is written before anything reads, so it must fit in the pipe's buffer or the write
    // would block for ever. The read end replaces io.in_fd, whose old descriptor is closed here;
    // TearDown closes the new one.
    std::array<int, 2> fds{};
    ASSERT_EQ(::pipe(fds.data()), 0);
    ASSERT_EQ(::write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    (void)::close(fds[1]);
    (void)::close(io.in_fd);
    io.in_fd = fds[0];
  }

  // A file that can't be opened reads as an empty string, so a missing output shows up as a
  // mismatch.
  static std::string slurp(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  FakeBoard board;
  runner::Options options;
  runner::RunIo io;
  std::filesystem::path dir_;
  std::filesystem::path out_path_;
  int out_fd_ = -1;
};

// A paced run on a host that falls behind: the wall clock runs a second
// ahead at every reading, so the pacing restarts at every slice. The note says
// why once; after a debugger held the board, it names the debugger.
TEST_F(RunLoop, ABoardFallingBehindTheWallClockSaysWhyOnce) {
  for (const bool debugger : {false, true}) {
    SCOPED_TRACE(debugger ? "after a debugger held the board" : "no debugger");
    // Each round needs its own board, as the check on its final time assumes a start from 0.
    FakeBoard paced;
    options.fast = false;
    options.run_for = sim::milliseconds(100);
    std::chrono::steady_clock::time_point wall{};
    // Both functions refer to variables of this round, so io has to get new ones each time round.
    io.wall_clock = [&wall] { return wall += std::chrono::seconds(1); };
    int held_for = debugger ? 2 : 0;
    // With the debugger it answers true to the first two calls and false from then on, so the
    // board is held for a while and then let go.
    io.held = [&held_for] { return held_for-- > 0; };
    ::testing::internal::CaptureStderr();
    const int status = runner::run(paced, options, io);
    const std::string notes = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 0);
    // Pacing restarts change when slices run in real time, not how much board time the run covers.
    EXPECT_EQ(paced.now(), sim::milliseconds(100));
    const std::string host = "this host runs the board slower than the wall clock";
    const std::string held = "since the debugger held the board";
    EXPECT_THAT(notes, HasSubstr(debugger ? held : host));
    EXPECT_THAT(notes, ::testing::Not(HasSubstr(debugger ? host : held)));
    // Counting newlines shows that a single note was printed although the pacing restarted again
    // and again.
    EXPECT_EQ(std::count(notes.begin(), notes.end(), '\n'), 1) << notes;
  }
}

TEST_F(RunLoop, RunsExactlyTheBoardTimeAskedFor) {
  // The 7 extra cycles keep the end off any whole millisecond, so the last slice has to be cut to
  // fit.
  options.run_for = sim::milliseconds(1234) + 7;
  EXPECT_EQ(runner::run(board, options, io), 0);
  EXPECT_EQ(board.now(), sim::milliseconds(1234) + 7);
  // The runner must have given the board an analog source, even with no --adc set.
  EXPECT_TRUE(board.analog);
}

TEST_F(RunLoop, ScriptEventsReachTheBoardAtTheBoardTimeTheyName) {
  // The events are out of time order on purpose, and the two at 0.5 s must keep their order in the
  // text: console first, then module.
  options.inputs = runner::parse_script(
      "0.5 console \"ab\"\n0.25 module error framing\n0.5 module hex 41\n"
      "0.0 console \"z\"\n0.123456 console \"q\"\n",
      "s");
  options.run_for = sim::seconds(1);
  ASSERT_EQ(runner::run(board, options, io), 0);
  ASSERT_EQ(board.sends.size(), 5U);
  const std::vector<std::pair<Cycles, Line>> expected = {{0, Line::console},
                                                         {sim::from_seconds(0.123456), Line::console},
                                                         {sim::milliseconds(250), Line::module},
                                                         {sim::milliseconds(500), Line::console},
                                                         {sim::milliseconds(500), Line::module}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(board.sends[i].at, expected[i].first);
    // Equal to the time asked for, which shows that the runner waits until the board gets there.
    // Handing the event over at the start of a slice would also give the right `at`, but an
    // earlier `now`.
    EXPECT_EQ(board.sends[i].now, expected[i].first);
    EXPECT_EQ(board.sends[i].line, expected[i].second);
  }
  EXPECT_TRUE(board.sends[2].is_error);
  EXPECT_EQ(board.sends[3].bytes, bytes_of("ab"));
}

// A board that stops a few cycles past each slice's end still gets each
// event at its own time, in the script's order.
TEST_F(RunLoop, ScriptEventsKeepTheirTimeOnABoardThatStopsLate) {
  // A slice that should end at 250 ms ends 3 cycles later. A runner that handed the event over
  // between slices would be those 3 cycles late, so it has to arrange the call before the slice
  // starts.
  board.overshoot = 3;
  // The first at the first slice's end exactly: without the console on
  // standard input the --fast slices run from 0 in kFastSlice steps.
  io.console_on_stdio = false;
  options.inputs = runner::parse_script("0.25 module error framing\n0.5 console \"ab\"\n0.5 module hex 41\n", "s");
  // If the slice length changed, the event at 0.25 s would no longer fall on the end of the first
  // slice, and this test would quietly stop covering that case.
  static_assert(runner::kFastSlice == sim::milliseconds(250));
  options.run_for = sim::seconds(1);
  ASSERT_EQ(runner::run(board, options, io), 0);
  ASSERT_EQ(board.sends.size(), 3U);
  const std::vector<std::pair<Cycles, Line>> expected = {{runner::kFastSlice, Line::module},
                                                         {sim::milliseconds(500), Line::console},
                                                         {sim::milliseconds(500), Line::module}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(board.sends[i].at, expected[i].first);
    EXPECT_EQ(board.sends[i].now, expected[i].first) << "handed over when the board reached it, not after";
    EXPECT_EQ(board.sends[i].line, expected[i].second);
  }
}

TEST_F(RunLoop, ManyScriptEventsReachTheBoardOnTimeWithoutASliceEach) {
  // One event every half millisecond: a slice each would be 2,000 slices,
  // each two thread hand-overs on the real board.
  constexpr int kEvents = 2000;
  std::string text;
  for (int i = 0; i < kEvents; ++i) {
    // Event i is written as i times 1e-4 seconds, so neighbours are 0.1 ms apart and the last one,
    // 1999, is at 199.9 ms.
    text += std::to_string(i) + "e-4 console \"a\"\n";
  }
  options.inputs = runner::parse_script(text, "s");
  options.run_for = sim::seconds(1);
  ASSERT_EQ(runner::run(board, options, io), 0);
  ASSERT_EQ(board.sends.size(), static_cast<std::size_t>(kEvents));
  for (int i = 0; i < kEvents; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(board.sends[static_cast<std::size_t>(i)].at, sim::from_seconds(i * 1e-4));
    EXPECT_EQ(board.sends[static_cast<std::size_t>(i)].now, board.sends[static_cast<std::size_t>(i)].at);
  }
  // One second in slices of 250 ms makes 4, and one more is allowed, so the 2000 events can't have
  // cost a slice each.
  EXPECT_LE(board.slices, static_cast<int>(sim::seconds(1) / runner::kFastSlice) + 1);
}

TEST_F(RunLoop, ScriptFilesAndSendsMergeInTimeKeepingTheirOrderAtEqualTimes) {
  const auto write = [this](const char *name, const char *text) {
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before its path is returned.
    std::ofstream(dir_ / name) << text;
    return (dir_ / name).string();
  };
  // In order: read as the run goes. Out of order: held, sorted.
  const std::string in_order = write("a.txt", "# a\n0.1 console \"a1\"\n0.3 console \"a3\"\n0.3 module \"a4\"\n");
  const std::string shuffled = write("b.txt", "0.3 console \"b3\"\n0.2 module \"b2\"\n");
  // The count has to match the length of the array. The array lives until the end of this
  // statement, and the two path strings outlive it.
  const runner::ParseOutcome o = runner::parse_options(
      8, std::array<const char *, 8>{"bench-board", "--fast", "--input", in_order.c_str(), "--input", shuffled.c_str(),
                                     "--send", "console@0.3=s3"}
             .data());
  ASSERT_TRUE(o.options) << o.text;
  ASSERT_EQ(o.options->scripts.size(), 2U);
  EXPECT_TRUE(o.options->scripts[0]->streamed());
  EXPECT_FALSE(o.options->scripts[1]->streamed());
  // Replaces the fixture's options altogether; the run is still fast because --fast was among the
  // arguments.
  options = *o.options;
  options.run_for = sim::seconds(1);
  ASSERT_EQ(runner::run(board, options, io), 0);
  std::string order;
  for (const FakeBoard::Send &send : board.sends) {
    EXPECT_EQ(send.at, send.now);
    order += std::string(send.bytes.begin(), send.bytes.end()) + " ";
  }
  // At 0.3 s four events meet: the first file's two in their order, then the second file's, then
  // the one from --send. b2 at 0.2 s comes between the first file's events, so the files are
  // merged and not read one after the other.
  EXPECT_EQ(order, "a1 b2 a3 a4 b3 s3 ");
}

TEST_F(RunLoop, APacedRunServesALinkThatWakesDuringItsWaitAtOnce) {
  // A client knocking: a descriptor ready while the runner waits for the
  // wall clock. Its work runs then, within the wait, as often as it wakes.
  std::array<int, 2> knock{};
  ASSERT_EQ(::pipe(knock.data()), 0);
  // Each served knock but the last writes the next one, so the single byte written before the run
  // leads to three servings.
  int knocks_left = 3;
  std::vector<Cycles> served_at;
  io.wake_fds.emplace_back([&](std::vector<int> &fds) { fds.push_back(knock[0]); });
  io.between_slices.emplace_back([&](const sim::Board &b) {
    char c = 0;
    // The runner also calls this when nobody has knocked. The descriptor is set not to block, so
    // the read then fails at once and doesn't hold the run up.
    if (::read(knock[0], &c, 1) == 1) {
      served_at.push_back(b.now());
      if (--knocks_left > 0) {
        ASSERT_EQ(::write(knock[1], "k", 1), 1);
      }
    }
  });
  // Waiting in the pipe before the run starts, so it is served at board time 0.
  ASSERT_EQ(::write(knock[1], "k", 1), 1);
  ::fcntl(knock[0], F_SETFL, O_NONBLOCK);
  options.fast = false;
  options.run_for = sim::milliseconds(10);
  ASSERT_EQ(runner::run(board, options, io), 0);
  (void)::close(knock[0]);
  (void)::close(knock[1]);
  // The first before the first slice; the two that woke later in the first
  // wait, right then: neither waited for a slice of its own.
  EXPECT_EQ(served_at, (std::vector<Cycles>{0, runner::kPacedSlice, runner::kPacedSlice}));
}

TEST_F(RunLoop, PipedInputStartsAfterStartUpAndIsReadOnlyAsTheLineNeedsIt) {
  std::string text;
  // Repeating the alphabet makes lost, doubled or swapped characters show in the comparison at the
  // end.
  for (int i = 0; i < 300; ++i) {
    text += static_cast<char>('a' + i % 26);
  }
  input(text);
  // 300 characters at 115200 baud take about 26 ms, so the run leaves ample time for them once
  // they start.
  options.run_for = sim::milliseconds(200);
  ASSERT_EQ(runner::run(board, options, io), 0);

  std::string got;
  const Cycles character = sim::character_time(115200);
  Cycles line_end = 0;
  ASSERT_FALSE(board.sends.empty());
  // Input that is ready from the beginning still waits until kPipedInputStart, when the board's
  // program has had time to start.
  EXPECT_EQ(board.sends.front().at, runner::kPipedInputStart);
  for (const FakeBoard::Send &s : board.sends) {
    EXPECT_EQ(s.line, Line::console);
    EXPECT_EQ(s.at, s.now);
    got.append(s.bytes.begin(), s.bytes.end());
    // Works out when the serial line falls idle: a chunk starts when it is sent or when the chunk
    // before it ends, whichever is later, and takes one character time per byte.
    line_end = std::max(line_end, s.at) + s.bytes.size() * character;
    // Never more than a chunk and the read-ahead in flight.
    EXPECT_LE(line_end - s.at, (64 + 16) * character);
  }
  EXPECT_EQ(got, text);
}

TEST_F(RunLoop, AnInputLeftOpenAndSilentDoesNotHoldTheRunUp) {
  std::array<int, 2> fds{};
  ASSERT_EQ(::pipe(fds.data()), 0);
  // The write end stays open until after the run, so the runner sees two bytes but never the end
  // of the input.
  ASSERT_EQ(::write(fds[1], "ab", 2), 2);
  (void)::close(io.in_fd);
  io.in_fd = fds[0];
  // Limits the real time spent waiting on a silent input. A fast run would otherwise stand still,
  // as its board time doesn't move while it waits.
  io.input_patience = std::chrono::milliseconds(10);
  options.run_for = sim::seconds(2);
  EXPECT_EQ(runner::run(board, options, io), 0);
  (void)::close(fds[1]);
  EXPECT_EQ(board.now(), sim::seconds(2));
  ASSERT_EQ(board.sends.size(), 1U);
  EXPECT_EQ(board.sends[0].bytes, bytes_of("ab"));
  EXPECT_EQ(board.sends[0].at, runner::kPipedInputStart);
}

TEST_F(RunLoop, QuitKeyOnATerminalEndsTheRunAndKeepsTheKeysBeforeIt) {
  // \x1d is Ctrl-], the quit key. The z after it must not reach the board.
  input("xy\x1dz");
  io.in_is_terminal = true;
  // No run time is set, so the quit key is what has to end this run.
  EXPECT_EQ(runner::run(board, options, io), 0);
  ASSERT_EQ(board.sends.size(), 1U);
  EXPECT_EQ(board.sends[0].bytes, bytes_of("xy"));
}

TEST_F(RunLoop, ConsoleBytesGoOutUnchangedAndTheTraceIsInTimeOrder) {
  options.trace_path = (dir_ / "trace.jsonl").string();
  options.run_for = sim::milliseconds(20);
  // Reported out of order within one slice: the trace still comes out sorted.
  board.playback = {sim::PinChange{300, 'A', 1, true},
                    sim::LineByte{100, Line::console, sim::Direction::tx, '\r'},
                    sim::LineByte{200, Line::module, sim::Direction::tx, 'M'},
                    sim::LineByte{250, Line::console, sim::Direction::rx, 'k'},
                    sim::LineByte{150, Line::console, sim::Direction::tx, 0},
                    sim::LineByte{sim::milliseconds(10), Line::console, sim::Direction::tx, 255}};
  ASSERT_EQ(runner::run(board, options, io), 0);
  // Standard output gets just what the board sent on the console line: not the module's M, nor the
  // k that went to the board. The length is given because the text contains a zero byte.
  EXPECT_EQ(slurp(out_path_), std::string("\r\0\xff", 3));
  // The first five entries share a slice and come out by time: 100, 150, 200, 250 and 300 cycles.
  // 100 / 64 is 1.5625 us, printed as 1.563.
  EXPECT_EQ(slurp(dir_ / "trace.jsonl"),
            "{\"t_us\": 1.563, \"line\": \"console\", \"dir\": \"tx\", \"byte\": 13}\n"
            "{\"t_us\": 2.344, \"line\": \"console\", \"dir\": \"tx\", \"byte\": 0}\n"
            "{\"t_us\": 3.125, \"line\": \"module\", \"dir\": \"tx\", \"byte\": 77}\n"
            "{\"t_us\": 3.906, \"line\": \"console\", \"dir\": \"rx\", \"byte\": 107}\n"
            "{\"t_us\": 4.688, \"pin\": \"PA1\", \"level\": 1}\n"
            "{\"t_us\": 10000.000, \"line\": \"console\", \"dir\": \"tx\", \"byte\": 255}\n");
}

TEST_F(RunLoop, AnUnwritableTraceIsAFailureBeforeTheBoardRuns) {
  options.trace_path = "/nonexistent/dir/trace.jsonl";
  options.run_for = sim::milliseconds(1);
  EXPECT_THROW((void)runner::run(board, options, io), std::runtime_error);
  // No slice has run, so the trace is opened before the board starts and a bad path costs no
  // emulation time.
  EXPECT_EQ(board.slices, 0);
}

}  // namespace
