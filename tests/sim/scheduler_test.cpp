// The scheduler: the order of the models and callbacks due at one time.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "sim/scheduler.hpp"

namespace {

using sim::Cycles;

class Probe final : public sim::Model {
 public:
  Probe(sim::Scheduler &scheduler, char name, std::string &log) : Model(scheduler), name_(name), log_(log) {}
  void at(Cycles t) { schedule(t); }

 private:
  void on_deadline(Cycles) override { log_ += name_; }
  char name_;
  std::string &log_;
};

// Who sets a deadline ('A' to 'C': the models, made in that order; 'f': a
// callback, which logs its queue position) and for when.
struct Set {
  char who;
  Cycles at;
};

struct Case {
  std::vector<Set> sets;
  std::string order;
};

// Whatever order the deadlines were set in: models in the order they were
// made, then callbacks in queue order.
TEST(SchedulerTies, RunModelsInTheOrderMadeThenCallbacks) {
  const Case cases[] = {
      {{{'B', 100}, {'A', 100}}, "AB"},
      {{{'f', 100}, {'A', 100}}, "A1"},
      {{{'A', 100}, {'f', 100}}, "A1"},
      {{{'C', 100}, {'f', 100}, {'B', 100}, {'f', 100}, {'A', 100}}, "ABC12"},
      // B was first at an earlier time, then moved to the tie.
      {{{'B', 50}, {'B', 100}, {'A', 100}}, "AB"},
      // A was first, then moved later than B.
      {{{'A', 100}, {'B', 100}, {'A', 200}}, "BA"},
      // An earlier deadline still goes first, whoever set it.
      {{{'A', 100}, {'f', 50}, {'C', 60}}, "1CA"},
  };
  for (const Case &c : cases) {
    sim::Scheduler scheduler;
    std::string log;
    std::array<Probe, 3> probes{Probe(scheduler, 'A', log), Probe(scheduler, 'B', log), Probe(scheduler, 'C', log)};
    char callbacks = '0';
    std::string given;
    for (const Set &s : c.sets) {
      given += std::string(1, s.who) + "@" + std::to_string(s.at) + " ";
      if (s.who == 'f') {
        scheduler.call_at(s.at, [&log, n = ++callbacks] { log += n; });
      } else {
        probes.at(static_cast<std::size_t>(s.who - 'A')).at(s.at);
      }
    }
    scheduler.run_until(1000);
    EXPECT_EQ(log, c.order) << given;
  }
}

}  // namespace
