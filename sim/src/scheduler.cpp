#include "sim/scheduler.hpp"

#include <algorithm>
#include <utility>

namespace sim {

void Scheduler::refresh() {
  const Cycles callback = timed_.empty() ? kNever : timed_.top().at;
  Cycles next = callback;
  Model *first = nullptr;
  Cycles second = kNever;
  for (Model *model : models_) {
    // Strictly earlier: at equal times the timed callback goes after the
    // models, and models go in the order they were made.
    if (model->deadline_ < next || (first == nullptr && model->deadline_ == next && next != kNever)) {
      if (first != nullptr) {
        second = std::min(second, next);
      }
      next = model->deadline_;
      first = model;
    } else {
      second = std::min(second, model->deadline_);
    }
  }
  next_ = next;
  next_model_ = first;
  second_ = first != nullptr ? std::min(second, callback) : kNever;
}

// After a model's step: when only that model moved and it is still strictly
// first, nothing else needs looking at (the common case, a converter that
// reschedules itself long before any other deadline).
void Scheduler::refresh_after(Model *model) {
  if (!others_moved_ && model->deadline_ < second_) {
    next_ = model->deadline_;
    next_model_ = model;
    return;
  }
  refresh();
}

void Scheduler::step() {
  if (next_ == kNever) {
    return;
  }
  if (next_ > now_) {
    now_ = next_;
  }
  if (Model *const model = next_model_; model != nullptr) {
    model->deadline_ = kNever;
    struct StepScope {
      Scheduler &s;
      Model *m;
      StepScope(Scheduler &scheduler, Model *stepped) : s(scheduler), m(stepped) {
        s.in_step_ = true;
        s.others_moved_ = false;
      }
      ~StepScope() {
        s.in_step_ = false;
        s.refresh_after(m);
      }
      StepScope(const StepScope &) = delete;
      StepScope &operator=(const StepScope &) = delete;
      StepScope(StepScope &&) = delete;
      StepScope &operator=(StepScope &&) = delete;
    };
    const StepScope scope(*this, model);
    model->on_deadline(now_);
    return;
  }
  if (!timed_.empty()) {
    // Moved out before the call: the callback may queue further callbacks.
    std::function<void()> fn = std::move(const_cast<Timed &>(timed_.top()).fn);  // NOLINT(cppcoreguidelines-pro-type-const-cast)
    timed_.pop();
    refresh();
    fn();
    return;
  }
  refresh();
}

void Scheduler::call_at(Cycles at, std::function<void()> fn) {
  timed_.push(Timed{at < now_ ? now_ : at, seq_++, std::move(fn)});
  if (in_step_) {
    others_moved_ = true;
  } else {
    refresh();
  }
}

}  // namespace sim
