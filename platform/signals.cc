#include "platform/signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

namespace {
std::atomic<bool> g_end_signal{false};
std::atomic<int> g_signal_number{0};
// The self-pipe: the handler writes one byte into it; nobody reads it, so
// its read end stays readable for the rest of the run.
int g_pipe[2] = {-1, -1};

std::once_flag g_pipe_once;

// Made once, before anything can wait on it.
void MakePipe() {
  std::call_once(g_pipe_once, [] {
    if (pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) g_pipe[0] = g_pipe[1] = -1;
  });
}

void Mark() {
  if (g_pipe[1] < 0) return;
  const char one = 1;
  ssize_t ignored = write(g_pipe[1], &one, 1);  // async-signal-safe
  (void)ignored;
}

extern "C" void OnEndSignal(int sig) {
  int expected = 0;
  g_signal_number.compare_exchange_strong(expected, sig);
  if (!g_end_signal.exchange(true)) Mark();
}
}  // namespace

void InstallEndSignalHandlers() {
  MakePipe();
  struct sigaction sa {};
  sa.sa_handler = OnEndSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: a blocking poll or read returns EINTR
  sigaction(SIGHUP, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

bool EndSignalPending() { return g_end_signal.load(); }

const char* EndSignalName() {
  if (!g_end_signal.load()) return "";
  switch (g_signal_number.load()) {
    case SIGHUP:
      return "SIGHUP";
    case SIGINT:
      return "SIGINT";
    default:
      return "SIGTERM";
  }
}

int EndSignalFd() {
  MakePipe();
  return g_pipe[0];
}

void SetEndSignalPendingForTest(bool pending) {
  MakePipe();
  if (pending) {
    int expected = 0;
    g_signal_number.compare_exchange_strong(expected, SIGTERM);
    if (!g_end_signal.exchange(true)) Mark();
    return;
  }
  g_end_signal.store(false);
  g_signal_number.store(0);
  char buf[16];
  while (g_pipe[0] >= 0 && read(g_pipe[0], buf, sizeof buf) > 0) {
  }
}
