#include "door/file_services.h"

#include <string>

#include "config/shared_file.h"
#include "door/door.h"
#include "door/local_screen.h"
#include "door/node_log.h"
#include "door/output.h"
#include "platform/program_end.h"
#include "platform/signals.h"
#include "platform/files.h"

namespace {

constexpr int32_t kFlagWaitHundredths = 10;
// Inside each wait the flag is tried again this often, so a node queued
// behind another takes the flag as soon as it is dropped instead of up to a
// tenth of a second later; the waits, and so the stale rule, keep their
// length.
constexpr int kFlagRetryMs = 10;
// After this many counts (14 waits, 1.4 s) a flag file is taken for one left
// over by a node that went away.
constexpr int kStaleCount = 15;

// Creates the flag file, which must not exist yet, and keeps it open with an
// exclusive lock for as long as this run holds it: the lock tells other
// nodes that the flag's owner is alive, so they never remove it as stale.
// Answers 0, kDosFileExists while another holds the flag, or another error.
int CreateHeldFlag(Door& d, const std::string& flag) {
  FileHandle h = kNoFile;
  int rc = FileCreateNew(flag, &h);
  if (rc != kDosOk) return rc;
  rc = FileLockExclusive(h);
  if (rc == kDosNoLockService) {
    // Without a lock service the flag file still works, only without the
    // mark of a live owner.
    FileClose(h);
    return kDosOk;
  }
  if (rc != kDosOk || !FileIsNamed(h, flag)) {
    // A node checking for a stale flag took the new file before its lock
    // and removes it (or has removed it already): try again.
    FileClose(h);
    return kDosFileExists;
  }
  d.share.held_flags[flag] = h;
  return kDosOk;
}

// Removes a flag file left over by a node that went away. A flag whose owner
// still holds its lock is alive and stays. The file is removed only while
// this check holds the file's lock itself, exclusively, so no two checks
// remove at once and a flag created anew meanwhile is never the one removed.
// Answers false when the flag is still there and cannot be removed for a
// reason of its own (a directory in its place, a directory this node may not
// write), with the failure recorded by the file layer; true when it is gone
// or its owner is alive (then `owner_alive` is set).
bool RemoveStaleFlag(const std::string& flag, bool* owner_alive) {
  *owner_alive = false;
  FileHandle h = kNoFile;
  int rc;
  if (FileOpen(flag, FileAccess::kReadWrite, FileSharing::kCompatible, &h) == kDosOk) {
    rc = FileLockExclusive(h);
  } else if (FileOpen(flag, FileAccess::kRead, FileSharing::kCompatible, &h) == kDosOk) {
    rc = FileLockShared(h);  // another user's flag: the owner's lock still shows
  } else {
    // Gone meanwhile, or something that is no file to open (a directory).
    return LastFileFailure().dos == kDosFileNotFound || LastFileFailure().dos == kDosPathNotFound;
  }
  *owner_alive = rc == kDosAccessDenied;
  bool ok = true;
  if ((rc == kDosOk || rc == kDosNoLockService) && FileIsNamed(h, flag) && FileDelete(flag) != kDosOk)
    ok = LastFileFailure().dos == kDosFileNotFound;
  FileClose(h);
  return ok;
}

// A flag file this node can neither take nor remove ends the visit, with
// the file and the reason on both screens, rather than waiting for ever.
[[noreturn]] void EndForStuckFlag(Door& d) {
  const std::string why = LastFileFailureText();
  DoorWriteLine(d, "");
  DoorWriteLine(d, "** ERROR!  Can't use the flag file " + why + " **");
  EndProgram(EndKind::kFileError, why);
}

// An end signal ends a flag wait of the visit at once; in the exit
// procedure (no procedure installed any more) the wait goes on, so the
// caller's record is still written.
void CheckSignalInWait(Door& d) {
  if (EndSignalPending() && d.exit_procedure) EndProgram(EndKind::kSignal, EndSignalName());
}

// The queue of this program's own nodes in front of a flag. Before it tries
// the flag, a node waits, asleep, for an exclusive lock on the flag's range
// of the queue file (one every node of the module has: its log), and keeps
// it until it drops the flag. The system wakes one waiter when the holder
// gives the range up, so the next node tries the flag the moment it is
// free instead of up to a retry later, and the waiting nodes put no load on
// the file server meanwhile. The flag protocol stays what keeps every
// program out of the others' way; the queue only orders this program's
// nodes. Where it fails (no queue file, no lock service) the flag is waited
// for as without it.
//
// A node already holding a flag (or a queue place) does not queue for
// another: a node asleep in a queue then holds nothing another could be
// waiting for, so the queue can never close a circle of waits.
//
// The ranges lie from kLogTurnEnd on, one byte per flag, chosen by the
// flag's file name without its directory and without regard to case (a
// module's nodes on different machines reach the same flag by different
// paths).
int64_t QueueSlot(std::string_view flag) {
  const size_t slash = flag.find_last_of('/');
  if (slash != std::string_view::npos) flag.remove_prefix(slash + 1);
  uint32_t hash = 2166136261u;  // FNV-1a
  for (char c : flag) {
    hash ^= static_cast<uint8_t>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    hash *= 16777619u;
  }
  return kLogTurnEnd + hash;
}

// Takes this node's place in the flag's queue, waiting for its turn; false
// where there is no queue to wait in.
bool EnterFlagQueue(Door& d, const std::string& flag) {
  ShareState& s = d.share;
  if (s.flag_queue_file.empty() || !s.held_flags.empty() || !s.queued_flag.empty()) return false;
  if (s.flag_queue == kNoFile) {
    // An existing file only: the queue leaves no file behind. One that
    // cannot be opened is tried again at the next flag.
    const FileFailure before = LastFileFailure();
    if (FileOpen(s.flag_queue_file, FileAccess::kWrite, FileSharing::kCompatible, &s.flag_queue) !=
        kDosOk) {
      s.flag_queue = kNoFile;
      RestoreFileFailure(before);
      return false;
    }
  }
  CheckSignalInWait(d);
  const FileFailure before = LastFileFailure();
  if (FileLockExclusiveWait(s.flag_queue, {QueueSlot(flag), 1}, [&d] { CheckSignalInWait(d); }) !=
      kDosOk) {
    RestoreFileFailure(before);
    return false;
  }
  s.queued_flag = flag;
  return true;
}

// Gives up this node's place in the flag's queue, if it holds one: the next
// node in it wakes.
void LeaveFlagQueue(Door& d, const std::string& flag) {
  ShareState& s = d.share;
  if (s.queued_flag != flag) return;
  const FileFailure before = LastFileFailure();
  FileUnlock(s.flag_queue, {QueueSlot(flag), 1});  // a failure: the lock goes with the run
  RestoreFileFailure(before);
  s.queued_flag.clear();
}

// The queue place taken for a flag, given up again at every way out of the
// take unless the flag was taken (then DropFlagFile gives it up).
class QueuePlace {
 public:
  QueuePlace(Door& d, const std::string& flag) : d_(d), flag_(flag) { EnterFlagQueue(d, flag); }
  ~QueuePlace() {
    if (!kept_) LeaveFlagQueue(d_, flag_);
  }
  QueuePlace(const QueuePlace&) = delete;
  QueuePlace& operator=(const QueuePlace&) = delete;
  void Keep() { kept_ = true; }

