// The C library's system hooks other than _write (which lives beside the
// console in main).
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdint>

#include "hal.h"

extern "C" {
// First address past static data, from the link.
extern char end;

caddr_t _sbrk(int incr);
int _close(int file);
int _fstat(int file, struct stat *st);
int _isatty(int file);
int _lseek(int file, int ptr, int dir);
}

// The heap grows from the end of static data towards the stack; a request
// that would cross the stack pointer fails with ENOMEM and changes nothing.
caddr_t _sbrk(int incr) {
  static char *heap_end = nullptr;
  if (heap_end == nullptr) {
    heap_end = &end;
  }
  char *const previous = heap_end;
  const uintptr_t new_end = reinterpret_cast<uintptr_t>(heap_end) + static_cast<uintptr_t>(incr);
  if (new_end > HAL_GetStackPointer()) {
    errno = ENOMEM;
    return reinterpret_cast<caddr_t>(-1);  // NOLINT(performance-no-int-to-ptr): the C library's failure value
  }
  heap_end = reinterpret_cast<char *>(new_end);  // NOLINT(performance-no-int-to-ptr): the heap is raw memory
  return previous;
}

int _close(int file) {
  (void)file;
  return -1;
}

// Every stream is the console: a character device.
int _fstat(int file, struct stat *st) {
  (void)file;
  st->st_mode = S_IFCHR;
  return 0;
}

int _isatty(int file) {
  (void)file;
  return 1;
}

int _lseek(int file, int ptr, int dir) {
  (void)file;
  (void)ptr;
  (void)dir;
  return 0;
}
