// A board day as a benchmark: the runner with --fast --for 86400, the module
// model on its line and a TCP client attached that reads the readings, the
// console on a pseudo-terminal that nobody opens. Wall time and peak memory
// are the figures; the runner's memory is sampled through the run to show
// that it stays flat. Takes about five minutes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <regex>
#include <string>
#include <thread>

#include "run_child.hpp"

namespace {

// Reads the runner's stderr until it names its TCP port.
int wait_for_port(int fd) {
  std::string said;
  const std::regex port(R"(TCP server on 127\.0\.0\.1:([0-9]+))");
  std::smatch m;
  char buffer[256];
  while (!std::regex_search(said, m, port)) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) {
      return -1;
    }
    said.append(buffer, static_cast<std::size_t>(n));
  }
  return std::stoi(m[1].str());
}

void BM_BoardDay(benchmark::State &state) {
  while (state.KeepRunning()) {
    bench::ChildRun run = bench::start_child(
        {BENCH_BOARD_EXE, "--fast", "--for", "86400", "--console", "pty", "--tcp-port", "0"});
    const int port = wait_for_port(run.stderr_fd);
    if (port <= 0) {
      state.SkipWithError("no TCP server");
      (void)bench::wait_child(run);
      return;
    }
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(client, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
      state.SkipWithError("cannot connect");
    }
    std::atomic<bool> done{false};
    std::atomic<std::uint64_t> received{0};
    std::thread reader([&] {
      char buffer[4096];
      for (pollfd p{client, POLLIN, 0}; !done;) {
        if (::poll(&p, 1, 200) == 1) {
          const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
          if (n <= 0) {
            return;
          }
          received += static_cast<std::uint64_t>(n);
        }
      }
    });
    double first = 0;
    double last = 0;
    double peak = 0;
    // A process that has ended (a zombie until reaped) has no VmRSS.
    for (;;) {
      const double now = bench::status_mib(run.pid, "VmRSS:");
      if (now == 0.0) {
        break;
      }
      first = first == 0.0 ? now : first;
      last = now;
      peak = std::max(peak, bench::status_mib(run.pid, "VmHWM:"));
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    const bench::ChildResult result = bench::wait_child(run);
    done = true;
    reader.join();
    ::close(client);
    state.SetIterationTime(result.wall_seconds);
    state.counters["wall_s"] = result.wall_seconds;
    // The samples have seen the process to its end, so the peak is theirs.
    state.counters["peak_rss_MiB"] = peak;
    state.counters["rss_first_MiB"] = first;
    state.counters["rss_last_MiB"] = last;
    state.counters["tcp_bytes"] = static_cast<double>(received.load());
    if (result.status != 0) {
      state.SkipWithError("the runner failed");
    }
  }
}
BENCHMARK(BM_BoardDay)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
