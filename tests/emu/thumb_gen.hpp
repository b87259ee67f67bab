// Random Thumb code for the differential test and the core's fuzz target: a table of instruction classes, each a
// function that fills its encoding's fields at random, and the runner that executes a generated sequence on both
// engines (oracle.hpp), comparing after each instruction.
//
// Loads and stores must reach the compared SRAM window and branches must land on generated instructions, whatever
// the registers hold by then: an instruction may carry a fixup, run before each execution of it, that sets its
// base register (or the word a PC load reads, or a BX register) on both engines alike. The instruction itself
// still computes everything; a fixup only chooses operands.
#pragma once

#include <cstdint>
#include <functional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "oracle.hpp"

namespace emu::oracle {

// Where generated code and data sit, on both engines.
namespace layout {
constexpr std::uint32_t fill = map::flash;  // random bytes, for literal loads (PC +- 4 KiB)
constexpr std::uint32_t fill_size = 0x3000;
constexpr std::uint32_t code = map::flash + 0x1000;
constexpr std::uint32_t window = map::sram + 0x1000;  // every generated load and store lands here
constexpr std::uint32_t window_size = 0x1000;
}  // namespace layout

// What the generators draw from: a seeded generator in the test, the input bytes in the fuzzer.
class Source {
 public:
  virtual ~Source() = default;
  virtual std::uint32_t take(unsigned bytes) = 0;  // 1 to 4 bytes' worth
  std::uint32_t below(std::uint32_t n);            // 0 .. n-1
  bool one_in(std::uint32_t n) { return below(n) == 0; }
  std::uint32_t word() { return take(4); }
  std::uint32_t value();  // a register value, edges more often than chance would give them
};

class RandomSource : public Source {
 public:
  explicit RandomSource(std::uint32_t seed) : rng_(seed) {}
  std::uint32_t take(unsigned bytes) override;

 private:
  std::mt19937 rng_;  // the same sequence on every library: the test is deterministic
};

// Zeros once the bytes run out: every input is a valid program.
class ByteSource : public Source {
 public:
  explicit ByteSource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::uint32_t take(unsigned bytes) override;
  [[nodiscard]] bool exhausted() const { return pos_ >= bytes_.size(); }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
};

struct Item;
struct Runtime;
using Fixup = std::function<void(Runtime &, const Item &)>;
// Finishes a branch's encoding (or its table) once the addresses are known.
using Place = std::function<void(Item &, std::uint32_t self, const std::vector<std::uint32_t> &targets)>;

struct Item {
  const char *cls = "";
  std::uint16_t hw1 = 0, hw2 = 0;
  std::uint8_t size = 2;
  std::vector<std::uint8_t> data;   // laid out after the instruction (TBB/TBH [PC, Rm]'s table)
  std::vector<std::uint8_t> table;  // a TBB/TBH table the fixup puts in SRAM
  Fixup fixup;
  unsigned targets_wanted = 0;                      // branches: how many targets
  std::int32_t min_offset = 0, max_offset = 0;      // target - own address
  std::vector<int> targets;                         // item indices; the item count means the end
  Place place;
  bool target_ok = true;  // another branch may go here
};

// What a fixup sees and changes, on both engines.
struct Runtime {
  Pair &pair;
  Source &src;
  const std::vector<std::uint32_t> &addresses;  // of the items, the end last
  std::uint32_t exclusive = 0;                  // the address the last LDREX marked, and its size
  unsigned exclusive_size = 0;
  [[nodiscard]] std::uint32_t reg(unsigned n) const;
  void set(unsigned n, std::uint32_t value) { pair.set_reg(n, value); }
  // A random address where [a, a + size) lies in the window, a multiple of align.
  std::uint32_t address(unsigned size, unsigned align);
  [[nodiscard]] std::uint32_t target(const Item &item, unsigned i = 0) const {
    return addresses[static_cast<std::size_t>(item.targets[i])];
  }
};

struct Gen;
// Where a class may appear: outside IT blocks always; inside one anywhere, or as its last instruction only
// (branches and other writers of the PC).
namespace where {
constexpr unsigned it = 1;
constexpr unsigned it_last = 2;
}  // namespace where

struct Class {
  const char *name;
  void (*make)(Gen &);
  unsigned where;
};
const std::vector<Class> &classes();
std::vector<const Class *> all_classes();

struct Gen {
  Source &src;
  std::vector<Item> &items;
  bool in_it = false;
  bool last_in_it = false;
  Item &emit(std::uint16_t hw);
  Item &emit(std::uint16_t hw1, std::uint16_t hw2);
};

struct Sequence {
  std::vector<Item> items;
  std::vector<std::uint32_t> addresses;  // items' addresses, then the end
  State start;
  std::vector<std::uint8_t> fill, window;
  [[nodiscard]] std::string listing() const;
};
// `pool`: the classes to draw from; `length`: how many draws (an IT block or a composite is one draw).
Sequence generate(Source &src, std::span<const Class *const> pool, unsigned length);

struct Outcome {
  bool ok = true;
  std::string report;      // the first mismatch, with the sequence
  unsigned executed = 0;   // instructions compared
  bool faulted = false;    // ended on a fault both engines raised
};
// Runs a sequence on both engines from its start state until its end, a fault both raise, or step_cap
// instructions (loops are allowed).
Outcome run(Pair &pair, const Sequence &seq, Source &src, unsigned step_cap);

}  // namespace emu::oracle
