// The real clock: local time of day, sleeps with nanosleep and the idle wait
// of the key loop as one poll() on the watched descriptors, the watched event
// descriptors and the end-signal descriptor (the caller's line and the local
// keyboard register theirs).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/clock.h"

class SystemClock : public Clock {
 public:
  TimeOfDay Now() override;
  int64_t MonotonicMs() override;
  // Sleeps the whole time, resuming after a signal for the time left, unless
  // an end signal arrived (then it returns early so the program can end).
  void SleepMs(int ms) override;
  // One poll() until a watched descriptor has input or hangs up, an event
  // descriptor is written, an end signal arrives, or max_ms pass (a
  // negative max_ms: no limit). A descriptor whose other end has gone stays
  // "ready" for ever, so its hang-up ends one wait only: later waits leave
  // it out (a wait that does not act on the hang-up, such as the sysop's
  // help box, must not turn into a busy loop); what it still holds is read
  // by the waits' next look at the line.
  void WaitForInput(int max_ms) override;

  void WatchFd(int fd) override;
  void UnwatchFd(int fd) override;
  void WatchEventFd(int fd) override;
  void WatchFdOnce(int fd) override;
  // A descriptor whose room for output ends the wait (a console socket
  // holding bytes it could not take yet); only while it is watched so.
  void WatchFdForOutput(int fd);
  void UnwatchFdForOutput(int fd);
  void WatchFdForOutputOnce(int fd) override;
  const std::vector<int>& watched() const { return fds_; }

  // Runs before every sleep and wait: the local console draws the screen
  // memory there, so the terminal shows everything written before the
  // program pauses, and drawing costs nothing between waits.
  void set_before_wait(std::function<void()> hook) { before_wait_ = std::move(hook); }

 private:
  std::vector<int> fds_;
  std::vector<int> hung_up_;  // watched descriptors whose hang-up was reported
  std::vector<int> event_fds_;
  std::vector<int> once_fds_;
  std::vector<int> output_fds_;
  std::vector<int> output_once_fds_;
  std::function<void()> before_wait_;
};

// Milliseconds on the monotonic clock (for timing key sequences).
int64_t MonotonicMs();
