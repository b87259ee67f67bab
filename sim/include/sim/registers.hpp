// A model's registers declared in one table, one row a register word, with
// the access types of the reference manual's register maps:
//
//   rw     a write stores these bits
//   rc_w0  a write of 0 clears the bit, a 1 leaves it (w0c)
//   rc_w1  a write of 1 clears the bit, a 0 leaves it (w1c)
//   rc_r   a read clears the bit, after it has been read (rc)
//   w      write only: reads as 0, peek shows what was written (wo)
//   r      anything else: only the model changes it
//
// and whether a busy wait may jump over reads of it (see
// RegisterBlock::pollable). A row names where the word lives (a member of the
// model) and what the model does beyond storing bits: a value it makes on
// each read (a counter, a data register, pin levels), a read's side effect
// (a pop, a clear sequence), or a write's consequence (a start, a restart).
// The functions of sim::registers apply the rows; a model's read, peek, write
// and pollable are one line each. Checked when the table is built: rows
// word-aligned, each offset once, and each bit under one write rule only.
#ifndef BENCH_SIM_REGISTERS_HPP
#define BENCH_SIM_REGISTERS_HPP

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <utility>

namespace sim {

// A row's hook: a member function of the model, or none. Whether it is set
// is a flag of its own: comparing member function pointers with nullptr is
// not a constant expression on every build (GCC under UBSan refuses it).
template <class F>
struct Hook {
  constexpr Hook() = default;
  // Implicit, so that a row names its hook as `.on_write = &Model::f`.
  // cppcheck-suppress noExplicitConstructor
  constexpr Hook(F f) : fn(f), set(true) {}  // NOLINT(google-explicit-constructor)
  F fn = nullptr;
  bool set = false;
};

template <class Owner>
struct Register {
  std::uint32_t offset = 0;
  // Where the register's bits live; nullptr for a register that holds
  // nothing of its own (a clear register, a data register the model makes).
  std::uint32_t Owner::*word = nullptr;
  std::uint32_t reset = 0;
  std::uint32_t rw = 0;
  std::uint32_t w0c = 0;
  std::uint32_t w1c = 0;
  std::uint32_t rc = 0;
  std::uint32_t wo = 0;
  bool pollable = true;
  // What a read (and peek) returns, made by the model; replaces the word.
  Hook<std::uint32_t (Owner::*)() const> value{};
  // A read's side effect, after the value is taken and rc applied.
  Hook<void (Owner::*)()> on_read{};
  // After the write rules are applied: the word as it was, and the value
  // written (all 32 bits, as the bus delivered them).
  Hook<void (Owner::*)(std::uint32_t old, std::uint32_t written)> on_write{};
};

// The rows of one register block, checked when the table is built.
template <class Owner, std::size_t Rows>
struct RegisterMap {
  using Row = Register<Owner>;

  consteval explicit RegisterMap(const std::array<Row, Rows> &table) : rows(table) {
    for (std::size_t i = 0; i < Rows; ++i) {
      const Row &r = rows[i];
      if (r.offset % 4 != 0) {
        throw std::logic_error("register rows: an unaligned offset");
      }
      for (std::size_t j = 0; j < i; ++j) {
        if (rows[j].offset == r.offset) {
          throw std::logic_error("register rows: an offset twice");
        }
      }
      if ((r.rw & r.w0c) != 0 || (r.rw & r.w1c) != 0 || (r.w0c & r.w1c) != 0 || (r.wo & ~r.rw) != 0) {
        throw std::logic_error("register rows: a bit under two write rules");
      }
      if (r.word == nullptr && (r.rw | r.w0c | r.w1c | r.rc | r.reset) != 0) {
        throw std::logic_error("register rows: rules for bits that are kept nowhere");
      }
    }
  }

  // Every word to its reset value.
  void reset(Owner &owner) const {
    for (const Row &r : rows) {
      if (r.word != nullptr) {
        owner.*r.word = r.reset;
      }
    }
  }

  std::array<Row, Rows> rows;
};

// The accesses. Each is compiled to one compare per row, with that row's
// rules and hooks folded in as constants, so a table costs what a switch
// over the offsets written out by hand would: the bus's access path is hot.
// A word no row holds reads 0, ignores writes and, having no side effect,
// is pollable. `Map` is a model's constexpr RegisterMap.
namespace registers {

template <const auto &Map, std::size_t I, class Owner>
std::uint32_t read_row(Owner &owner) {
  constexpr const auto &r = Map.rows[I];
  std::uint32_t value = 0;
  if constexpr (r.value.set) {
    value = (owner.*r.value.fn)();
  } else if constexpr (r.word != nullptr) {
    value = owner.*r.word & ~r.wo;
  }
  if constexpr (r.rc != 0) {
    owner.*r.word &= ~r.rc;
  }
  if constexpr (r.on_read.set) {
    (owner.*r.on_read.fn)();
  }
  return value;
}

template <const auto &Map, std::size_t I, class Owner>
std::uint32_t peek_row(const Owner &owner) {
  constexpr const auto &r = Map.rows[I];
  if constexpr (r.value.set) {
    return (owner.*r.value.fn)();
  } else if constexpr (r.word != nullptr) {
    return owner.*r.word;
  } else {
    return 0;
  }
}

template <const auto &Map, std::size_t I, class Owner>
void write_row(Owner &owner, std::uint32_t value) {
  constexpr const auto &r = Map.rows[I];
  std::uint32_t old = 0;
  if constexpr (r.word != nullptr) {
    std::uint32_t &word = owner.*r.word;
    old = word;
    std::uint32_t next = (old & ~r.rw) | (value & r.rw);
    if constexpr (r.w0c != 0) {
      next &= value | ~r.w0c;
    }
    if constexpr (r.w1c != 0) {
      next &= ~(value & r.w1c);
    }
    word = next;
  }
  if constexpr (r.on_write.set) {
    (owner.*r.on_write.fn)(old, value);
  }
}

template <const auto &Map, class Owner>
std::uint32_t read(Owner &owner, std::uint32_t offset) {
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    std::uint32_t value = 0;
    (void)((offset == Map.rows[I].offset && (value = read_row<Map, I>(owner), true)) || ...);
    return value;
  }(std::make_index_sequence<Map.rows.size()>{});
}

template <const auto &Map, class Owner>
std::uint32_t peek(const Owner &owner, std::uint32_t offset) {
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    std::uint32_t value = 0;
    (void)((offset == Map.rows[I].offset && (value = peek_row<Map, I>(owner), true)) || ...);
    return value;
  }(std::make_index_sequence<Map.rows.size()>{});
}

// Returns whether a row holds `offset` (a block of parts can pass the rest
// on). Rows are tried in the table's order.
template <const auto &Map, class Owner>
bool write(Owner &owner, std::uint32_t offset, std::uint32_t value) {
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    // The comma makes each matching row's term true, which ends the fold.
    // cppcheck-suppress knownConditionTrueFalse
    return ((offset == Map.rows[I].offset && (write_row<Map, I>(owner, value), true)) || ...);
  }(std::make_index_sequence<Map.rows.size()>{});
}

template <const auto &Map>
constexpr bool pollable(std::uint32_t offset) {
  const auto *r =
      std::find_if(Map.rows.begin(), Map.rows.end(), [offset](const auto &row) { return row.offset == offset; });
  return r == Map.rows.end() || r->pollable;
}

}  // namespace registers

}  // namespace sim

#endif  // BENCH_SIM_REGISTERS_HPP
