// The file layer's record locks: the sharing locks an open takes, and the
// locks that callers take, wait for, give up and look at on an open file.
#include <fcntl.h>

#include <cerrno>
#include <functional>
#include <optional>

#include "platform/files.h"
#include "platform/files_internal.h"
#include "platform/lock_alarm_posix.h"

using namespace file_layer;

namespace {

int LockError(int err) {
  if (err == EAGAIN || err == EACCES) return kDosAccessDenied;
  if (err == ENOLCK) return kDosNoLockService;
  return DosErrorFromErrno(err);
}

// The lock of that type on the range, as fcntl takes it.
struct flock LockOf(short type, LockRange range) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = range.start;
  fl.l_len = range.length;
  fl.l_pid = 0;
  return fl;
}

}  // namespace

namespace file_layer {

int SetLock(FileHandle h, short type, LockRange range, const std::function<void()>* on_signal,
            int limit_ms) {
  if (int err = Fault(FileOp::kLock, NameOf(h)))
    return Failed(FileOp::kLock, NameOf(h), err, LockError(err));
  struct flock fl = LockOf(type, range);
  if (range.start < 0 || range.length < 0)
    return Failed(FileOp::kLock, NameOf(h), EINVAL, kDosInvalidAccess);
  // A wait with a limit sleeps in the one fcntl until the lock comes or the
  // alarm interrupts it at the deadline; without an alarm it does not wait.
  std::optional<LockWaitAlarm> alarm;
  if (on_signal != nullptr && limit_ms > 0) alarm.emplace(limit_ms);
  const bool wait = on_signal != nullptr && (!alarm || alarm->armed());
  int rc;
  for (;;) {
    rc = fcntl(h, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl);
    if (rc == 0 || errno != EINTR) break;
    if (alarm && alarm->Expired()) break;
    if (on_signal != nullptr) (*on_signal)();
  }
  if (rc != 0 && alarm && (errno == EINTR || errno == EAGAIN || errno == EACCES))
    return Failed(FileOp::kLock, NameOf(h), ETIMEDOUT, kDosLockTimedOut);
  if (rc != 0) return Failed(FileOp::kLock, NameOf(h), errno, LockError(errno));
  return kDosOk;
}

}  // namespace file_layer

int FileLockExclusive(FileHandle h, LockRange range) { return SetLock(h, F_WRLCK, range); }
int FileLockShared(FileHandle h, LockRange range) { return SetLock(h, F_RDLCK, range); }
int FileLockExclusiveWait(FileHandle h, LockRange range, const std::function<void()>& on_signal,
                          int limit_ms) {
  return SetLock(h, F_WRLCK, range, &on_signal, limit_ms);
}
int FileLockSharedWait(FileHandle h, LockRange range, const std::function<void()>& on_signal,
                       int limit_ms) {
  return SetLock(h, F_RDLCK, range, &on_signal, limit_ms);
}
int FileUnlock(FileHandle h, LockRange range) { return SetLock(h, F_UNLCK, range); }

int FileLockHeldByOthers(FileHandle h, LockRange range, LockHeld* held, LockRange* where) {
  *held = LockHeld::kNone;
  if (int err = Fault(FileOp::kLock, NameOf(h)))
    return Failed(FileOp::kLock, NameOf(h), err, LockError(err));
  struct flock fl = LockOf(F_WRLCK, range);
  if (fcntl(h, F_OFD_GETLK, &fl) != 0) return Failed(FileOp::kLock, NameOf(h), errno, LockError(errno));
  if (fl.l_type == F_RDLCK) *held = LockHeld::kShared;
  if (fl.l_type == F_WRLCK) *held = LockHeld::kExclusive;
  if (where != nullptr) *where = {fl.l_start, fl.l_len};
  return kDosOk;
}
