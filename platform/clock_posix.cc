/*
 * Tells the time, sleeps and waits for descriptors by way of clock_gettime, nanosleep and poll.
 * The watch methods only edit lists of descriptors; a call of WaitForInput builds a fresh poll
 * array from them, group by group, and the group boundaries then decide what a ready entry means:
 * drain it, take it off its list or remember its hang-up. Sleeps and waits both run the
 * before-wait hook first, and both heed the end signal, the sleep through its pending flag and the
 * wait through its descriptor.
 */
#include "platform/clock_posix.h"

#include <errno.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

#include "platform/signals.h"

namespace {
bool Contains(const std::vector<int>& v, int fd) { return std::find(v.begin(), v.end(), fd) != v.end(); }
}  // namespace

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
  // 987654321 ns / 10000000 gives 98, so the result stays within 0 to 99.
  t.hundredths = static_cast<int>(ts.tv_nsec / 10000000);
  return t;
}

// The leading :: picks the free function; without it the method would call itself without end.
int64_t SystemClock::MonotonicMs() { return ::MonotonicMs(); }

void SystemClock::SleepMs(int ms) {
  // Runs ahead of the test of ms, so a sleep of zero still runs the hook.
  if (before_wait_) before_wait_();
  if (ms <= 0) return;
  struct timespec want {};
  want.tv_sec = ms / 1000;
  // 1500 ms becomes 1 s and 500000000 ns; nanosleep refuses a tv_nsec of a whole second or more.
  want.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
  struct timespec left {};
  while (nanosleep(&want, &left) != 0) {
    if (errno != EINTR || EndSignalPending()) return;
    want = left;
  }
}

void SystemClock::WaitForInput(int max_ms) {
  if (before_wait_) before_wait_();
  struct pollfd p[16];
  nfds_t n = 0;
  const int signal_fd = EndSignalFd();
  // First in the array, so the end signal has its slot however many descriptors are watched.
  if (signal_fd >= 0) p[n++] = pollfd{signal_fd, POLLIN, 0};
  const nfds_t first_event = n;
  for (int fd : event_fds_)
    if (n < 16) p[n++] = pollfd{fd, POLLIN, 0};
  const nfds_t first_watched = n;
  for (int fd : fds_)
    if (n < 16 && !Contains(hung_up_, fd)) p[n++] = pollfd{fd, POLLIN | POLLRDHUP, 0};
  const nfds_t first_once = n;
  for (int fd : once_fds_)
    if (n < 16) p[n++] = pollfd{fd, POLLIN, 0};
  const nfds_t first_output = n;
  for (int fd : output_fds_)
    if (n < 16) p[n++] = pollfd{fd, POLLOUT, 0};
  const nfds_t first_output_once = n;
  for (int fd : output_once_fds_)
    if (n < 16) p[n++] = pollfd{fd, POLLOUT, 0};
  // Returns on input, a hang-up, a signal (EINTR) or the timeout alike.
  if (poll(p, n, max_ms < 0 ? -1 : max_ms) <= 0) return;
  for (nfds_t i = first_event; i < first_watched; ++i) {
    if (p[i].revents & POLLIN) {
      uint64_t value = 0;
      // Reading the eight bytes resets an eventfd's counter; left unread, it would end the next
      // wait at once.
      ssize_t ignored = read(p[i].fd, &value, sizeof value);
      (void)ignored;
    }
  }
  for (nfds_t i = first_watched; i < first_once; ++i)
    if (p[i].revents & (POLLHUP | POLLERR | POLLNVAL | POLLRDHUP)) hung_up_.push_back(p[i].fd);
  for (nfds_t i = first_once; i < first_output; ++i)
    if (p[i].revents != 0)
      once_fds_.erase(std::remove(once_fds_.begin(), once_fds_.end(), p[i].fd), once_fds_.end());
  // Starts past the lasting output watches, which stay listed until UnwatchFdForOutput.
  for (nfds_t i = first_output_once; i < n; ++i)
    if (p[i].revents != 0)
      output_once_fds_.erase(std::remove(output_once_fds_.begin(), output_once_fds_.end(), p[i].fd),
                             output_once_fds_.end());
}

void SystemClock::WatchFd(int fd) {
  if (fd >= 0 && !Contains(fds_, fd)) fds_.push_back(fd);
  // Done even when fd is already listed: watching it again makes later waits poll it once more
  // after a hang-up.
  hung_up_.erase(std::remove(hung_up_.begin(), hung_up_.end(), fd), hung_up_.end());
}

void SystemClock::UnwatchFd(int fd) {
  fds_.erase(std::remove(fds_.begin(), fds_.end(), fd), fds_.end());
  hung_up_.erase(std::remove(hung_up_.begin(), hung_up_.end(), fd), hung_up_.end());
  event_fds_.erase(std::remove(event_fds_.begin(), event_fds_.end(), fd), event_fds_.end());
  once_fds_.erase(std::remove(once_fds_.begin(), once_fds_.end(), fd), once_fds_.end());
}

void SystemClock::WatchFdForOutputOnce(int fd) {
  if (fd >= 0 && !Contains(output_once_fds_, fd)) output_once_fds_.push_back(fd);
}

void SystemClock::WatchFdForOutput(int fd) {
  if (fd >= 0 && !Contains(output_fds_, fd)) output_fds_.push_back(fd);
}

void SystemClock::UnwatchFdForOutput(int fd) {
  output_fds_.erase(std::remove(output_fds_.begin(), output_fds_.end(), fd), output_fds_.end());
}

void SystemClock::WatchFdOnce(int fd) {
  if (fd >= 0 && !Contains(once_fds_, fd)) once_fds_.push_back(fd);
}

void SystemClock::WatchEventFd(int fd) {
  if (fd >= 0 && !Contains(event_fds_, fd)) event_fds_.push_back(fd);
}

int64_t MonotonicMs() {
  struct timespec ts {};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}