 private:
  Door& d_;
  const std::string& flag_;
  bool kept_ = false;
};

}  // namespace

bool FileExists(Door& d, std::string_view name) {
  SharedTextFile f;
  AssignShared(f, name);
  if (OpenSharedForReading(d, f) != kDosOk) return false;
  CloseShared(d, f);
  return true;
}

int CheckFileExists(Door& d, std::string_view name) {
  SharedTextFile f;
  AssignShared(f, name);
  int rc = OpenSharedForReading(d, f);
  if (rc != kDosOk) return rc;
  return CloseShared(d, f);
}

void DeleteIfExists(Door& d, std::string_view name) {
  if (FileExists(d, name)) FileDelete(name);  // a failed deletion is ignored
}

void TakeFlagFile(Door& d, std::string_view data_file_name) {
  std::string flag = FlagFileName(data_file_name);
  if (d.share.held_flags.count(flag)) return;  // this run holds it already
  QueuePlace place(d, flag);
  int counter = 1;
  for (;;) {
    int rc = CreateHeldFlag(d, flag);
    // A flag file that cannot be created because of its rights or type ends
    // the visit; any other failure (no such directory) is ignored, and the
    // caller goes on.
    if (rc == kDosAccessDenied || rc == kDosGeneralFailure) EndForStuckFlag(d);
    if (rc == kDosOk) place.Keep();
    if (rc != kDosFileExists) return;
    // One wait of kFlagWaitHundredths, measured on the clock like
    // WaitHundredths, trying the flag again every kFlagRetryMs within it.
    const int32_t start = ClockHundredths(d);
    for (;;) {
      CheckSignalInWait(d);
      d.clock.SleepMs(kFlagRetryMs);
      int32_t now = ClockHundredths(d);
      if (now < start) now += 8640000;  // the wait crossed midnight
      if (now - start > kFlagWaitHundredths) break;
      rc = CreateHeldFlag(d, flag);
      if (rc == kDosAccessDenied || rc == kDosGeneralFailure) EndForStuckFlag(d);
      if (rc == kDosOk) place.Keep();
      if (rc != kDosFileExists) return;
    }
    ++counter;
    if (counter == kStaleCount) {
      bool owner_alive = false;
      if (!RemoveStaleFlag(flag, &owner_alive)) EndForStuckFlag(d);
      // An owner alive at the check may go away later still holding the
      // flag (killed, or its machine cut off until the file server gives up
      // its lock): the check is made again after as many waits, so such a
      // flag is not waited for without end. A live owner's flag is never
      // removed.
      if (owner_alive) counter = 1;
    }
  }
}

void DropFlagFile(Door& d, std::string_view data_file_name) {
  std::string flag = FlagFileName(data_file_name);
  auto held = d.share.held_flags.find(flag);
  if (held == d.share.held_flags.end()) {
    DeleteIfExists(d, flag);
    LeaveFlagQueue(d, flag);
    return;
  }
  // Remove the flag only while it is still this run's own file. One that
  // cannot be removed stays unheld, which the next node takes for stale;
  // the log tells of it.
  if (FileIsNamed(held->second, flag) && FileDelete(flag) != kDosOk &&
      LastFileFailure().dos != kDosFileNotFound)
    LogEvent(d, "flag file left behind: " + LastFileFailureText());
  // The next node in the queue goes first; the handle, whose lock marks a
  // file no longer there, is closed after.
  LeaveFlagQueue(d, flag);
  FileClose(held->second);
  d.share.held_flags.erase(held);
}

std::string FlagFileName(std::string_view data_file_name) {
  std::string name(data_file_name);
  if (!name.empty()) name.back() = 'X';
  return name;
}
