#include "runner.hpp"

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>

#include "console_io.hpp"
#include "pacer.hpp"
#include "terminal.hpp"
#include "trace.hpp"
#include "waves.hpp"

namespace runner {

namespace {

// Script events go to the board when board time reaches them, so the board
// only ever gets input for its present moment and a line's bytes keep the
// script's order.
class ScriptFeed {
 public:
  explicit ScriptFeed(const std::vector<InputEvent> &events) : events_(events) {}

  void pump(sim::Board &board) { hand_over(board, board.now()); }

  // The events of the coming slice, up to `until`, as timed calls of the
  // board: a board may stop a few cycles past a slice's end (the emulated
  // core stops between translated blocks), and an event must not arrive late.
  void hand_over(sim::Board &board, sim::Cycles until) {
    const sim::Cycles now = board.now();
    for (; next_ < events_.size() && events_[next_].at <= until; ++next_) {
      const InputEvent &e = events_[next_];
      if (e.at <= now) {
        give(board, e);
      } else {
        board.call_at(e.at, [&board, &e] { give(board, e); });
      }
    }
  }

  [[nodiscard]] sim::Cycles next_wake() const { return next_ < events_.size() ? events_[next_].at : sim::kNever; }

 private:
  static void give(sim::Board &board, const InputEvent &e) {
    if (e.is_error) {
      board.send_error_to_board(e.line, e.error, e.at);
    } else {
      board.send_to_board(e.line, e.bytes, e.at);
    }
  }

  const std::vector<InputEvent> &events_;
  std::size_t next_ = 0;
};

// Where the board's observers put what they see. Shared with the observers,
// which the board keeps after the run, and switched off when the run ends.
struct Sinks {
  explicit Sinks(int out_fd) : console(out_fd) {}
  ConsoleOutput console;
  std::unique_ptr<TraceWriter> trace;
  std::unique_ptr<WaveRecorder> waves;
  bool console_on_stdio = true;
  bool active = true;
};

void watch(sim::Board &board, const std::shared_ptr<Sinks> &sinks) {
  board.observe_lines([sinks](const sim::LineByte &b) {
    if (!sinks->active) {
      return;
    }
    if (sinks->console_on_stdio && b.line == sim::Line::console && b.dir == sim::Direction::tx) {
      sinks->console.add(b.byte);
    }
    if (sinks->trace) {
      sinks->trace->add(b);
    }
    if (sinks->waves) {
      sinks->waves->add(b);
    }
  });
  board.observe_pins([sinks](const sim::PinChange &p) {
    if (sinks->active && sinks->trace) {
      sinks->trace->add(p);
    }
    if (sinks->active && sinks->waves) {
      sinks->waves->add(p);
    }
  });
  if (sinks->waves) {
    board.observe_line_errors([sinks](const sim::LineError &e) {
      if (sinks->active) {
        sinks->waves->add(e);
      }
    });
  }
}

// The analog input, with each conversion's count also on the waveform.
sim::AnalogSource analog_source(const Options &options, const std::shared_ptr<Sinks> &sinks) {
  sim::AnalogSource source = make_source(options.adc);
  if (!sinks->waves) {
    return source;
  }
  return [sinks, source = std::move(source)](sim::Cycles t) {
    const std::uint16_t count = source(t);
    if (sinks->active) {
      sinks->waves->conversion(t, count);
    }
    return count;
  };
}

class Run {
 public:
  Run(sim::Board &board, const Options &options, RunIo &io)
      : board_(board), options_(options), io_(io), sinks_(std::make_shared<Sinks>(io.out_fd)), script_(options.inputs) {
    sinks_->console_on_stdio = io.console_on_stdio;
    if (!options.trace_path.empty()) {
      sinks_->trace = std::make_unique<TraceWriter>(options.trace_path);
    }
    if (!options.vcd_path.empty()) {
      sinks_->waves = std::make_unique<WaveRecorder>(options.vcd_path);
    }
    if (io.console_on_stdio) {
      console_in_.emplace(io.in_fd, io.in_is_terminal, options.fast ? io.input_patience : std::chrono::nanoseconds{0});
    }
    board.set_analog(analog_source(options, sinks_));
    watch(board, sinks_);
  }

