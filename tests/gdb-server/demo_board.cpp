// The unicorn-backed demo target behind the GDB server, run the way the
// board's runner will run it: poll the server, and while gdb does not hold
// the target, run it a slice at a time.
//
//   gdb_demo_board ELF [--wait]
//
// Listens on a free port and says which on stderr
// ("gdb_demo_board: gdb server on 127.0.0.1:PORT"); --wait starts halted at
// the reset entry. Says "gdb_demo_board: running" and "... halted" there
// too as the target starts and stops. Runs until gdb kills the program or a
// signal ends it.
#include <cstdio>
#include <exception>
#include <string_view>

#include "gdb/server.hpp"
#include "unicorn_target.hpp"

namespace {

// Instructions per slice: short enough that an interrupt is answered at once.
constexpr std::uint64_t kSlice = 20'000;
constexpr std::chrono::milliseconds kHaltedWait{100};

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2 || argc > 3 || (argc == 3 && std::string_view(argv[2]) != "--wait")) {
    (void)std::fputs("usage: gdb_demo_board ELF [--wait]\n", stderr);
    return 2;
  }
  try {
    gdbtest::UnicornTarget target(argv[1]);
    gdb::Server server(target, 0, argc == 3);
    (void)std::fprintf(stderr, "gdb_demo_board: gdb server on 127.0.0.1:%u\n", static_cast<unsigned>(server.port()));
    (void)std::fflush(stderr);
    bool was_halted = server.halted();
    for (;;) {
      server.poll();
      if (server.kill_requested()) {
        return 0;
      }
      if (server.halted() != was_halted) {
        was_halted = server.halted();
        (void)std::fputs(was_halted ? "gdb_demo_board: halted\n" : "gdb_demo_board: running\n", stderr);
        (void)std::fflush(stderr);
      }
      if (server.halted()) {
        server.wait(kHaltedWait);
        continue;
      }
      server.run(kSlice);
    }
  } catch (const std::exception &e) {
    (void)std::fprintf(stderr, "gdb_demo_board: %s\n", e.what());
    return 1;
  }
}
