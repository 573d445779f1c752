#include "platform/clock_posix.h"

#include <errno.h>
#include <poll.h>
#include <time.h>

#include <algorithm>

#include "platform/signals.h"

TimeOfDay SystemClock::Now() {
  struct timespec ts {};
  clock_gettime(CLOCK_REALTIME, &ts);
  struct tm tm {};
  time_t secs = ts.tv_sec;
  localtime_r(&secs, &tm);
  TimeOfDay t;
  t.hours = tm.tm_hour;
  t.minutes = tm.tm_min;
  t.seconds = std::min(tm.tm_sec, 59);  // a leap second reads as :59
  t.hundredths = static_cast<int>(ts.tv_nsec / 10000000);
  return t;
}

void SystemClock::SleepMs(int ms) {
  if (before_wait_) before_wait_();
  if (ms <= 0) return;
  struct timespec want {};
  want.tv_sec = ms / 1000;
  want.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
  struct timespec left {};
  while (nanosleep(&want, &left) != 0) {
    if (errno != EINTR || EndSignalPending()) return;
    want = left;
  }
}

void SystemClock::WaitForInput(int max_ms) {
  if (before_wait_) before_wait_();
  std::vector<struct pollfd> p;
  p.reserve(fds_.size());
  for (int fd : fds_) p.push_back(pollfd{fd, POLLIN | POLLRDHUP, 0});
  const int64_t end = MonotonicMs() + std::max(max_ms, 0);
  // Returns on input, a signal (EINTR) or the timeout alike.
  int n = poll(p.data(), p.size(), std::max(max_ms, 0));
  // A descriptor whose other end is gone stays "ready" for ever (a pipe or
  // socket at its end, a terminal whose master closed). Returning at once
  // for it would turn every idle pass of a wait that does not watch the
  // carrier into a busy loop, so the rest of the time is waited on the
  // descriptors that are still alive (none: a plain sleep). Whatever the
  // dead one still holds is read by the next pass.
  if (n <= 0) return;
  std::vector<struct pollfd> alive;
  for (const struct pollfd& q : p) {
    if (q.revents & (POLLHUP | POLLERR | POLLNVAL | POLLRDHUP)) continue;
    if (q.revents & POLLIN) return;  // real input on a live descriptor
    alive.push_back(pollfd{q.fd, POLLIN | POLLRDHUP, 0});
  }
  const int64_t left = end - MonotonicMs();
  if (left > 0) poll(alive.data(), alive.size(), static_cast<int>(left));
}

void SystemClock::WatchFd(int fd) {
  if (fd >= 0 && std::find(fds_.begin(), fds_.end(), fd) == fds_.end()) fds_.push_back(fd);
}

void SystemClock::UnwatchFd(int fd) {
  fds_.erase(std::remove(fds_.begin(), fds_.end(), fd), fds_.end());
}

int64_t MonotonicMs() {
  struct timespec ts {};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}
