// bench-board: the firmware on the simulated board, for a person at a
// terminal or for a script.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <cstdio>
#include <exception>
#include <memory>
#include <optional>

#include "emu/emulated_board.hpp"
#include "emulated.hpp"
#include "endpoints.hpp"
#include "gdb_link.hpp"
#include "insight.hpp"
#include "host/host_board.hpp"
#include "options.hpp"
#include "runner.hpp"
#include "terminal.hpp"

namespace {

// A standard descriptor that the caller closed (`>&-`) would be the number
// the next file opened gets: the trace would receive the console's bytes, or
// the runner's notes. Each closed one is put on /dev/null first.
bool hold_standard_descriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) {
      continue;
    }
    // The lowest free number: this one.
    const int got = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (got != fd) {
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  if (!hold_standard_descriptors()) {
    return runner::kUsageExit;
  }
  // A stop signal ends set-up at once; the run holds them off before the
  // board starts its thread, which must not take them.
  runner::install_stop_signals();

  const runner::ParseOutcome outcome = runner::parse_options(argc, argv);
  if (!outcome.options) {
    std::FILE *const to = outcome.exit_code == 0 ? stdout : stderr;
    (void)std::fputs(outcome.text.c_str(), to);
    if (!outcome.text.empty() && outcome.text.back() != '\n') {
      (void)std::fputc('\n', to);
    }
    return outcome.exit_code;
  }

  // The emulated board (--image) and its figures outlive the run, so that
  // --stats reports however it ended, on a terminal back in its own mode.
  std::unique_ptr<emu::EmulatedBoard> emulated;
  std::unique_ptr<runner::EmulatedStats> stats;
  std::unique_ptr<runner::EmulatedInsight> insight;
  const auto report_stats = [&stats, &insight] {
    if (stats) {
      (void)std::fputs(runner::format_figures(stats->figures()).c_str(), stderr);
    }
    if (insight) {
      try {
        insight->write();
      } catch (const std::exception &e) {
        (void)std::fprintf(stderr, "bench-board: %s\n", e.what());
        return false;
      }
    }
    return true;
  };
  try {
    if (!outcome.options->image_path.empty()) {
      emulated = runner::open_emulated_board(*outcome.options);
      if (outcome.options->stats) {
        stats = std::make_unique<runner::EmulatedStats>(*emulated);
      }
      if (!outcome.options->profile_path.empty() || !outcome.options->coverage_path.empty()) {
        std::string command = "bench-board";
        for (int i = 1; i < argc; ++i) {
          command += std::string(" ") + argv[i];
        }
        insight = std::make_unique<runner::EmulatedInsight>(*emulated, *outcome.options, command);
      }
    }
    sim::Board &board =
        emulated ? static_cast<sim::Board &>(*emulated) : static_cast<sim::Board &>(host::HostBoard::instance());
    runner::RunIo io;
    const runner::Options &options = *outcome.options;
    const runner::Endpoints endpoints(board, options, io);
    std::unique_ptr<runner::GdbLink> gdb;
    if (emulated) {
      runner::record_exceptions(*emulated, io);
      if (options.gdb_port) {
        gdb = std::make_unique<runner::GdbLink>(*emulated, *options.gdb_port, options.gdb_wait, io);
      }
    }
    io.in_is_terminal = isatty(STDIN_FILENO) == 1;
    int status = 0;
    {
      std::optional<runner::RawTerminal> raw;
      if (io.console_on_stdio && io.in_is_terminal) {
        raw.emplace(STDIN_FILENO);
      }
      status = runner::run(board, *outcome.options, io);
    }
    if (!report_stats()) {
      return 1;
    }
    return status;
  } catch (const emu::CoreFault &e) {
    // The report spans lines and ends with one.
    (void)std::fprintf(stderr, "bench-board: %s", e.what());
    (void)report_stats();
    return runner::kFirmwareFaultExit;
  } catch (const host::FirmwareFault &e) {
    // The firmware made an access the chip would not complete as meant.
    (void)std::fprintf(stderr, "bench-board: %s\n", e.what());
    return runner::kFirmwareFaultExit;
  } catch (const runner::SetupError &e) {
    (void)std::fprintf(stderr, "bench-board: %s\n", e.what());
    return runner::kUsageExit;
  } catch (const std::exception &e) {
    // The terminal is back in its own mode here: `raw` has gone.
    (void)std::fprintf(stderr, "bench-board: %s\n", e.what());
    return 1;
  }
}
