#include "runner.hpp"

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <exception>
#include <iterator>
#include <memory>
#include <optional>
#include <utility>

#include "console_io.hpp"
#include "file_option.hpp"
#include "pacer.hpp"
#include "quote.hpp"
#include "terminal.hpp"
#include "trace.hpp"
#include "waves.hpp"

namespace runner {

namespace {

// Script events reach the board at the board time they name, on the board's
// own context (Board::call_at), so they cost no slice of their own: each
// pump hands over the events of the slice to come. The sources (--input
// files in the order given, then --send) are merged by time; events of the
// same time keep that order.
class ScriptFeed {
 public:
  ScriptFeed(const Options &options, const RunIo &io) : io_(io) {
    std::transform(options.scripts.begin(), options.scripts.end(), std::back_inserter(sources_),
                   [](const std::shared_ptr<ScriptFile> &file) { return Source{file.get(), nullptr, 0, file->next()}; });
    if (!options.inputs.empty()) {
      sources_.push_back(Source{nullptr, &options.inputs, 1, options.inputs.front()});
    }
  }

  // Hands the board every event up to `horizon`, the end of the slice to
  // come (a board may stop a few cycles past it: the emulated core stops
  // between translated blocks; an event there still arrives on time).
  void pump(sim::Board &board, sim::Cycles horizon) {
    const sim::Cycles now = board.now();
    for (;;) {
      const auto due = [horizon](const Source &s) { return s.head && s.head->at <= horizon; };
      // The earliest due event; of equal times, the first source's.
      const auto first = std::min_element(sources_.begin(), sources_.end(), [&due](const Source &a, const Source &b) {
        return due(a) != due(b) ? due(a) : due(a) && a.head->at < b.head->at;
      });
      if (first == sources_.end() || !due(*first)) {
        return;
      }
      InputEvent event = std::move(*first->head);
      first->advance();
      const sim::Cycles at = event.at;
      if (at <= now) {
        deliver(board, event, now);
      } else {
        // A run cut short (a quit key, a signal) leaves its later events
        // queued in the board: they find the feed gone and do nothing.
        board.call_at(at, [this, alive = std::weak_ptr<int>(alive_), &board, at, event = std::move(event)] {
          if (!alive.expired()) {
            deliver(board, event, at);
          }
        });
      }
    }
  }

 private:
  struct Source {
    ScriptFile *file;
    const std::vector<InputEvent> *held;
    std::size_t next_held;
    std::optional<InputEvent> head;

    void advance() {
      if (file != nullptr) {
        head = file->next();
      } else if (next_held < held->size()) {
        head = (*held)[next_held++];
      } else {
        head.reset();
      }
    }
  };

  void deliver(sim::Board &board, const InputEvent &e, sim::Cycles at) const {
    if (e.brown_out) {
      if (io_.module_brown_out) {
        io_.module_brown_out(at);
      }
    } else if (e.is_error) {
      board.send_error_to_board(e.line, e.error, at);
    } else {
      board.send_to_board(e.line, e.bytes, at);
    }
  }

