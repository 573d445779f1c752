/*
 * Keeps a simulated time of day and a monotonic count, and runs scheduled callbacks when their
 * moment comes. Sleeps, waits and explicit advances all pass through MoveTo, which stops at each
 * due moment on the way. Set changes the time of day alone, so deadlines and scheduled moments
 * stay where they were.
 */
#include "platform/clock.h"

#include <algorithm>
#include <utility>

namespace {
constexpr int64_t kMsPerDay = 24LL * 3600 * 1000;
// What a wait without a limit stands for when nothing is scheduled.
constexpr int64_t kUnlimitedWaitStepMs = 1000;
}  // namespace

void FakeClock::Set(int hours, int minutes, int seconds, int hundredths) {
  ms_ = ((static_cast<int64_t>(hours) * 60 + minutes) * 60 + seconds) * 1000 + hundredths * 10;
}

void FakeClock::AdvanceMs(int64_t ms) { MoveTo(mono_ms_ + ms); }

void FakeClock::Step(int64_t ms) {
  if (ms <= 0) return;
  // The time of day wraps at midnight while the monotonic count runs on.
  ms_ = (ms_ + ms) % kMsPerDay;
  mono_ms_ += ms;
}

void FakeClock::MoveTo(int64_t to) {
  while (!scheduled_.empty() && scheduled_.begin()->first <= to) {
    auto first = scheduled_.begin();
    Step(first->first - mono_ms_);
    // The callback is taken out of the map before it runs, since it may schedule another or move
    // the clock itself.
    std::function<void()> what = std::move(first->second);
    scheduled_.erase(first);
    what();
  }
  // If a callback has already moved time past the target, the difference is negative and Step
  // ignores it.
  Step(to - mono_ms_);
}

TimeOfDay FakeClock::Now() {
  TimeOfDay t;
  int64_t ms = ms_;
  t.hundredths = static_cast<int>((ms / 10) % 100);
  t.seconds = static_cast<int>((ms / 1000) % 60);
  t.minutes = static_cast<int>((ms / 60000) % 60);
  t.hours = static_cast<int>(ms / 3600000);
  return t;
}

void FakeClock::SleepMs(int ms) {
  if (ms <= 0) return;
  waited_ms_ += ms;
  MoveTo(mono_ms_ + ms);
}

void FakeClock::WaitForInput(int max_ms) {
  ++waits_;
  last_wait_limit_ms_ = max_ms < 0 ? -1 : max_ms;
  const int64_t start = mono_ms_;
  int64_t to = max_ms < 0 ? start + kUnlimitedWaitStepMs : start + max_ms;
  if (!scheduled_.empty() && (max_ms < 0 || scheduled_.begin()->first <= to))
    to = std::max(start, scheduled_.begin()->first);
  MoveTo(to);
  waited_ms_ += to - start;
}

void FakeClock::After(int64_t ms, std::function<void()> what) {
  scheduled_.emplace(mono_ms_ + (ms < 0 ? 0 : ms), std::move(what));
}
