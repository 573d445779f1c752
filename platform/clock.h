// The time of day and every wait of the program go through Clock, so tests can
// set the time (midnight cases) and never really wait.
#pragma once

#include <cstdint>
#include <functional>
#include <map>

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
  // Milliseconds on a clock that never goes back (for timing key sequences
  // and deadlines). By default the milliseconds of the day.
  virtual int64_t MonotonicMs() {
    const TimeOfDay t = Now();
    return (((t.hours * 60LL + t.minutes) * 60 + t.seconds) * 100 + t.hundredths) * 10;
  }
  // Sleeps for the given milliseconds (a fixed wait: 10, 20, 50 ms ...).
  virtual void SleepMs(int ms) = 0;
  // Blocks in one call until input may be waiting on a watched descriptor
  // (the caller's line, the local keyboard), a watched descriptor hangs up
  // (each hang-up ends one wait), a watched event descriptor is written, an
  // end signal arrives, or max_ms have passed, whichever comes first. A
  // negative max_ms waits without a time limit. It never busy-waits.
  virtual void WaitForInput(int max_ms) = 0;
  // Descriptors whose input ends WaitForInput early (the caller's line, the
  // local keyboard). Clocks that do not really wait ignore them.
  virtual void WatchFd(int /*fd*/) {}
  virtual void UnwatchFd(int /*fd*/) {}
  // An event descriptor (an eventfd another thread writes when it has news
  // for the waits, such as bytes in the receive ring or a carrier change).
  // The wait reads it empty when it wakes, before it returns.
  virtual void WatchEventFd(int /*fd*/) {}
  // A descriptor whose input ends the next waits until it first reports
  // input or a hang-up; later waits leave it out until it is watched so
  // again (the serial device, which the program itself reads only when it
  // looks at the line: a wait that does not look must not find it ready
  // over and over).
  virtual void WatchFdOnce(int /*fd*/) {}
  // A descriptor whose room for output ends the next waits until it first
  // reports room or a hang-up (a line that was full when output was handed
  // to it); later waits leave it out until it is watched so again.
  virtual void WatchFdForOutputOnce(int /*fd*/) {}
};

// A clock for tests: time moves only when the test sets it or when the code
// under test sleeps or waits for input. A test can schedule what happens at
// a moment (a byte arriving, a signal); sleeps pass through that moment and
// a wait for input ends there, so "the wait ends at this deadline" is seen
// without really waiting.
class FakeClock : public Clock {
 public:
  void Set(int hours, int minutes, int seconds, int hundredths = 0);
  void AdvanceMs(int64_t ms);
  TimeOfDay Now() override;
  int64_t MonotonicMs() override { return mono_ms_; }
  void SleepMs(int ms) override;
  // Moves time to the first scheduled moment within the limit (running what
  // is due there) or to the limit. Without a limit and with nothing
  // scheduled, a second passes, standing for a second in which nothing came.
  void WaitForInput(int max_ms) override;
  // Runs `what` once the clock has moved `ms` milliseconds on from now.
  void After(int64_t ms, std::function<void()> what);
  // Total milliseconds slept or waited through this clock.
  int64_t waited_ms() const { return waited_ms_; }
  // Milliseconds since midnight.
  int64_t ms_of_day() const { return ms_; }
  // How many waits for input there were, and the limit of the last one
  // (-1: none).
  int waits() const { return waits_; }
  int last_wait_limit_ms() const { return last_wait_limit_ms_; }

 private:
  // Moves time to `to` (monotonic), running what is scheduled on the way.
  void MoveTo(int64_t to);
  void Step(int64_t ms);

  int64_t ms_ = 12LL * 3600 * 1000;  // noon
  int64_t mono_ms_ = 1000000;
  int64_t waited_ms_ = 0;
  int waits_ = 0;
  int last_wait_limit_ms_ = 0;
  std::multimap<int64_t, std::function<void()>> scheduled_;
};
