// The real clock: local time of day, sleeps with nanosleep and the idle wait
// of the key loop as poll() on the watched descriptors (the caller's line and
// the local keyboard register theirs).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/clock.h"

class SystemClock : public Clock {
 public:
  TimeOfDay Now() override;
  // Sleeps the whole time, resuming after a signal for the time left, unless
  // an end signal arrived (then it returns early so the program can end).
  void SleepMs(int ms) override;
  // Blocks in poll() on the watched descriptors for at most max_ms; returns
  // early when one has input or a signal arrives. A descriptor whose other
  // end has gone does not end the wait early (it would make every idle pass
  // of a key wait return at once), so a dead line costs no CPU.
  void WaitForInput(int max_ms) override;

  void WatchFd(int fd) override;
  void UnwatchFd(int fd) override;
  const std::vector<int>& watched() const { return fds_; }

  // Runs before every sleep and wait: the local console draws the screen
  // memory there, so the terminal shows everything written before the
  // program pauses, and drawing costs nothing between waits.
  void set_before_wait(std::function<void()> hook) { before_wait_ = std::move(hook); }

 private:
  std::vector<int> fds_;
  std::function<void()> before_wait_;
};

// Milliseconds on the monotonic clock (for timing key sequences).
int64_t MonotonicMs();
