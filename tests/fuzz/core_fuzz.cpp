// The emulated core's instruction set against libunicorn, instruction by instruction (the differential test's
// harness, tests/emu/oracle.hpp and thumb_gen.hpp): the fuzzer's bytes choose the encoding classes and their
// fields, the initial registers and flags, and the seed of the memory contents. A disagreement that the table of
// libunicorn's known faults does not account for aborts with the instruction, the state before and both states
// after.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "oracle.hpp"
#include "thumb_gen.hpp"

using emu::oracle::ByteSource;
using emu::oracle::Class;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  // One library instance for many inputs (opening it is the slow part), opened again now and then: it grows by
  // some kilobytes an input (its translation bookkeeping), which a long run would feel.
  static std::unique_ptr<emu::oracle::Pair> pair;
  static unsigned inputs = 0;
  if (inputs++ % 4096 == 0) {
    pair = std::make_unique<emu::oracle::Pair>();
  }
  static const std::vector<const Class *> all = emu::oracle::all_classes();
  ByteSource src({data, size});
  // The first byte: one class (a value below the class count) or all of them mixed.
  const std::uint32_t choice = src.below(256);
  std::vector<const Class *> pool = all;
  if (choice < all.size()) {
    pool = {all[choice]};
  }
  const emu::oracle::Sequence seq = emu::oracle::generate(src, pool, 1 + src.below(24));
  const emu::oracle::Outcome out = emu::oracle::run(*pair, seq, src, 100);
  if (!out.ok) {
    std::fprintf(stderr, "%s\n", out.report.c_str());
    std::abort();
  }
  return 0;
}
