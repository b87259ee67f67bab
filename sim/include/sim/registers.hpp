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
// RegisterMap applies the rows; a model's read, peek, write and pollable are
// one line each. Checked when the table is built: rows word-aligned, within
// the map's span, each offset once, and each bit of one write rule only.
#ifndef BENCH_SIM_REGISTERS_HPP
#define BENCH_SIM_REGISTERS_HPP

#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>

namespace sim {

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
  std::uint32_t (Owner::*value)() const = nullptr;
  // A read's side effect, after the value is taken and rc applied.
  void (Owner::*on_read)() = nullptr;
  // After the write rules are applied: the word as it was, and the value
  // written (all 32 bits, as the bus delivered them).
  void (Owner::*on_write)(std::uint32_t old, std::uint32_t written) = nullptr;
};

// The rows of one register block, found by offset in one indexed load. The
// block's offsets run from its lowest row over at most kWords words.
template <class Owner, std::size_t Rows>
class RegisterMap {
 public:
  static constexpr std::size_t kWords = 64;
  using Row = Register<Owner>;

  consteval explicit RegisterMap(const std::array<Row, Rows> &rows) : rows_(rows) {
    base_ = rows_[0].offset;
    for (const Row &r : rows_) {
      base_ = r.offset < base_ ? r.offset : base_;
    }
    for (std::size_t i = 0; i < Rows; ++i) {
      const Row &r = rows_[i];
      const std::uint32_t word = (r.offset - base_) / 4;
      if (r.offset % 4 != 0 || word >= kWords || index_[word] != 0) {
        throw std::logic_error("register rows: unaligned, out of span or twice");
      }
      if ((r.rw & r.w0c) != 0 || (r.rw & r.w1c) != 0 || (r.w0c & r.w1c) != 0 || (r.wo & ~r.rw) != 0) {
        throw std::logic_error("register rows: a bit under two write rules");
      }
      if (r.word == nullptr && (r.rw | r.w0c | r.w1c | r.rc | r.reset) != 0) {
        throw std::logic_error("register rows: rules for bits that are kept nowhere");
      }
      index_[word] = static_cast<std::uint8_t>(i + 1);
    }
  }

  // The row at `offset`, nullptr where there is none (reads 0, writes lost).
  [[nodiscard]] constexpr const Row *find(std::uint32_t offset) const {
    const std::uint32_t word = (offset - base_) >> 2;
    if (word >= kWords) {
      return nullptr;
    }
    const std::uint8_t at = index_[word];
    return at != 0 ? &rows_[at - 1U] : nullptr;
  }

  // Every word to its reset value.
  void reset(Owner &owner) const {
    for (const Row &r : rows_) {
      if (r.word != nullptr) {
        owner.*r.word = r.reset;
      }
    }
  }

  std::uint32_t read(Owner &owner, std::uint32_t offset) const {
    const Row *r = find(offset);
    if (r == nullptr) {
      return 0;
    }
    std::uint32_t value = 0;
    if (r->value != nullptr) {
      value = (owner.*r->value)();
    } else if (r->word != nullptr) {
      value = owner.*r->word & ~r->wo;
    }
    if (r->rc != 0) {
      owner.*r->word &= ~r->rc;
    }
    if (r->on_read != nullptr) {
      (owner.*r->on_read)();
    }
    return value;
  }

  [[nodiscard]] std::uint32_t peek(const Owner &owner, std::uint32_t offset) const {
    const Row *r = find(offset);
    if (r == nullptr) {
      return 0;
    }
    if (r->value != nullptr) {
      return (owner.*r->value)();
    }
    return r->word != nullptr ? owner.*r->word : 0U;
  }

  void write(Owner &owner, std::uint32_t offset, std::uint32_t value) const {
    const Row *r = find(offset);
    if (r == nullptr) {
      return;
    }
    std::uint32_t old = 0;
    if (r->word != nullptr) {
      std::uint32_t &word = owner.*r->word;
      old = word;
      word = ((old & ~r->rw) | (value & r->rw)) & (value | ~r->w0c) & ~(value & r->w1c);
    }
    if (r->on_write != nullptr) {
      (owner.*r->on_write)(old, value);
    }
  }

  // A word no row holds reads 0 with no side effect: pollable.
  [[nodiscard]] bool pollable(std::uint32_t offset) const {
    const Row *r = find(offset);
    return r == nullptr || r->pollable;
  }

 private:
  std::array<Row, Rows> rows_;
  std::array<std::uint8_t, kWords> index_{};
  std::uint32_t base_ = 0;
};

}  // namespace sim

#endif  // BENCH_SIM_REGISTERS_HPP
