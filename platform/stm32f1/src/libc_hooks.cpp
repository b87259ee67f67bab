// The C library's remaining system hooks, on paths the firmware never takes:
// stdin's read function (nothing is ever read from a stream) and abort (raised
// only by the library's own consistency checks). They give fixed answers.
#include <cerrno>

extern "C" {
int _read(int file, char *ptr, int len);
[[noreturn]] void _exit(int status);
int _kill(int pid, int sig);
int _getpid(void);
}

// No stream has input: end of file.
int _read(int file, char *ptr, int len) {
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
