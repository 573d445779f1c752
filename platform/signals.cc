#include "platform/signals.h"

#include <signal.h>

#include <atomic>

namespace {
std::atomic<bool> g_end_signal{false};

extern "C" void OnEndSignal(int) { g_end_signal.store(true); }
}  // namespace

void InstallEndSignalHandlers() {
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

void SetEndSignalPendingForTest(bool pending) { g_end_signal.store(pending); }
