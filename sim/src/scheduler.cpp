#include "sim/scheduler.hpp"

#include <utility>

namespace sim {

void Scheduler::refresh() {
  Cycles next = timed_.empty() ? kNever : timed_.top().at;
  Model *first = nullptr;
  for (Model *model : models_) {
    // Strictly earlier: at equal times the timed callback goes after the
    // models, and models go in the order they were made.
    if (model->deadline_ < next || (first == nullptr && model->deadline_ == next && next != kNever)) {
      next = model->deadline_;
      first = model;
    }
  }
  next_ = next;
  next_model_ = first;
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
      explicit StepScope(Scheduler &scheduler) : s(scheduler) { s.in_step_ = true; }
      ~StepScope() {
        s.in_step_ = false;
        s.refresh();
      }
      StepScope(const StepScope &) = delete;
      StepScope &operator=(const StepScope &) = delete;
      StepScope(StepScope &&) = delete;
      StepScope &operator=(StepScope &&) = delete;
    };
    const StepScope scope(*this);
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
  if (!in_step_) {
    refresh();
  }
}

}  // namespace sim
