// A deadline for one blocking lock wait (F_OFD_SETLKW), which has no time
// limit of its own: a one-shot timer signal aimed at the waiting thread
// interrupts the wait at the deadline.
#pragma once

#include <time.h>

// Armed for `limit_ms` from its making, for this thread alone (several
// alarms in one process, on several threads, never wake each other's
// waits); disarmed and deleted with the object, on every way out,
// an exception too. The signal's handler does nothing and is installed
// without SA_RESTART, so the wait returns EINTR; the caller then asks
// Expired() to tell it from another signal (an end signal), whose wait goes
// on.
class LockWaitAlarm {
 public:
  explicit LockWaitAlarm(int limit_ms);
  ~LockWaitAlarm();
  LockWaitAlarm(const LockWaitAlarm&) = delete;
  LockWaitAlarm& operator=(const LockWaitAlarm&) = delete;
  // False when no timer could be made: the caller must then not wait at
  // all (try once without waiting), or the wait would have no end.
  bool armed() const { return armed_; }
  // Whether the deadline has passed.
  bool Expired() const;

 private:
  bool armed_ = false;
  timer_t timer_{};
  struct timespec deadline_ {};
  bool unblocked_ = false;
};
