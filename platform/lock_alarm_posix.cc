#include "platform/lock_alarm_posix.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <mutex>

namespace {

// The alarm's signal. Nothing else in the program uses it.
constexpr int kAlarmSignal = SIGALRM;

// After the deadline the timer fires again this often until it is deleted.
// The first signal may come in the moment between the caller's look at the
// clock and its entry into the wait, when it interrupts nothing; the next
// one then ends the wait. Before the deadline it never fires: the wait is
// one sleep, not a poll.
constexpr long kRepeatNs = 50L * 1000 * 1000;

extern "C" void OnLockWaitAlarm(int) {}

std::once_flag g_handler_once;

// No SA_RESTART: the interrupted fcntl returns EINTR instead of going back
// to sleep.
void InstallHandler() {
  std::call_once(g_handler_once, [] {
    struct sigaction sa {};
    sa.sa_handler = OnLockWaitAlarm;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    sigaction(kAlarmSignal, &sa, nullptr);
  });
}

bool After(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec >= b.tv_nsec;
}

}  // namespace

LockWaitAlarm::LockWaitAlarm(int limit_ms) {
  InstallHandler();
  clock_gettime(CLOCK_MONOTONIC, &deadline_);
  deadline_.tv_sec += limit_ms / 1000;
  deadline_.tv_nsec += static_cast<long>(limit_ms % 1000) * 1000 * 1000;
  if (deadline_.tv_nsec >= 1000L * 1000 * 1000) {
    deadline_.tv_nsec -= 1000L * 1000 * 1000;
    ++deadline_.tv_sec;
  }
  // The signal must reach this thread while it waits, whatever its mask.
  sigset_t alarm;
  sigemptyset(&alarm);
  sigaddset(&alarm, kAlarmSignal);
  sigset_t before;
  if (pthread_sigmask(SIG_UNBLOCK, &alarm, &before) == 0)
    unblocked_ = sigismember(&before, kAlarmSignal) == 1;
  struct sigevent sev {};
  sev.sigev_notify = SIGEV_THREAD_ID;
  sev.sigev_signo = kAlarmSignal;
  sev._sigev_un._tid = gettid();
  if (timer_create(CLOCK_MONOTONIC, &sev, &timer_) != 0) return;
  struct itimerspec when {};
  when.it_value = deadline_;
  when.it_interval.tv_nsec = kRepeatNs;
  if (timer_settime(timer_, TIMER_ABSTIME, &when, nullptr) != 0) {
    timer_delete(timer_);
    return;
  }
  armed_ = true;
}

LockWaitAlarm::~LockWaitAlarm() {
  // Deleted while the signal is still unblocked: one already sent is taken
  // (by the empty handler) here, not in a later call of the thread.
  if (armed_) timer_delete(timer_);
  if (unblocked_) {
    sigset_t alarm;
    sigemptyset(&alarm);
    sigaddset(&alarm, kAlarmSignal);
    pthread_sigmask(SIG_BLOCK, &alarm, nullptr);
  }
}

bool LockWaitAlarm::Expired() const {
  struct timespec now {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return After(now, deadline_);
}
