#include "platform/clock_posix.h"

#include <sys/eventfd.h>

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <thread>

#include "platform/signals.h"

namespace {

extern "C" void IgnoreSignal(int) {}

// Sends SIGUSR1 to the calling thread after delay_ms, from another thread.
// The handler is installed without SA_RESTART, so a sleep or poll sees EINTR.
class SignalLater {
 public:
  explicit SignalLater(int delay_ms) : target_(pthread_self()) {
    struct sigaction sa {};
    sa.sa_handler = IgnoreSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGUSR1, &sa, &old_);
    thread_ = std::thread([this, delay_ms] {
      std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
      pthread_kill(target_, SIGUSR1);
    });
  }
  ~SignalLater() {
    thread_.join();
    sigaction(SIGUSR1, &old_, nullptr);
  }

 private:
  pthread_t target_;
  struct sigaction old_ {};
  std::thread thread_;
};

int64_t Since(int64_t start) { return MonotonicMs() - start; }

}  // namespace

TEST(SystemClock, NowIsTheLocalTimeOfDay) {
  SystemClock clock;
  time_t now = time(nullptr);
  struct tm tm {};
  localtime_r(&now, &tm);
  TimeOfDay t = clock.Now();
  int want = (tm.tm_hour * 60 + tm.tm_min) * 60 + tm.tm_sec;
  int got = (t.hours * 60 + t.minutes) * 60 + t.seconds;
  int diff = (got - want + 86400) % 86400;
  EXPECT_LE(diff, 2);
  EXPECT_GE(t.hundredths, 0);
  EXPECT_LE(t.hundredths, 99);
}

// Slow: real sleeps of a few tenths of a second.
TEST(SystemClock, SleepLastsItsTimeThroughASignal) {
  SystemClock clock;
  SetEndSignalPendingForTest(false);
  int64_t start = MonotonicMs();
  {
    SignalLater s(30);
    clock.SleepMs(200);
  }
  EXPECT_GE(Since(start), 195);
}

TEST(SystemClock, SleepEndsEarlyWhenAnEndSignalArrives) {
  SystemClock clock;
  int64_t start = MonotonicMs();
  {
    SetEndSignalPendingForTest(true);
    SignalLater s(30);
    clock.SleepMs(5000);
  }
  SetEndSignalPendingForTest(false);
  EXPECT_LT(Since(start), 4000);
}

TEST(SystemClock, WaitReturnsWhenAWatchedFdHasInput) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  int q[2];
  ASSERT_EQ(pipe(q), 0);
  SystemClock clock;
  clock.WatchFd(p[0]);
  clock.WatchFd(p[0]);  // watching twice is once
  EXPECT_EQ(clock.watched().size(), 1u);

  // Input on a pipe nobody watches does not end the wait.
  ASSERT_EQ(write(q[1], "x", 1), 1);
  int64_t start = MonotonicMs();
  clock.WaitForInput(100);
  EXPECT_GE(Since(start), 95);

  start = MonotonicMs();
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(write(p[1], "k", 1), 1);
  });
  clock.WaitForInput(5000);
  writer.join();
  EXPECT_LT(Since(start), 4000);

  clock.UnwatchFd(p[0]);
  EXPECT_TRUE(clock.watched().empty());
  for (int fd : {p[0], p[1], q[0], q[1]}) close(fd);
}

TEST(SystemClock, ADescriptorWatchedOnceEndsOneWaitUntilWatchedAgain) {
  // Input left unread (a wait that does not look at the line) ends the
  // wait in progress and no later one, until the descriptor is watched so
  // again.
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  ASSERT_EQ(write(p[1], "k", 1), 1);
  SystemClock clock;
  clock.WatchFdOnce(p[0]);
  int64_t start = MonotonicMs();
  clock.WaitForInput(5000);
  EXPECT_LT(Since(start), 4000);
  start = MonotonicMs();
  clock.WaitForInput(60);
  EXPECT_GE(Since(start), 55);
  clock.WatchFdOnce(p[0]);
  start = MonotonicMs();
  clock.WaitForInput(5000);
  EXPECT_LT(Since(start), 4000);
  for (int fd : p) close(fd);
}

TEST(SystemClock, AHangUpEndsOneWaitAndNoMore) {
  // A pipe whose writer closed and a socket whose peer closed both poll as
  // ready for ever: the hang-up ends the wait in progress at once (the
  // carrier watch sees it), but later waits last their time, or an idle
  // loop that does not act on it would spin a whole core.
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  close(p[1]);
  int s[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, s), 0);
  close(s[1]);
  for (int fd : {p[0], s[0]}) {
    SystemClock clock;
    clock.WatchFd(fd);
    int64_t start = MonotonicMs();
    clock.WaitForInput(5000);
    EXPECT_LT(Since(start), 4000) << "fd " << fd;
    start = MonotonicMs();
    clock.WaitForInput(60);
    EXPECT_GE(Since(start), 55) << "fd " << fd;
  }
  // Input on a live descriptor beside the dead one still ends it at once.
  int q[2];
  ASSERT_EQ(pipe(q), 0);
  SystemClock clock;
  clock.WatchFd(p[0]);
  clock.WaitForInput(5000);  // the hang-up, once
  clock.WatchFd(q[0]);
  ASSERT_EQ(write(q[1], "k", 1), 1);
  int64_t start = MonotonicMs();
  clock.WaitForInput(5000);
  EXPECT_LT(Since(start), 4000);
  for (int fd : {p[0], s[0], q[0], q[1]}) close(fd);
}

TEST(SystemClock, EventDescriptorEndsTheWaitAndIsReadEmpty) {
  int e = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  ASSERT_GE(e, 0);
  SystemClock clock;
  clock.WatchEventFd(e);
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    uint64_t one = 1;
    EXPECT_EQ(write(e, &one, sizeof one), 8);
  });
  int64_t start = MonotonicMs();
  clock.WaitForInput(5000);
  writer.join();
  EXPECT_LT(Since(start), 4000);
  start = MonotonicMs();
  clock.WaitForInput(60);  // read empty: no second wake-up for it
  EXPECT_GE(Since(start), 55);
  close(e);
}

TEST(SystemClock, AnEndSignalEndsEveryWaitWithoutALimitAtOnce) {
  SetEndSignalPendingForTest(true);
  SystemClock clock;
  for (int i = 0; i < 2; ++i) {
    int64_t start = MonotonicMs();
    clock.WaitForInput(-1);
    EXPECT_LT(Since(start), 1000);
  }
  SetEndSignalPendingForTest(false);
}

TEST(SystemClock, WaitReturnsEarlyOnASignal) {
  SystemClock clock;
  int64_t start = MonotonicMs();
  {
    SignalLater s(30);
    clock.WaitForInput(5000);
  }
  EXPECT_LT(Since(start), 4000);
}

TEST(SystemClock, HookRunsBeforeEverySleepAndWait) {
  SystemClock clock;
  int runs = 0;
  clock.set_before_wait([&] { ++runs; });
  clock.SleepMs(1);
  clock.SleepMs(0);
  clock.WaitForInput(0);
  EXPECT_EQ(runs, 3);
}
