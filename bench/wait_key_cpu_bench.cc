// CPU used by a process that waits in WaitKey for a key that comes only after
// 30 seconds (the sysop's keyboard is a pipe, watched by the real clock's
// idle wait), against the wall time. Waiting at a prompt must cost about no
// CPU: the goal is at most 0.5 % of one core. For contrast the same wait is
// run for two seconds with an idle step that does not block, as a busy poll
// would (about 100 %), and a bare loop of 1 ms poll() calls shows what the
// wake-ups alone cost on this machine.
//   wait_key_cpu_bench [seconds]
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "comm/fossil.h"
#include "door/door.h"
#include "door/input.h"
#include "platform/clock_posix.h"
#include "platform/keyboard_posix.h"
#include "platform/screen.h"

namespace {

double CpuSeconds() {
  struct rusage ru {};
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// The real clock with an idle step that returns at once: a busy poll.
class SpinningClock : public SystemClock {
 public:
  void WaitForInput(int) override {}
};

struct Figures {
  double wall;
  double cpu;
  double percent() const { return wall > 0 ? 100.0 * cpu / wall : 0; }
};

// Waits in WaitKey on a remote call (a silent line with carrier) until a key
// arrives on the keyboard pipe after `seconds`.
Figures WaitForLateKey(Clock& clock, double seconds) {
  int fds[2];
  if (pipe(fds) != 0) {
    perror("pipe");
    exit(2);
  }
  ScreenMemory screen;
  TerminalKeyboard keyboard(&clock);
  keyboard.Attach(fds[0]);
  FakeFossil line;
  Door door(screen, clock, keyboard);
  door.comm.use_fossil = true;
  door.comm.fossil = &line;
  door.call.LocalMode = false;
  door.call.GraphicsMode = 2;
  door.call.TimeLeft = 60;
  door.status.CallStart = clock.Now();
  InstallHotKeys(door);

  std::thread typist([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000)));
    if (write(fds[1], "k", 1) != 1) perror("write");
  });
  const double cpu_start = CpuSeconds();
  const int64_t wall_start = MonotonicMs();
  const uint8_t key = WaitKey(door);
  Figures f{static_cast<double>(MonotonicMs() - wall_start) / 1000.0, CpuSeconds() - cpu_start};
  typist.join();
  keyboard.Detach();
  close(fds[0]);
  close(fds[1]);
  if (key != 'k') {
    fprintf(stderr, "unexpected key %d\n", key);
    exit(2);
  }
  return f;
}

// A loop doing nothing but the 1 ms blocking poll of an idle pass.
Figures BarePollLoop(double seconds) {
  const double cpu_start = CpuSeconds();
  const int64_t wall_start = MonotonicMs();
  while (MonotonicMs() - wall_start < static_cast<int64_t>(seconds * 1000)) poll(nullptr, 0, 1);
  return Figures{static_cast<double>(MonotonicMs() - wall_start) / 1000.0,
                 CpuSeconds() - cpu_start};
}

}  // namespace

int main(int argc, char** argv) {
  constexpr double kGoalPercent = 0.5;
  const double seconds = argc > 1 ? atof(argv[1]) : 30.0;

  SystemClock clock;
  const Figures idle = WaitForLateKey(clock, seconds);
  SpinningClock spinning;
  const Figures busy = WaitForLateKey(spinning, 2.0);
  const Figures bare = BarePollLoop(3.0);

  const bool met = idle.percent() <= kGoalPercent;
  printf(
      "WaitKey idle %.0f s: wall %.3f s, CPU %.4f s, %.3f %% of one core (goal: at most %.1f %%) "
      "%s\n",
      seconds, idle.wall, idle.cpu, idle.percent(), kGoalPercent, met ? "met" : "MISSED");
  printf("  for contrast, the same wait as a busy poll: %.1f %% of one core\n", busy.percent());
  printf("  a bare loop of 1 ms poll() wake-ups alone: %.3f %% of one core\n", bare.percent());
  return met ? 0 : 1;
}
