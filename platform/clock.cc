#include "platform/clock.h"

namespace {
constexpr int64_t kMsPerDay = 24LL * 3600 * 1000;
}

void FakeClock::Set(int hours, int minutes, int seconds, int hundredths) {
  ms_ = ((static_cast<int64_t>(hours) * 60 + minutes) * 60 + seconds) * 1000 + hundredths * 10;
}

void FakeClock::AdvanceMs(int64_t ms) { ms_ = (ms_ + ms) % kMsPerDay; }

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
  AdvanceMs(ms);
}

void FakeClock::WaitForInput(int max_ms) { SleepMs(max_ms); }
