// The waveform writer on its own: the file's header, identifiers and time
// order, and how characters are drawn on the serial pins.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "vcd.hpp"
#include "waves.hpp"

namespace {

using runner::CharacterShape;
using runner::Level;
using runner::WaveRecorder;
using sim::Cycles;
using ::testing::HasSubstr;

// A written file read back: the declarations and every value change.
struct Dump {
  // The text before the $enddefinitions line, kept whole so that a test can search it for words
  // the parser passes over, such as $timescale.
  std::string header;
  std::map<std::string, std::string> name_of;  // identifier -> scope.name[bit]
  std::vector<std::string> names;              // in declaration order
  // Kept apart from `changes`, so a count of changes doesn't include the starting levels.
  std::map<std::string, char> initial;         // name -> value in $dumpvars
  struct Change {
    std::uint64_t step;
    std::string name;
    char value;
  };
  // In file order, each with the step of the last # line above it. at() searches from the back and
  // relies on that order.
  std::vector<Change> changes;
  std::vector<std::uint64_t> stamps;  // every #time, in file order

  // The level of `name` just after step `step`.
  [[nodiscard]] char at(const std::string &name, std::uint64_t step) const {
    // Searching backwards finds the latest change at or before `step`. If a signal changes twice
    // within one step, the one written last wins.
    const auto last = std::find_if(changes.rbegin(), changes.rend(),
                                   [&](const Change &c) { return c.step <= step && c.name == name; });
    // With no change so far the starting level holds. A name that was never declared makes map::at
    // throw, so a misspelt pin can't pass as a level.
    return last == changes.rend() ? initial.at(name) : last->value;
  }
  [[nodiscard]] std::vector<Change> of(const std::string &name) const {
    std::vector<Change> out;
    std::copy_if(changes.begin(), changes.end(), std::back_inserter(out),
                 [&name](const Change &c) { return c.name == name; });
    return out;
  }
};

// Reads in two passes: the header word by word to map identifiers to full names, then the body
// line by line, where each change is looked up in that map.
Dump read_dump(const std::filesystem::path &path) {
  std::ifstream in(path);
  std::stringstream all;
  all << in.rdbuf();
  const std::string text = all.str();
  // A file that couldn't be opened leaves the text empty, so it ends in the throw below and not in
  // an empty Dump.
  const std::size_t body = text.find("$enddefinitions $end\n");
  if (body == std::string::npos) {
    throw std::runtime_error("no $enddefinitions");
  }
  Dump dump;
  dump.header = text.substr(0, body);
  std::istringstream header(dump.header);
  std::vector<std::string> scope;
  std::string word;
  while (header >> word) {
    if (word == "$scope") {
      std::string kind;
      std::string name;
      // The last word read here is the closing $end, so the loop goes on with the next
      // declaration.
      header >> kind >> name >> word;
      scope.push_back(name);
    } else if (word == "$upscope") {
      header >> word;
      scope.pop_back();
    } else if (word == "$var") {
      std::string type;
      std::string width;
      std::string id;
      std::string name;
      header >> type >> width >> id >> name >> word;
      // A bit index may stand as a word of its own: "ADC1 [11] $end" is joined to "ADC1[11]" and
      // one more word is read to consume $end. For a plain pin the word already is $end.
      if (word != "$end") {
        name += word;
        header >> word;
      }
      std::string full;
      // Scopes are joined from the outermost in, giving names like bench_board.serial.PA9.
      for (const std::string &s : scope) {
        full += s + ".";
      }
      full += name;
      EXPECT_EQ(width, "1") << full;
      EXPECT_EQ(dump.name_of.count(id), 0U) << "identifier " << id << " used twice";
      dump.name_of[id] = full;
      dump.names.push_back(full);
    }
  }
  // 21 is the length of the marker searched for above, its newline included, so the body starts on
  // a fresh line.
  std::istringstream lines(text.substr(body + 21));
  std::string line;
  std::uint64_t step = 0;
  bool in_dumpvars = false;
  while (std::getline(lines, line)) {
    if (line.empty()) {
      continue;
    }
    if (line == "$dumpvars") {
      in_dumpvars = true;
    } else if (line == "$end") {
      in_dumpvars = false;
    } else if (line[0] == '#') {
      step = std::stoull(line.substr(1));
      dump.stamps.push_back(step);
    } else {
      // A change is one value character followed directly by the identifier: "1!" sets signal "!"
      // to 1. An identifier the header didn't declare throws here.
      const std::string name = dump.name_of.at(line.substr(1));
      if (in_dumpvars) {
        dump.initial[name] = line[0];
      } else {
        dump.changes.push_back({step, name, line[0]});
      }
    }
  }
  return dump;
}

class Waves : public ::testing::Test {
 protected:
  // The test's name is part of the file name, so the tests of this fixture don't write over each
  // other's files.
  void SetUp() override {
    path_ = std::filesystem::temp_directory_path() /
            ("waves_test_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".vcd");
  }
  void TearDown() override { std::filesystem::remove(path_); }

  std::filesystem::path path_;
};

constexpr Cycles kTx = 10 * runner::kBoardBitCycles;  // 5560
// Rounded once for the whole character: 640,000,000 / 115200 = 5555.6 cycles. The board's own bit
// is a whole 556 cycles, so its character is 4 cycles longer.
constexpr Cycles kRx = sim::character_time(115200);   // 5556

const char *const kPA9 = "bench_board.serial.PA9";
const char *const kPA10 = "bench_board.serial.PA10";
const char *const kPA3 = "bench_board.serial.PA3";
const char *const kPA1 = "bench_board.led.PA1";

TEST_F(Waves, HeaderDeclaresEveryPinOnceWithItsStartingLevel) {
  {
    // The inner block destroys the recorder before the file is read back.
    WaveRecorder waves(path_.string());
    waves.close(sim::milliseconds(1));
  }
  const Dump dump = read_dump(path_);
  EXPECT_THAT(dump.header, HasSubstr("$timescale 100ns $end"));
  // Board time only: nothing that differs from run to run.
  EXPECT_THAT(dump.header, ::testing::Not(HasSubstr("$date")));

  std::vector<std::string> expected = {kPA9, kPA10, "bench_board.serial.PA2", kPA3, kPA1};
  const std::vector<std::string> held_low = {"PA4", "PA5", "PA6",  "PA7", "PA13", "PA14", "PA15", "PB3",
                                             "PB4", "PB6", "PB7",  "PB15", "PC6", "PC12", "PC15", "PD2"};
  std::transform(held_low.begin(), held_low.end(), std::back_inserter(expected),
                 [](const std::string &pin) { return "bench_board.held_low." + pin; });
  // Vectors are declared from the highest bit down, and the comparison below checks order as well
  // as names.
  for (int bit = 11; bit >= 0; --bit) {
    expected.push_back("bench_board.adc.ADC1[" + std::to_string(bit) + "]");
  }
  EXPECT_EQ(dump.names, expected);
  for (const std::string &name : dump.names) {
    const char level = dump.initial.at(name);
    if (name.find(".serial.") != std::string::npos) {
      EXPECT_EQ(level, '1') << name << ": an idle line is high";
    } else if (name.find(".adc.") != std::string::npos) {
      EXPECT_EQ(level, 'x') << name << ": no conversion yet";
    } else {
      EXPECT_EQ(level, '0') << name;
    }
  }
  // Ends at the end of the run, so that a viewer shows all of it.
  EXPECT_EQ(dump.stamps.back(), vcd::steps(sim::milliseconds(1)));
}

TEST(VcdIdentifiers, AreShortPrintableAndDistinct) {
  std::set<std::string> seen;
  // Runs just past 94 * 94 = 8836, so the step from one to two characters and the region where a
  // third is allowed are both covered. 94 is the number of characters from '!' to '~'.
  for (std::size_t n = 0; n < std::size_t{94} * 94 + 5; ++n) {
    const std::string id = vcd::identifier(n);
    const std::size_t digits = (n < 94) ? 1 : 2;
    // An upper bound only: 1 character up to n = 93, 2 up to 8835, 3 from 8836 on.
    EXPECT_LE(id.size(), n >= std::size_t{94} * 94 ? 3 : digits);
    for (const char c : id) {
      ASSERT_TRUE(c >= '!' && c <= '~') << n;
    }
    EXPECT_TRUE(seen.insert(id).second) << n;
  }
}

TEST(VcdSteps, RoundBoardCyclesToTheNearestHundredNanoseconds) {
  // A cycle is 15.625 ns.
  EXPECT_EQ(vcd::steps(0), 0U);
  EXPECT_EQ(vcd::steps(3), 0U);  // 46.9 ns
  EXPECT_EQ(vcd::steps(4), 1U);  // 62.5 ns
  // 64 cycles are exactly 1000 ns, so nothing is rounded.
  EXPECT_EQ(vcd::steps(64), 10U);
  // An hour of board time gives a step count that no longer fits in 32 bits.
  EXPECT_EQ(vcd::steps(sim::seconds(3600)), 36'000'000'000U);
}

TEST(CharacterLevels, BoardCharacterUsesTheProgrammedBitTime) {
  const Cycles end = 1'000'000;
  const std::vector<Level> levels = runner::character_levels(end, kTx, CharacterShape{0x55, false, false});
  // Start bit, then 1 0 1 0 1 0 1 0 (0x55, LSB first), stop bit, idle.
  ASSERT_EQ(levels.size(), 11U);
  for (std::size_t k = 0; k < 10; ++k) {
    EXPECT_EQ(levels[k].t, end - kTx + k * runner::kBoardBitCycles) << k;
    // Level 0 is the start bit, so level k carries data bit k - 1: k = 1 reads bit 0 of 0x55,
    // which is 1, and k = 2 reads bit 1, which is 0.
    const bool data_bit = k >= 1 && k <= 8 && ((0x55U >> (k - 1)) & 1U) != 0;
    EXPECT_EQ(levels[k].high, k == 9 || data_bit) << k;
  }
  // The eleventh level returns the line to idle exactly at `end`, where another character may
  // start.
  EXPECT_EQ(levels[10].t, end);
  EXPECT_TRUE(levels[10].high);
}

TEST(CharacterLevels, DeviceCharacterKeepsItsEndAndRoundsEachBit) {
  const Cycles end = 2'000'000;
  const std::vector<Level> levels = runner::character_levels(end, kRx, CharacterShape{0x00, false, false});
  // 5556 / 10 = 555.6 cycles a bit: boundaries at 0, 556, 1111, 1667, 2222,
  // 2778, 3334, 3889, 4445, 5000 from the start, and the end exact.
  const std::vector<Cycles> from_start = {0, 556, 1111, 1667, 2222, 2778, 3334, 3889, 4445, 5000, 5556};
  // Eleven levels although the first nine are all low: character_levels lists every bit and
  // doesn't merge equal neighbours.
  ASSERT_EQ(levels.size(), from_start.size());
  for (std::size_t k = 0; k < levels.size(); ++k) {
    // Each boundary is rounded from the start of the character, so errors don't add up. Ten steps
    // of 556 would end at 5560, 4 cycles late.
    EXPECT_EQ(levels[k].t, end - kRx + from_start[k]) << k;
  }
}

TEST(CharacterLevels, FramingErrorHasItsStopBitLowWhereItIsSampled) {
  const Cycles end = 3'000'000;
  const std::vector<Level> levels = runner::character_levels(end, kRx, runner::shape_of(sim::RxError::framing));
  // Replays the levels up to `t`, starting from an idle high line. This needs the levels in time
  // order, since the last match wins.
  const auto level_at = [&levels](Cycles t) {
    bool high = true;
    for (const Level &l : levels) {
      if (l.t <= t) {
        high = l.high;
      }
    }
    return high;
  };
  const Cycles stop = end - kRx + 5000;
  EXPECT_FALSE(level_at(stop));
  EXPECT_FALSE(level_at(stop + 556 / 2)) << "low in the middle of the stop bit";
  // 556 * 10 / 16 is 347 cycles into the stop bit, later than its middle at 278. The line must
  // still be low here and high again by the end.
  EXPECT_FALSE(level_at(stop + 556 * 10 / 16)) << "low at the receiver's last sample";
  // A start bit is a falling edge, so a line still low at `end` would hide the start of the next
  // character.
  EXPECT_TRUE(level_at(end - 1)) << "high again before a following start bit";
  for (int bit = 1; bit <= 8; ++bit) {
    // 278 cycles is half a bit: bit 1 is looked at 834 cycles from the start, inside 556 to 1111.
    // All eight are high, so the only damage is in the stop bit.
    EXPECT_TRUE(level_at(end - kRx + 556 * static_cast<Cycles>(bit) + 278)) << "data bit " << bit - 1;
  }
}

TEST(CharacterLevels, NoiseIsAGlitchAtTheThirdSampleOfDataBitZero) {
  const Cycles end = 4'000'000;
  const std::vector<Level> levels = runner::character_levels(end, kRx, runner::shape_of(sim::RxError::noise));
  const Cycles bit0 = end - kRx + 556;
  const Cycles width = 1111 - 556;
  std::vector<Level> glitch;
  // Both bounds are strict, which leaves out the bit's own opening level and that of the next bit.
  // Only edges inside the bit remain.
  std::copy_if(levels.begin(), levels.end(), std::back_inserter(glitch),
               [&](const Level &l) { return l.t > bit0 && l.t < bit0 + width; });
  ASSERT_EQ(glitch.size(), 2U);
  EXPECT_FALSE(glitch[0].high);
  // With a width of 555 the glitch starts 312 cycles into the bit and ends at 347. Adding 8 before
  // dividing by 16 rounds to the nearest cycle.
  EXPECT_EQ(glitch[0].t, bit0 + (9 * width + 8) / 16);
  EXPECT_TRUE(glitch[1].high);
  EXPECT_EQ(glitch[1].t, bit0 + (10 * width + 8) / 16);
  // The middle of the bit, where a decoder samples, is high.
  EXPECT_LT(bit0 + width / 2, glitch[0].t);
  EXPECT_TRUE(levels.back().high);
}

TEST(CharacterLevels, OverrunIsAWellFormedCharacter) {
  const std::vector<Level> levels = runner::character_levels(5'000'000, kRx, runner::shape_of(sim::RxError::overrun));
  ASSERT_EQ(levels.size(), 11U);
  // Low only for the start bit, then high throughout: the shape of 0xFF with a good stop bit.
  EXPECT_FALSE(levels[0].high);
  for (std::size_t k = 1; k < levels.size(); ++k) {
    EXPECT_TRUE(levels[k].high) << k;
  }
}

TEST_F(Waves, ChangesReportedOutOfOrderAreWrittenInTimeOrder) {
  const Cycles byte_end = sim::milliseconds(10);
  {
    WaveRecorder waves(path_.string());
    // The LED changes in the middle of a character that is reported only at
    // its stop bit's end, after a flush; a converter count comes after both.
    waves.add(sim::PinChange{byte_end - 2000, 'A', 1, true});
    // Board time is already 2000 cycles before the byte's end, but its start bit lies 5560 before
    // it. The flush must leave that time open, or the next add would be refused.
    waves.flush(byte_end - 2000);
    waves.add(sim::LineByte{byte_end, sim::Line::console, sim::Direction::tx, 0x00});
    waves.flush(byte_end);
    waves.conversion(byte_end + 100, 0x0800);
    // This character starts 5556 cycles before its end, at byte_end + 444, so it follows the
    // conversion in time as well.
    waves.add(sim::LineByte{byte_end + 6000, sim::Line::module, sim::Direction::rx, 0xFF});
    waves.flush(byte_end + 6000);
    waves.add(sim::LineError{byte_end + 20000, sim::Line::console, sim::RxError::framing});
    waves.close(byte_end + 30000);
  }
  const Dump dump = read_dump(path_);
  for (std::size_t i = 1; i < dump.stamps.size(); ++i) {
    ASSERT_LT(dump.stamps[i - 1], dump.stamps[i]) << "time stamps strictly increase";
  }
  // The start bit of the console byte comes before the LED's change.
  const std::vector<Dump::Change> tx = dump.of(kPA9);
  ASSERT_FALSE(tx.empty());
  // The byte is reported with the time of its end, and the recorder works back one board character
  // to place the start bit.
  EXPECT_EQ(tx.front().step, vcd::steps(byte_end - kTx));
  EXPECT_EQ(tx.front().value, '0');
  EXPECT_EQ(dump.at(kPA1, vcd::steps(byte_end - 2000)), '1');
  // One step earlier the LED is still off, which pins the change to its exact step.
  EXPECT_EQ(dump.at(kPA1, vcd::steps(byte_end - 2000) - 1), '0');
  // 0x00: one low stretch of nine bits, then the stop bit.
  ASSERT_EQ(tx.size(), 2U);
  // Eleven levels become two changes in the file, because a level equal to the one before it isn't
  // written.
  EXPECT_EQ(tx.back().step, vcd::steps(byte_end - runner::kBoardBitCycles));
  // The count, bit by bit: only bit 11 of 0x800 is high.
  EXPECT_EQ(dump.at("bench_board.adc.ADC1[11]", vcd::steps(byte_end + 100)), '1');
  EXPECT_EQ(dump.at("bench_board.adc.ADC1[10]", vcd::steps(byte_end + 100)), '0');
  // Before the first conversion the bits are unknown, not 0.
  EXPECT_EQ(dump.at("bench_board.adc.ADC1[11]", vcd::steps(byte_end + 100) - 1), 'x');
  // The damaged character on the console's RX pin: its stop bit low.
  EXPECT_EQ(dump.at(kPA10, vcd::steps(byte_end + 20000 - 278)), '0');
  EXPECT_EQ(dump.at(kPA10, vcd::steps(byte_end + 20000)), '1');
  EXPECT_EQ(dump.at(kPA10, vcd::steps(byte_end + 20000 - 1000)), '1') << "data bits high";
  // The module byte on PA3.
  EXPECT_EQ(dump.at(kPA3, vcd::steps(byte_end + 6000 - kRx + 100)), '0');
  // 700 cycles in is past the 556-cycle start bit, so this is data bit 0 of 0xFF.
  EXPECT_EQ(dump.at(kPA3, vcd::steps(byte_end + 6000 - kRx + 700)), '1');
}

TEST_F(Waves, ConverterCountIsWrittenOnlyWhenItChanges) {
  constexpr Cycles kConversion = 1512;
  {
    WaveRecorder waves(path_.string());
    for (Cycles n = 0; n < 100; ++n) {
      // The count switches at n = 50, which is the 51st conversion, at 51 * 1512 cycles.
      waves.conversion(kConversion * (n + 1), n < 50 ? 0x0FFF : 0x0001);
    }
    waves.close(kConversion * 101);
  }
  const Dump dump = read_dump(path_);
  // From unknown to 0xFFF (12 bits) at the first conversion, then to 0x001
  // (11 bits fall) at the 51st: no line for the 98 conversions between.
  EXPECT_EQ(dump.changes.size(), 12U + 11U);
  EXPECT_EQ(dump.at("bench_board.adc.ADC1[0]", vcd::steps(kConversion * 51)), '1');
  EXPECT_EQ(dump.at("bench_board.adc.ADC1[1]", vcd::steps(kConversion * 51)), '0');
  // Conversions are about 236 steps apart, so one step before the 51st the old count still holds.
  EXPECT_EQ(dump.at("bench_board.adc.ADC1[1]", vcd::steps(kConversion * 51) - 1), '1');
}

TEST_F(Waves, ABoardCanAddAVectorBeforeTheFileStarts) {
  {
    WaveRecorder waves(path_.string());
    const vcd::Signal exception = waves.add_vector("exception", 9);
    waves.change(exception, 1000, 0);
    waves.change(exception, 2000, 15);  // SysTick
    waves.change(exception, 2200, 0);
    // 1 ms is 64,000 cycles, far enough past the changes above for them to be written although the
    // last two characters' time stays open.
    waves.flush(sim::milliseconds(1));
    // The signals are declared in the header, ahead of every change, so a vector can't be added
    // once writing has begun.
    EXPECT_THROW((void)waves.add_vector("late", 4), std::logic_error);
    waves.close(sim::milliseconds(1));
  }
  const Dump dump = read_dump(path_);
  // The new vector comes after the built-in signals, in its own cpu scope, with bit 0 last.
  EXPECT_EQ(dump.names.back(), "bench_board.cpu.exception[0]");
  for (int bit = 0; bit < 4; ++bit) {
    const std::string name = "bench_board.cpu.exception[" + std::to_string(bit) + "]";
    EXPECT_EQ(dump.at(name, vcd::steps(2000)), '1') << bit;
    EXPECT_EQ(dump.at(name, vcd::steps(2200)), '0') << bit;
  }
  // 15 sets bits 0 to 3 only, so bit 4 of the nine stays low.
  EXPECT_EQ(dump.at("bench_board.cpu.exception[4]", vcd::steps(2000)), '0');
}

TEST_F(Waves, AChangeBeforeWhatWasWrittenIsRefused) {
  WaveRecorder waves(path_.string());
  waves.flush(sim::milliseconds(5));
  // The flush keeps two characters' worth open behind board time.
  EXPECT_NO_THROW(waves.add(sim::PinChange{sim::milliseconds(5) - 2 * kTx, 'A', 1, true}));
  // The limit itself is still accepted: 320,000 - 11,120 = 308,880 passes and 308,879 throws.
  EXPECT_THROW(waves.add(sim::PinChange{sim::milliseconds(5) - 2 * kTx - 1, 'A', 1, false}), std::logic_error);
  waves.close(sim::milliseconds(5));
}

TEST_F(Waves, APinWithoutASignalIsAnError) {
  WaveRecorder waves(path_.string());
  // PB9 isn't among the declared pins. It gives a runtime_error, unlike the logic_error for a
  // change that comes too late.
  EXPECT_THROW(waves.add(sim::PinChange{100, 'B', 9, true}), std::runtime_error);
  waves.close(200);
}

TEST(WavesFile, ThatCannotBeOpenedIsAnErrorOfOneLine) {
  try {
    WaveRecorder waves("/nonexistent-dir/run.vcd");
    // Reached only if the constructor didn't throw; without it the test would pass when no error
    // is raised.
    FAIL() << "opened";
  } catch (const std::runtime_error &e) {
    // The runner puts the option and the path before it (tests/runner: every file option against every bad file).
    EXPECT_THAT(e.what(), HasSubstr("cannot open: No such file or directory"));
    EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos);
  }
}

}  // namespace