  // However the run ends, what the board has said so far goes out, and the
  // observers stop writing into the sinks.
  int operator()() {
    int status = 0;
    try {
      status = slices();
    } catch (...) {
      try {
        finish();
      } catch (const std::exception &) {
        // The first failure is the one to tell.
      }
      throw;
    }
    finish();
    return status;
  }

 private:
  int slices() {
    const sim::Cycles start = board_.now();
    const sim::Cycles end = options_.run_for ? start + *options_.run_for : sim::kNever;
    const sim::Cycles slice = options_.fast ? kFastSlice : kPacedSlice;
    std::optional<Pacer> pacer;
    if (!options_.fast) {
      pacer.emplace(start, Pacer::Clock::now());
    }
    for (;;) {
      if (stop_signal() != 0) {
        return 128 + stop_signal();
      }
      script_.pump(board_);
      if (console_in_ && !console_in_->pump(board_)) {
        return 0;
      }
      for (const auto &work : io_.between_slices) {
        work(board_);
      }
      const sim::Cycles now = board_.now();
      if (now >= end) {
        return 0;
      }
      sim::Cycles stop = std::min(end, now + slice);
      for (const sim::Cycles wake : {script_.next_wake(), console_in_ ? console_in_->next_wake() : sim::kNever}) {
        if (wake > now) {
          stop = std::min(stop, wake);
        }
      }
      script_.hand_over(board_, stop);
      board_.run_for(stop - now);
      if (!sinks_->console.flush()) {
        // The reader of standard output has gone: nobody is watching. The
        // status a shell gives a process that a closed pipe ended, so a
        // script can tell the run was cut short; the trace is still finished.
        return 128 + SIGPIPE;
      }
      if (sinks_->trace) {
        sinks_->trace->flush();
      }
      if (sinks_->waves) {
        sinks_->waves->flush(board_.now());
      }
      std::chrono::nanoseconds pause{0};
      if (pacer) {
        const Pacer::Clock::time_point wall = Pacer::Clock::now();
        pause = std::max(std::chrono::nanoseconds{0}, pacer->due(board_.now(), wall) - wall);
        if (pacer->behind() && !said_behind_) {
          say_behind();
        }
      }
      wait_for_stop_signal(pause);
    }
  }

  // Once: a paced board slower than the wall clock goes on at its own pace
  // (board time stays right; only the wall clock runs ahead of it).
  void say_behind() {
    said_behind_ = true;
    // A terminal in raw mode (the console on it) needs the carriage return.
    const char *const end = ::isatty(STDERR_FILENO) != 0 ? "\r\n" : "\n";
    (void)std::fprintf(stderr,
                       "bench-board: this host runs the board slower than the wall clock; board time falls behind "
                       "(--fast runs it as fast as it can)%s",
                       end);
  }

  // Each file is completed even when another can't be; the first failure
  // is the one thrown.
  void finish() {
    sinks_->active = false;
    (void)sinks_->console.flush();
    std::exception_ptr failure;
    const auto attempt = [&failure](const auto &close) {
      try {
        close();
      } catch (const std::exception &) {
        if (!failure) {
          failure = std::current_exception();
        }
      }
    };
    if (sinks_->trace) {
      attempt([this] { sinks_->trace->close(); });
    }
    if (sinks_->waves) {
      attempt([this] { sinks_->waves->close(board_.now()); });
    }
    if (failure) {
      std::rethrow_exception(failure);
    }
  }

  sim::Board &board_;
  const Options &options_;
  RunIo &io_;
  std::shared_ptr<Sinks> sinks_;
  ScriptFeed script_;
  std::optional<ConsoleInput> console_in_;
  bool said_behind_ = false;
};

}  // namespace

int run(sim::Board &board, const Options &options, RunIo &io) { return Run(board, options, io)(); }

}  // namespace runner
