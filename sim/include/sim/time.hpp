// Board time: a 64-bit count of cycles of the 64 MHz core clock.
#ifndef BENCH_SIM_TIME_HPP
#define BENCH_SIM_TIME_HPP

#include <cmath>
#include <cstdint>
#include <limits>

namespace sim {

using Cycles = std::uint64_t;

inline constexpr Cycles kNever = std::numeric_limits<Cycles>::max();
inline constexpr std::uint64_t kCoreClockHz = 64'000'000;
inline constexpr Cycles kCyclesPerMs = kCoreClockHz / 1000;

constexpr Cycles milliseconds(std::uint64_t ms) { return ms * kCyclesPerMs; }
inline constexpr Cycles kCyclesPerUs = kCoreClockHz / 1'000'000;

constexpr Cycles microseconds(std::uint64_t us) { return us * kCyclesPerUs; }
constexpr Cycles seconds(std::uint64_t s) { return s * kCoreClockHz; }
// Rounded to the nearest cycle; s must not be negative.
inline Cycles from_seconds(double s) { return static_cast<Cycles>(std::llround(s * static_cast<double>(kCoreClockHz))); }
constexpr double to_us(Cycles t) { return static_cast<double>(t) / static_cast<double>(kCyclesPerUs); }
constexpr double to_ms(Cycles t) { return static_cast<double>(t) / static_cast<double>(kCyclesPerMs); }
constexpr double to_seconds(Cycles t) { return static_cast<double>(t) / static_cast<double>(kCoreClockHz); }

// One character of 10 bits (start, 8 data, stop) at a nominal baud rate, as
// an outside device sends it.
constexpr Cycles character_time(std::uint32_t baud) { return (10 * kCoreClockHz + baud / 2) / baud; }

// Both lines of this board run at 115200 8N1.
inline constexpr std::uint32_t kLineBaud = 115200;
// A character as a device on a line sends it, at the nominal rate.
inline constexpr Cycles kDeviceCharacter = character_time(kLineBaud);
// A bit of the board's own ports: their dividers for 115200 (BRR 0x22C at
// 64 MHz, 0x116 at 32 MHz) both give 556 board cycles.
inline constexpr Cycles kBoardBitCycles = 556;

}  // namespace sim

#endif  // BENCH_SIM_TIME_HPP
