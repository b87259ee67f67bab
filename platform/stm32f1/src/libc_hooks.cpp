// The C library's remaining system hooks, on paths the firmware never takes:
// stdin's read function (nothing is ever read from a stream), and the
// library's own failed consistency checks (an assertion in the number
// conversion, or abort). They give fixed answers or stop the board.
#include <cerrno>

extern "C" {
int _read(int file, char *ptr, int len);
[[noreturn]] void _exit(int status);
int _kill(int pid, int sig);
int _getpid(void);
[[noreturn]] void __assert_func(const char *file, int line, const char *function, const char *expression);
}

// No stream has input: end of file.
int _read(int file, char *ptr, int len) {  // NOLINT(readability-non-const-parameter): the library's signature
  (void)file;
  (void)ptr;
  (void)len;
  return 0;
}

// There is nowhere to return to: stay here until the next reset, like a fault.
void _exit(int status) {
  (void)status;
  for (;;) {
  }
}

int _kill(int pid, int sig) {
  (void)pid;
  (void)sig;
  errno = EINVAL;
  return -1;
}

int _getpid(void) { return 1; }

// The library's default prints the failed expression on stderr, which would
// pull in a second formatted-output path, and then raises a signal. Here the
// board stops, as after a fault.
void __assert_func(const char *file, int line, const char *function, const char *expression) {
  (void)file;
  (void)line;
  (void)function;
  (void)expression;
  for (;;) {
  }
}
