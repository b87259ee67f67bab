#include "terminal.hpp"

#include <poll.h>
#include <pthread.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace runner {

namespace {

constexpr std::array kStopSignals{SIGINT, SIGTERM, SIGHUP, SIGQUIT};

volatile std::sig_atomic_t g_stop_signal = 0;
// Until the run holds the stop signals off, one ends the runner at once: set-up may wait on a file (a FIFO
// without a writer) or work through a large one, and has nothing to finish.
volatile std::sig_atomic_t g_end_at_once = 0;
bool g_installed = false;
// The signal mask with the stop signals let through, for the waits.
sigset_t g_open_mask{};

// What the fatal-signal handler needs; written before the handlers are
// installed and only read by them.
int g_raw_fd = -1;
termios g_saved{};

constexpr std::array kFatalSignals{SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL};
std::array<struct sigaction, kFatalSignals.size()> g_previous{};

void restore_terminal() {
  if (g_raw_fd >= 0) {
    (void)tcsetattr(g_raw_fd, TCSAFLUSH, &g_saved);
  }
}

// A second stop signal means the run did not end after the first: leave at
// once, with the terminal restored (tcsetattr and _exit are async-signal-safe).
void on_stop_signal(int signo) {
  if (g_stop_signal != 0 || g_end_at_once != 0) {
    restore_terminal();
    _exit(128 + signo);
  }
  g_stop_signal = signo;
}

// tcsetattr and raise are async-signal-safe. SA_RESETHAND has put the default
// action back, so raising the signal again ends the process as it would have.
void on_fatal_signal(int signo) {
  restore_terminal();
  (void)std::raise(signo);
}

void uninstall_fatal_handlers() {
  for (std::size_t i = 0; i < kFatalSignals.size(); ++i) {
    (void)sigaction(kFatalSignals[i], &g_previous[i], nullptr);
  }
}

}  // namespace

RawTerminal::RawTerminal(int fd) {
  if (tcgetattr(fd, &g_saved) != 0) {
    throw std::runtime_error(std::string("cannot read the terminal's settings: ") +
                             std::generic_category().message(errno));
  }
  termios raw = g_saved;
  cfmakeraw(&raw);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  g_raw_fd = fd;
  struct sigaction action {};
  action.sa_handler = on_fatal_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND;
  for (std::size_t i = 0; i < kFatalSignals.size(); ++i) {
    (void)sigaction(kFatalSignals[i], &action, &g_previous[i]);
  }
  if (tcsetattr(fd, TCSAFLUSH, &raw) != 0) {
    const int error = errno;
    uninstall_fatal_handlers();
    g_raw_fd = -1;
    throw std::runtime_error(std::string("cannot put the terminal in raw mode: ") +
                             std::generic_category().message(error));
  }
}

RawTerminal::~RawTerminal() {
  if (g_raw_fd < 0) {
    return;
  }
  restore_terminal();
  uninstall_fatal_handlers();
  g_raw_fd = -1;
}

void install_stop_signals() {
  g_end_at_once = 1;
  g_installed = true;
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  for (const int signo : kStopSignals) {
    (void)sigaction(signo, &action, nullptr);
  }
  (void)std::signal(SIGPIPE, SIG_IGN);
}

void hold_stop_signals() {
  if (!g_installed || g_end_at_once == 0) {
    return;
  }
  sigset_t held;
  sigemptyset(&held);
  for (const int signo : kStopSignals) {
    sigaddset(&held, signo);
  }
  (void)pthread_sigmask(SIG_BLOCK, &held, &g_open_mask);
  for (const int signo : kStopSignals) {
    sigdelset(&g_open_mask, signo);
  }
  // One that came before the mask has ended the runner already; from here they wait for the loop.
  g_end_at_once = 0;
}

int stop_signal() { return g_stop_signal; }

namespace {

timespec timespec_of(std::chrono::nanoseconds d) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(d);
  return {static_cast<time_t>(seconds.count()), static_cast<long>((d - seconds).count())};
}

}  // namespace

void wait_for_stop_signal(std::chrono::nanoseconds timeout) {
  const timespec limit = timespec_of(timeout);
  (void)ppoll(nullptr, 0, &limit, &g_open_mask);
}

WaitResult wait_readable(int fd, std::chrono::nanoseconds timeout) {
  const int fds[] = {fd};
  return wait_readable(fds, timeout);
}

WaitResult wait_readable(std::span<const int> fds, std::chrono::nanoseconds timeout) {
  std::vector<pollfd> polled(fds.size());
  std::transform(fds.begin(), fds.end(), polled.begin(), [](int fd) { return pollfd{fd, POLLIN, 0}; });
  const timespec limit = timespec_of(timeout);
  const int n = ppoll(polled.data(), polled.size(), &limit, &g_open_mask);
  if (n > 0) {
    return WaitResult::ready;
  }
  return n == 0 ? WaitResult::timed_out : WaitResult::signalled;
}

}  // namespace runner
