// CPU time of a process waiting in WaitHundredths 300 (three seconds on the
// real clock) against the wall time it took. Waiting must cost about no CPU:
// the goal is under 1 %.
#include <sys/resource.h>

#include <cstdio>

#include "door/door.h"
#include "door/local_screen.h"
#include "platform/clock_posix.h"
#include "platform/keyboard.h"
#include "platform/screen.h"

namespace {

double CpuSeconds() {
  struct rusage ru {};
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main() {
  constexpr double kGoalPercent = 1.0;
  ScreenMemory screen;
  SystemClock clock;
  NoKeyboard keyboard;
  Door door(screen, clock, keyboard);

  double cpu_start = CpuSeconds();
  int64_t wall_start = MonotonicMs();
  WaitHundredths(door, 300);
  double wall = static_cast<double>(MonotonicMs() - wall_start) / 1000.0;
  double cpu = CpuSeconds() - cpu_start;

  double percent = wall > 0 ? 100.0 * cpu / wall : 0;
  bool met = percent < kGoalPercent;
  printf("WaitHundredths 300: wall %.3f s, CPU %.4f s, CPU/wall %.3f %% (goal: under %.0f %%) %s\n",
         wall, cpu, percent, kGoalPercent, met ? "met" : "MISSED");
  return met ? 0 : 1;
}
