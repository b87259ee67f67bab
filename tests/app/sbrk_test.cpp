// The heap hook: it grows from the end of static data and refuses to cross
// the stack pointer, leaving the heap end where it was.
#include <sys/types.h>

#include <cerrno>
#include <cstdint>

#include <gtest/gtest.h>

#include "hal.h"

extern "C" {
extern char end;
caddr_t _sbrk(int incr);
}

namespace {

uintptr_t stack_pointer = 0;

uintptr_t End() { return reinterpret_cast<uintptr_t>(&end); }
uintptr_t Sbrk(int incr) { return reinterpret_cast<uintptr_t>(_sbrk(incr)); }

}  // namespace

extern "C" uintptr_t HAL_GetStackPointer(void) { return stack_pointer; }

// One sequence: the hook keeps its heap end between calls for the process.
TEST(Sbrk, GrowsFromTheEndOfStaticDataAndNeverAcrossTheStack) {
  stack_pointer = End() + 4096;
  const auto failed = static_cast<uintptr_t>(-1);

  EXPECT_EQ(Sbrk(0), End()) << "the first call starts at the end of static data";
  EXPECT_EQ(Sbrk(1024), End());
  EXPECT_EQ(Sbrk(0), End() + 1024);

  errno = 0;
  EXPECT_EQ(Sbrk(4096), failed) << "would end above the stack pointer";
  EXPECT_EQ(errno, ENOMEM);
  EXPECT_EQ(Sbrk(0), End() + 1024) << "a refused request leaves the heap end alone";

  EXPECT_EQ(Sbrk(3072), End() + 1024) << "up to the stack pointer itself is allowed";
  EXPECT_EQ(Sbrk(1), failed);
  EXPECT_EQ(Sbrk(-2048), End() + 4096) << "the heap can shrink";
  EXPECT_EQ(Sbrk(0), End() + 2048);
}
