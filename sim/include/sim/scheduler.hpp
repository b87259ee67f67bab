// The board's scheduler, in the manner of Zephyr's native simulator: every
// hardware model keeps its next deadline (kNever when it has none) and time
// advances to the smallest one. Besides the models there is one queue of
// timed callbacks for outside devices and injected stimuli.
//
// Models are few and fixed (a dozen), so the earliest deadline is found by a
// linear scan after each change: a handful of compares, no heap, no
// std::function on the hot path (an ADC conversion every 1,512 cycles).
#ifndef BENCH_SIM_SCHEDULER_HPP
#define BENCH_SIM_SCHEDULER_HPP

#include <algorithm>
#include <cstdint>
#include <functional>
#include <queue>
#include <vector>

#include "sim/time.hpp"

namespace sim {

class Scheduler;

// A hardware model with a deadline of its own.
class Model {
 public:
  explicit Model(Scheduler &scheduler);
  virtual ~Model() = default;
  Model(const Model &) = delete;
  Model &operator=(const Model &) = delete;
  Model(Model &&) = delete;
  Model &operator=(Model &&) = delete;

  [[nodiscard]] Cycles deadline() const { return deadline_; }

 protected:
  friend class Scheduler;
  // Board time has reached deadline(); the model sets its next one.
  virtual void on_deadline(Cycles now) = 0;
  void schedule(Cycles at);
  [[nodiscard]] Cycles now() const;
  [[nodiscard]] Scheduler &scheduler() const { return scheduler_; }

 private:
  Scheduler &scheduler_;
  Cycles deadline_ = kNever;
};

class Scheduler {
 public:
  Scheduler() = default;
  Scheduler(const Scheduler &) = delete;
  Scheduler &operator=(const Scheduler &) = delete;
  Scheduler(Scheduler &&) = delete;
  Scheduler &operator=(Scheduler &&) = delete;

  [[nodiscard]] Cycles now() const { return now_; }
  // The earliest deadline of any model or timed callback.
  [[nodiscard]] Cycles next_deadline() const { return next_; }

  // Runs every deadline at or before `t`, in order of time (ties: models in
  // the order they were made, then callbacks in the order they were queued),
  // then sets the time to `t`. `t` must not lie before now().
  void run_until(Cycles t) {
    while (next_ <= t) {
      step();
    }
    now_ = t;
  }

  // Runs the earliest deadline only (time moves to it).
  void step();

  // `fn` runs when board time reaches `at` (at once, at the next step, if
  // `at` has passed).
  void call_at(Cycles at, std::function<void()> fn);

 private:
  friend class Model;
  void add(Model *model) { models_.push_back(model); }
  void refresh();
  void refresh_after(Model *model);

  struct Timed {
    Cycles at;
    std::uint64_t seq;
    std::function<void()> fn;
  };
  struct Later {
    bool operator()(const Timed &a, const Timed &b) const { return a.at != b.at ? a.at > b.at : a.seq > b.seq; }
  };

  // A model's deadline moved; inside a step the step refreshes once at its end.
  // A tie with next_ rescans too: the model may go before the one found (made
  // earlier, or next_ is a callback's).
  void moved(Model *model, Cycles at) {
    if (in_step_) {
      if (model != next_model_) {
        others_moved_ = true;
      }
      return;
    }
    if (at < next_) {
      second_ = next_;  // the one that was first now comes at best second
      next_ = at;
      next_model_ = model;
    } else if (model == next_model_ || (at == next_ && at != kNever)) {
      refresh();
    } else {
      second_ = std::min(second_, at);
    }
  }

  Cycles now_ = 0;
  Cycles next_ = kNever;
  Model *next_model_ = nullptr;  // the model whose deadline is next_ (nullptr: a timed callback, or none)
  // The earliest deadline but next_model_'s (models and callbacks), as the
  // last full scan found it; valid while nothing else moved since.
  Cycles second_ = kNever;
  bool in_step_ = false;
  bool others_moved_ = false;
  std::vector<Model *> models_;
  std::priority_queue<Timed, std::vector<Timed>, Later> timed_;
  std::uint64_t seq_ = 0;
};

inline Model::Model(Scheduler &scheduler) : scheduler_(scheduler) { scheduler_.add(this); }

inline void Model::schedule(Cycles at) {
  deadline_ = at;
  scheduler_.moved(this, at);
}

inline Cycles Model::now() const { return scheduler_.now(); }

}  // namespace sim

#endif  // BENCH_SIM_SCHEDULER_HPP
