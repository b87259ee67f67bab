// The runner as a separate process, for benchmarks that measure it whole:
// wall time and peak memory. The peak is the child's own VmHWM, read until
// it ends: ru_maxrss of a spawned child also counts the parent's memory at
// the spawn.
#ifndef BENCH_BOARD_BENCH_RUN_CHILD_HPP
#define BENCH_BOARD_BENCH_RUN_CHILD_HPP

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace bench {

struct ChildRun {
  pid_t pid = -1;
  int stderr_fd = -1;  // the child's stderr, to read its notes
  std::chrono::steady_clock::time_point start;
};

struct ChildResult {
  int status = 0;
  double wall_seconds = 0;
  double peak_rss_mib = 0;
};

// Starts the runner with `args`; stdin and stdout on /dev/null.
inline ChildRun start_child(const std::vector<std::string> &args) {
  // posix_spawn takes char *const[]; it does not write through them.
  std::vector<char *> argv(args.size() + 1, nullptr);
  std::transform(args.begin(), args.end(), argv.begin(), [](const std::string &a) {
    return const_cast<char *>(a.c_str());  // NOLINT(cppcoreguidelines-pro-type-const-cast)
  });
  int err_pipe[2];
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  ChildRun run;
  run.start = std::chrono::steady_clock::now();
  const int rc = posix_spawn(&run.pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(err_pipe[1]);
  if (rc != 0) {
    ::close(err_pipe[0]);
    throw std::runtime_error("cannot start " + args.front());
  }
  run.stderr_fd = err_pipe[0];
  return run;
}

// A line of /proc/PID/status in MiB ("VmRSS:", "VmHWM:"); 0 once the
// process has ended.
inline double status_mib(pid_t pid, const char *key) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(key)) {
      return std::stod(line.substr(std::string_view(key).size())) / 1024.0;
    }
  }
  return 0.0;
}

inline ChildResult wait_child(ChildRun &run) {
  ChildResult result;
  // The high-water mark only grows; a process that has ended (a zombie
  // until reaped) has none.
  for (double peak = 0; (peak = status_mib(run.pid, "VmHWM:")) > 0;) {
    result.peak_rss_mib = peak;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  int status = 0;
  (void)::waitpid(run.pid, &status, 0);
  result.status = status;
  result.wall_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - run.start).count();
  ::close(run.stderr_fd);
  return result;
}

}  // namespace bench

#endif  // BENCH_BOARD_BENCH_RUN_CHILD_HPP