  const RunIo &io_;
  std::vector<Source> sources_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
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
  // A rule broken with a wrong result: one line on stderr, an event in the
  // trace (the undefined kind ends the run as a fault).
  board.observe_rule_breaks([sinks](const sim::RuleBreak &r) {
    if (!sinks->active) {
      return;
    }
    (void)std::fprintf(stderr, "bench-board: chip rule broken, with a wrong result: %s\n", sim::describe(r).c_str());
    if (sinks->trace) {
      sinks->trace->add(r);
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
      : board_(board), options_(options), io_(io), sinks_(std::make_shared<Sinks>(io.out_fd)), script_(options, io) {
    sinks_->console_on_stdio = io.console_on_stdio;
    // A path that can't be written is a bad option, told before the run.
    if (!options.trace_path.empty()) {
      sinks_->trace = open_output("--trace", options.trace_path,
                                  [&options] { return std::make_unique<TraceWriter>(options.trace_path); });
    }
    if (!options.vcd_path.empty()) {
      sinks_->waves = open_output("--vcd", options.vcd_path,
                                  [&options] { return std::make_unique<WaveRecorder>(options.vcd_path); });
      for (const RunIo::WaveVector &vector : io.wave_vectors) {
        const vcd::Signal signal = sinks_->waves->add_vector(vector.name, vector.width);
        vector.connect([sinks = sinks_, signal](sim::Cycles t, std::uint64_t value) {
          if (sinks->active && sinks->waves) {
            sinks->waves->change(signal, t, value);
          }
        });
      }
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
    // The files are open: a stop signal now waits for the loop, which completes them.
    hold_stop_signals();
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
      pacer.emplace(start, wall_now());
    }
    if (console_in_ && io_.in_is_terminal) {
      note("console on this terminal; Ctrl-] quits");
    }
    for (;;) {
      if (stop_signal() != 0) {
        return 128 + stop_signal();
      }
      script_.pump(board_, std::min(end, board_.now() + slice));
      if (console_in_ && !console_in_->pump(board_)) {
        return 0;
      }
      between_slices();
      if (io_.ended && io_.ended()) {
        return 0;
      }
      if (io_.held && io_.held()) {
        wait_while_held();
        held_ = true;
        debugger_held_ = true;
        continue;
      }
      if (std::exchange(held_, false) && pacer) {
        // The wall clock went on while the board stood: pace from here.
        pacer.emplace(board_.now(), wall_now());
      }
      const sim::Cycles now = board_.now();
      if (now >= end) {
        return 0;
      }
      sim::Cycles stop = std::min(end, now + slice);
      if (const sim::Cycles wake = console_in_ ? console_in_->next_wake() : sim::kNever; wake > now) {
        stop = std::min(stop, wake);
      }
      if (io_.run_slice) {
        io_.run_slice(board_, stop - now);
      } else {
        board_.run_for(stop - now);
      }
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
      if (pacer) {
        const Pacer::Clock::time_point due = pacer->due(board_.now(), wall_now());
        if (pacer->behind() && !said_behind_) {
          say_behind();
        }
        pause_until(due);
      } else {
        wait_for_stop_signal(std::chrono::nanoseconds{0});
      }
    }
  }

  // Waits for the wall clock to reach `due`. Whenever a link's descriptor
  // wakes meanwhile, the between-slice work runs at once: a client that
  // connects is taken now, not at the next slice.
  void pause_until(Pacer::Clock::time_point due) {
    for (;;) {
      const std::chrono::nanoseconds left = due - wall_now();
      const std::vector<int> fds = wake_fds();
      if (left <= std::chrono::nanoseconds{0} || fds.empty()) {
        wait_for_stop_signal(std::max(left, std::chrono::nanoseconds{0}));
        return;
      }
      if (wait_readable(fds, left) != WaitResult::ready) {
        return;
      }
      between_slices();
    }
  }

  void between_slices() {
    for (const auto &work : io_.between_slices) {
      work(board_);
    }
  }

  [[nodiscard]] std::vector<int> wake_fds() const {
    std::vector<int> fds;
    for (const auto &add : io_.wake_fds) {
      add(fds);
    }
    return fds;
  }

  [[nodiscard]] Pacer::Clock::time_point wall_now() const {
    return io_.wall_clock ? io_.wall_clock() : Pacer::Clock::now();
  }

  // A note on stderr. A terminal in raw mode (the console on it) needs the
  // carriage return.
  static void note(const char *text) {
    const char *const end = ::isatty(STDERR_FILENO) != 0 ? "\r\n" : "\n";
    (void)std::fprintf(stderr, "bench-board: %s%s", text, end);
  }

  // Once: a paced board slower than the wall clock goes on at its own pace
  // (board time stays right; only the wall clock runs ahead of it). Once a
  // debugger has held the board, its breakpoints and watchpoints (which slow
  // the core down) are the likely cause, not the host.
  void say_behind() {
    said_behind_ = true;
    note(debugger_held_ ? "board time falls behind the wall clock since the debugger held the board (breakpoints "
                          "and watchpoints slow the board down; --fast runs it as fast as it can)"
                        : "this host runs the board slower than the wall clock; board time falls behind "
                          "(--fast runs it as fast as it can)");
  }

  // While a debugger holds the board: wake for the links (gdb's socket
  // among them), or often enough to see typed keys and stop signals.
  void wait_while_held() {
    constexpr std::chrono::milliseconds kHeldWake{20};
    (void)sinks_->console.flush();
    const std::vector<int> fds = wake_fds();
    if (fds.empty()) {
      wait_for_stop_signal(kHeldWake);
    } else {
      (void)wait_readable(fds, kHeldWake);
    }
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
  bool held_ = false;
  bool debugger_held_ = false;
};

}  // namespace

int run(sim::Board &board, const Options &options, RunIo &io) { return Run(board, options, io)(); }

}  // namespace runner
