/*
 * Writes a value change dump in which each bit is a wire of its own. Signals are declared with
 * add(), change() queues values in pending_, and release() sorts the queue, takes what lies before
 * the horizon and appends it as text to out_, which goes to the file at the end of the same call.
 * The first release also writes the header, after which no signal can be added. close() releases
 * the rest, marks the end time and closes the file.
 */
#include "vcd.hpp"

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "file_option.hpp"

namespace vcd {

namespace {

// Empty parts are skipped, so "a..b" gives a and b, and an empty scope gives no parts, which puts
// its signals at the top level.
std::vector<std::string> split_scope(const std::string &scope) {
  std::vector<std::string> parts;
  std::size_t from = 0;
  while (from <= scope.size()) {
    const std::size_t dot = std::min(scope.find('.', from), scope.size());
    if (dot > from) {
      parts.push_back(scope.substr(from, dot - from));
    }
    from = dot + 1;
  }
  return parts;
}

std::runtime_error write_error(const std::string &path) {
  return std::runtime_error("cannot write waveform " + path + ": " + std::generic_category().message(errno));
}

}  // namespace

// The lowest digit comes first: 0 is !, 93 is ~ and 94 is !" in two characters. Different numbers
// give different strings, which keeps the wires apart in the file.
std::string identifier(std::size_t n) {
  constexpr std::size_t kFirst = '!';
  constexpr std::size_t kCount = '~' - '!' + 1;
  std::string id;
  do {
    id += static_cast<char>(kFirst + n % kCount);
    n /= kCount;
  } while (n > 0);
  return id;
}

Writer::Writer(const std::string &path) : path_(path), file_(runner::open_output_file(path)) {}

Writer::~Writer() {
  if (file_ != nullptr) {
    (void)std::fclose(file_);
  }
}

Signal Writer::add(const std::string &scope, const std::string &name, unsigned width,
                   std::optional<std::uint64_t> initial) {
  if (header_written_) {
    throw std::logic_error("waveform signal " + name + " declared after the header was written");
  }
  if (width < 1 || width > 64) {
    throw std::logic_error("waveform signal " + name + ": width must be 1 to 64");
  }
  Var var{scope, name, width, {}, initial};
  for (unsigned bit = 0; bit < width; ++bit) {
    // ids_ counts bits across all signals, so a 12-bit signal uses up 12 identifiers.
    var.ids.push_back(identifier(ids_++));
  }
  vars_.push_back(std::move(var));
  return Signal{vars_.size() - 1};
}

void Writer::change(Signal signal, sim::Cycles t, std::uint64_t value) {
  // A time equal to the horizon is still accepted, as release() writes only what is strictly
  // earlier.
  if (t < horizon_) {
    throw std::logic_error("waveform change of " + vars_.at(signal.index).name + " at cycle " + std::to_string(t) +
                           ", before what was already written (" + std::to_string(horizon_) + ")");
  }
  pending_.push_back(Change{t, signal.index, value});
}

void Writer::put(std::string_view text) { out_ += text; }

// Appended in place: this runs for every bit of every change.
void Writer::put_value(const Var &var, std::optional<std::uint64_t> before, std::optional<std::uint64_t> after) {
  // Going from 5 to 4 writes a line for bit 0 alone, since the other bits keep their level.
  for (unsigned bit = var.width; bit-- > 0;) {
    const auto level = [bit](std::optional<std::uint64_t> v) { return !v ? 'x' : ((*v >> bit) & 1U) != 0 ? '1' : '0'; };
    if (!before || level(before) != level(after)) {
      out_ += level(after);
      out_ += var.ids.at(bit);
      out_ += '\n';
    }
  }
}

// Changes that round to one step share a single time line: cycles 0 to 3 are all step 0, and cycle
// 4 is step 1.
void Writer::put_time(std::uint64_t step) {
  if (last_step_ && *last_step_ == step) {
    return;
  }
  last_step_ = step;
  out_ += '#';
  out_ += std::to_string(step);
  out_ += '\n';
}

void Writer::write_header() {
  // No $date: the file depends on board time only, the same on every run.
  put("$version bench-board $end\n");
  put("$comment board time: cycles of the 64 MHz core clock, in steps of 100 ns $end\n");
  put(std::string("$timescale ") + kTimescale + " $end\n");

  // Scopes in the order they first appear, each signal in its own.
  std::vector<std::string> scopes;
  for (const Var &var : vars_) {
    if (std::find(scopes.begin(), scopes.end(), var.scope) == scopes.end()) {
      scopes.push_back(var.scope);
    }
  }
  std::vector<std::string> open;
  for (const std::string &scope : scopes) {
    const std::vector<std::string> path = split_scope(scope);
    std::size_t common = 0;
    // Keeps open what the two paths share: going from a.b to a.c closes b, leaves a open and opens
    // c.
    while (common < open.size() && common < path.size() && open[common] == path[common]) {
      ++common;
    }
    for (; open.size() > common; open.pop_back()) {
      put("$upscope $end\n");
    }
    for (; open.size() < path.size(); open.push_back(path[open.size()])) {
      put("$scope module " + path[open.size()] + " $end\n");
    }
    for (const Var &var : vars_) {
      if (var.scope != scope) {
        continue;
      }
      if (var.width == 1) {
        put("$var wire 1 " + var.ids.front() + " " + var.name + " $end\n");
        continue;
      }
      for (unsigned bit = var.width; bit-- > 0;) {
        put("$var wire 1 " + var.ids.at(bit) + " " + var.name + " [" + std::to_string(bit) + "] $end\n");
      }
    }
  }
  for (; !open.empty(); open.pop_back()) {
    put("$upscope $end\n");
  }
  put("$enddefinitions $end\n");
  put_time(0);
  put("$dumpvars\n");
  for (const Var &var : vars_) {
    // Without an earlier value put_value writes each bit, as x where the signal has no initial
    // value.
    put_value(var, std::nullopt, var.value);
  }
  put("$end\n");
  header_written_ = true;
}

void Writer::release(sim::Cycles horizon) {
  if (!header_written_) {
    // Has to come before the loop below, which overwrites var.value, the source of the initial
    // values in the header.
    write_header();
  }
  // A horizon lower than the last one has no effect, because what has been written can't be
  // reopened.
  horizon_ = std::max(horizon_, horizon);
  // Stable: changes of one time keep the order they were given in.
  std::stable_sort(pending_.begin(), pending_.end(), [](const Change &a, const Change &b) { return a.t < b.t; });
  const auto settled =
      std::partition_point(pending_.begin(), pending_.end(), [this](const Change &c) { return c.t < horizon_; });
  for (auto it = pending_.begin(); it != settled; ++it) {
    Var &var = vars_.at(it->signal);
    // Shifting a 64-bit one by 64 is undefined, so the full width gets its own case. For 12 bits
    // the mask is 0xFFF.
    const std::uint64_t mask = var.width == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << var.width) - 1;
    const std::uint64_t value = it->value & mask;
    // Checked here and not in change(), since only after the sort is it known which value was in
    // force just before this one.
    if (var.value && *var.value == value) {
      continue;
    }
    put_time(steps(it->t));
    put_value(var, var.value, value);
    var.value = value;
  }
  pending_.erase(pending_.begin(), settled);
  if (!out_.empty() && std::fwrite(out_.data(), 1, out_.size(), file_) != out_.size()) {
    throw write_error(path_);
  }
  out_.clear();
  if (std::fflush(file_) != 0) {
    throw write_error(path_);
  }
}

void Writer::close(sim::Cycles end) {
  const auto latest =
      std::max_element(pending_.begin(), pending_.end(), [](const Change &a, const Change &b) { return a.t < b.t; });
  const sim::Cycles last = latest == pending_.end() ? 0 : latest->t;
  // The extra 1 is needed because release() stops short of its horizon, and a change at the very
  // last cycle must still go out. A pending change later than end extends the file to its own
  // time.
  release(std::max(end, last) + 1);
  // The end of the run, so that a viewer shows the last stretch too.
  put_time(steps(std::max(end, last)));
  // Nothing is pending now; this call carries the end mark from out_ to the file.
  release(horizon_);
  std::FILE *const file = file_;
  // Cleared first, so that the destructor leaves alone a stream that fclose has already given up.
  file_ = nullptr;
  if (std::fclose(file) != 0) {
    throw write_error(path_);
  }
}

}  // namespace vcd
