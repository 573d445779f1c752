// The time of day and every wait of the program go through Clock, so tests can
// set the time (midnight cases) and never really wait.
#pragma once

#include <cstdint>

struct TimeOfDay {
  int hours = 0;       // 0..23
  int minutes = 0;     // 0..59
  int seconds = 0;     // 0..59
  int hundredths = 0;  // 0..99
};

class Clock {
 public:
  virtual ~Clock() = default;
  // Local time of day.
  virtual TimeOfDay Now() = 0;
  // Sleeps for the given milliseconds (a fixed wait: 10, 20, 50 ms ...).
  virtual void SleepMs(int ms) = 0;
  // Blocks until input may be waiting on the caller's line or the local
  // keyboard, or until max_ms have passed, whichever comes first. This is the
  // idle step of the key wait; it never busy-waits.
  virtual void WaitForInput(int max_ms) = 0;
  // Descriptors whose input ends WaitForInput early (the caller's line, the
  // local keyboard). Clocks that do not really wait ignore them.
  virtual void WatchFd(int /*fd*/) {}
  virtual void UnwatchFd(int /*fd*/) {}
};

// A clock for tests: time moves only when the test sets it or when the code
// under test sleeps or waits for input.
class FakeClock : public Clock {
 public:
  void Set(int hours, int minutes, int seconds, int hundredths = 0);
  void AdvanceMs(int64_t ms);
  TimeOfDay Now() override;
  void SleepMs(int ms) override;
  void WaitForInput(int max_ms) override;
  // Total milliseconds slept or waited through this clock.
  int64_t waited_ms() const { return waited_ms_; }
  // Milliseconds since midnight.
  int64_t ms_of_day() const { return ms_; }

 private:
  int64_t ms_ = 12LL * 3600 * 1000;  // noon
  int64_t waited_ms_ = 0;
};
