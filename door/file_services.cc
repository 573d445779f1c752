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

// The byte of a flag file that this program's readers lock, shared, while
// they hold it: far beyond any offset a program of the DOS world can lock
// (theirs are 32-bit), so that no other program's lock is taken for a
// reader's. A lock of the whole file (a writer's, or a check for a stale
// flag) meets it all the same.
constexpr LockRange kReadersMark{kLogTurnEnd, 1};

// Creates the flag file, which must not exist yet, and keeps it open with a
// lock for as long as this run holds it: the lock tells other nodes that
// the flag's owner is alive, so they never remove it as stale. A flag taken
// for reading beside other readers carries a shared lock on the readers'
// mark, which is also how the other readers know they may join it
// (JoinSharedFlag).
// Answers 0, kDosFileExists while another holds the flag, or another error.
int CreateHeldFlag(Door& d, const std::string& flag, bool shared) {
  FileHandle h = kNoFile;
  int rc = FileCreateNew(flag, &h);
  if (rc != kDosOk) return rc;
  rc = shared ? FileLockShared(h, kReadersMark) : FileLockExclusive(h);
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
  if (shared) d.share.shared_flags.insert(flag);
  return kDosOk;
}

// Removes a flag file left over by a node that went away. A flag whose owner
// still holds its lock is alive and stays. The file is removed only while
// this check holds the file's lock itself, exclusively, so no two checks
// remove at once and a flag created anew meanwhile is never the one removed.
// Answers false when the flag is still there and cannot be removed for a
// reason of its own (a directory in its place, a directory this node may not
// write, or anything at the name that is no plain file of this node's user,
// such as a link another user planted), with the failure recorded by the
// file layer; true when it is gone or its owner is alive (then
// `owner_alive` is set).
bool RemoveStaleFlag(const std::string& flag, bool* owner_alive) {
  *owner_alive = false;
  FileHandle h = kNoFile;
  int rc;
  if (FileOpenOwn(flag, FileAccess::kReadWrite, &h) == kDosOk) {
    rc = FileLockExclusive(h);
  } else if (!LastFileFailure().refused && FileOpenOwn(flag, FileAccess::kRead, &h) == kDosOk) {
    rc = FileLockShared(h);  // a flag this user may not write: the owner's lock still shows
  } else if (LastFileFailure().refused) {
    return false;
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

// A queue wait that outlasts ShareState::flag_queue_limit_ms (2 s) is given
// up, and the flag is waited for without the queue. This program's nodes
// hold a place only across a flag's short section (milliseconds), so a
// wait of seconds means a lock of someone else's on the log: any user who
// may read the log can take one. Two seconds is far beyond the sections of
// a queue's worth of nodes, and short against the flag wait's own limits
// (its stale rule, the visit's time limit and the inactivity watchdog,
// which the queue's wait does not serve). Told once per run.
void NoteQueueGivenUp(Door& d, const std::string& flag) {
  ShareState& s = d.share;
  s.queue_given_up = flag;
  if (s.flag_queue_slow_told) return;
  s.flag_queue_slow_told = true;
  const int ms = s.flag_queue_limit_ms;
  std::string limit = std::to_string(ms / 1000);
  if (ms % 1000 != 0) limit += "." + std::to_string(ms % 1000 / 100);
  LogEvent(d, "flag queue: no turn within " + limit + " s on " + FullPathOf(s.flag_queue_file) + " for " + flag +
                  " (a lock another process holds); the flag is waited for without the queue");
}

// The byte on which the readers sharing a flag take turns to leave it (the
// last one out removes the flag file), beyond every queue slot.
int64_t LeaveSlot(std::string_view flag) { return QueueSlot(flag) + (int64_t{1} << 32); }

// Takes this node's place in the flag's queue, waiting for its turn; false
// where there is no queue to wait in. A reader's place is shared with other
// readers and waits only for a writer's; it is taken where asked for and
// the queue file could be opened for reading too (ShareState::queued_shared
// tells which kind of place was taken).
bool EnterFlagQueue(Door& d, const std::string& flag, bool want_shared) {
  ShareState& s = d.share;
  if (s.flag_queue_file.empty() || !s.held_flags.empty() || !s.queued_flag.empty()) return false;
  if (s.flag_queue == kNoFile) {
    // An existing file only: the queue leaves no file behind. One that
    // cannot be opened is tried again at the next flag. The queue is the
    // module's own use of the log: never through a link, and only on a
    // plain file of this node's user; anything else at its name means no
    // queue for the run (the flags work without it), said once in the log.
    const FileFailure before = LastFileFailure();
    int rc = FileOpenOwn(s.flag_queue_file, FileAccess::kReadWrite, &s.flag_queue);
    s.flag_queue_readable = rc == kDosOk;
    if (rc != kDosOk && !LastFileFailure().refused)
      rc = FileOpenOwn(s.flag_queue_file, FileAccess::kWrite, &s.flag_queue);
    if (rc != kDosOk) {
      const bool refused = LastFileFailure().refused;
      const std::string why = LastFileFailureText();
      s.flag_queue = kNoFile;
      RestoreFileFailure(before);
      if (refused) {
        s.flag_queue_file.clear();
        LogEvent(d, "no flag queue: " + why);
      }
      return false;
    }
    RestoreFileFailure(before);
  }
  CheckSignalInWait(d);
  const bool as_reader = want_shared && s.flag_queue_readable;
  const FileFailure before = LastFileFailure();
  const auto on_signal = [&d] { CheckSignalInWait(d); };
  const LockRange slot{QueueSlot(flag), 1};
  const int rc = as_reader ? FileLockSharedWait(s.flag_queue, slot, on_signal, s.flag_queue_limit_ms)
                           : FileLockExclusiveWait(s.flag_queue, slot, on_signal, s.flag_queue_limit_ms);
  if (rc != kDosOk) {
    RestoreFileFailure(before);
    if (rc == kDosLockTimedOut) NoteQueueGivenUp(d, flag);
    return false;
  }
  s.queued_flag = flag;
  s.queued_shared = as_reader;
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
  s.queued_shared = false;
}

// The queue place taken for a flag, given up again at every way out of the
// take unless the flag was taken (then DropFlagFile gives it up).
class QueuePlace {
 public:
  QueuePlace(Door& d, const std::string& flag, bool want_shared) : d_(d), flag_(flag) {
    EnterFlagQueue(d, flag, want_shared);
  }
  ~QueuePlace() {
    if (!kept_) LeaveFlagQueue(d_, flag_);
  }
  QueuePlace(const QueuePlace&) = delete;
  QueuePlace& operator=(const QueuePlace&) = delete;
  void Keep() { kept_ = true; }
  // Whether the place is a reader's, beside other readers.
  bool shared() const { return d_.share.queued_flag == flag_ && d_.share.queued_shared; }

 private:
  Door& d_;
  const std::string& flag_;
  bool kept_ = false;
};

// The readers' turn on a shared flag (a byte of the queue file): held, for
// a moment only, by a reader that leaves, from its look for other readers
// to the flag file's removal and close, so that readers leave one at a
// time. The wait for it is asleep and ends when the turn is given up, or at
// the queue's limit; it pays no regard to signals (a drop runs on every way
// out, and the turn is never held across a wait). Where the turn cannot be had, held() is false:
// a leaver then leaves the flag to the stale rule rather than remove it
// under another reader.
class ReadersTurn {
 public:
  ReadersTurn(Door& d, const std::string& flag) : d_(d), turn_{LeaveSlot(flag), 1} {
    const FileFailure before = LastFileFailure();
    const int rc = FileLockExclusiveWait(d_.share.flag_queue, turn_, [] {}, d_.share.flag_queue_limit_ms);
    held_ = rc == kDosOk;
    RestoreFileFailure(before);
    if (rc == kDosLockTimedOut) NoteQueueGivenUp(d_, flag);
  }
  ~ReadersTurn() { Release(); }
  ReadersTurn(const ReadersTurn&) = delete;
  ReadersTurn& operator=(const ReadersTurn&) = delete;
  bool held() const { return held_; }
  void Release() {
    if (!held_) return;
    const FileFailure before = LastFileFailure();
    FileUnlock(d_.share.flag_queue, turn_);
    RestoreFileFailure(before);
    held_ = false;
  }

 private:
  Door& d_;
  LockRange turn_;
  bool held_ = false;
};

// Drops a flag held beside other readers. In the readers' turn, the one
// that finds no other reader's lock on the flag file, as its own lock
// becomes exclusive, is the last and removes the file; the others leave it
// to the readers still there. The handle goes before the turn does, so the
// next leaver sees this reader gone.
void DropSharedFlag(Door& d, const std::string& flag, FileHandle h) {
  ReadersTurn turn(d, flag);
  const FileFailure before = LastFileFailure();
  const bool last = turn.held() && FileLockExclusive(h, kReadersMark) == kDosOk;
  RestoreFileFailure(before);
  if (last && FileIsNamed(h, flag) && FileDelete(flag) != kDosOk &&
      LastFileFailure().dos != kDosFileNotFound)
    LogEvent(d, "flag file left behind: " + LastFileFailureText());
  FileClose(h);
}

// Joins this program's readers that hold the flag: a flag file whose only
// locks are shared ones on the readers' mark is held by such readers, and
// one more may read beside them (what the flag keeps out is a writer). Any
// other lock on it is another program's, and the flag is waited for. An
// exclusive lock on the mark is the last reader's, removing the flag: once
// the readers' turn is free it is gone, and its create is tried again at
// once. A flag that shows no lock is looked at once more after the turn (a
// reader may have been between its create and its lock); still without a
// lock (another program's, or one left over) it is not joined. kJoined;
// kGone when the flag went away meanwhile; else kHeld, and the flag is
// waited for.
// kRefused when what stands at the flag's name is no plain file of this
// node's user (a link, a FIFO, another user's file): the refusal stays the
// file layer's last failure.
enum class Join { kJoined, kGone, kHeld, kRefused };

Join JoinSharedFlag(Door& d, const std::string& flag) {
  const FileFailure before = LastFileFailure();
  FileHandle h = kNoFile;
  if (FileOpenOwn(flag, FileAccess::kReadWrite, &h) != kDosOk) {
    if (LastFileFailure().refused) return Join::kRefused;
    const bool gone = LastFileFailure().dos == kDosFileNotFound;
    RestoreFileFailure(before);
    return gone ? Join::kGone : Join::kHeld;
  }
  Join result = Join::kHeld;
  for (int look = 0; look < 2; ++look) {
    LockHeld held = LockHeld::kNone;
    LockRange where{};
    if (FileLockHeldByOthers(h, kReadersMark, &held, &where) != kDosOk) break;
    const bool readers = held != LockHeld::kNone && where.start == kReadersMark.start &&
                         where.length == kReadersMark.length;
    if (held != LockHeld::kNone && !readers) break;  // another program's lock
    if (held == LockHeld::kShared && FileLockShared(h, kReadersMark) == kDosOk) {
      result = FileIsNamed(h, flag) ? Join::kJoined : Join::kGone;
      break;
    }
    if (look == 1) break;
    ReadersTurn turn(d, flag);
    if (!turn.held()) break;
    if (held != LockHeld::kNone) {
      result = Join::kGone;
      break;
    }
  }
  RestoreFileFailure(before);
  if (result != Join::kJoined) {
    FileClose(h);
    return result;
  }
  d.share.held_flags[flag] = h;
  d.share.shared_flags.insert(flag);
  return Join::kJoined;
}

// One try at a flag: as its only holder, or as a reader beside other
// readers (a few quick tries while readers come and go, then the wait).
int TryFlag(Door& d, const std::string& flag, bool shared) {
  for (int attempt = 0;; ++attempt) {
    const int rc = CreateHeldFlag(d, flag, shared);
    if (rc != kDosFileExists || !shared) return rc;
    const Join j = JoinSharedFlag(d, flag);
    if (j == Join::kJoined) return kDosOk;
    if (j == Join::kRefused) return kDosAccessDenied;
    if (j == Join::kHeld || attempt == 3) return kDosFileExists;
  }
}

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

namespace {

void TakeFlag(Door& d, std::string_view data_file_name, bool want_shared) {
  std::string flag = FlagFileName(data_file_name);
  if (d.share.held_flags.count(flag)) return;  // this run holds it already
  d.share.queue_given_up.clear();
  QueuePlace place(d, flag, want_shared);
  // Readers share the flag only where the queue orders them with its
  // writers: a reader without a shared place takes the flag alone, and so
  // does one whose wait for the readers' turn ran out (each try would wait
  // for it again).
  bool shared = place.shared();
  int counter = 1;
  for (;;) {
    int rc = TryFlag(d, flag, shared);
    if (d.share.queue_given_up == flag) shared = false;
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
      rc = TryFlag(d, flag, shared);
      if (d.share.queue_given_up == flag) shared = false;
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

}  // namespace

void TakeFlagFile(Door& d, std::string_view data_file_name) { TakeFlag(d, data_file_name, false); }

void TakeFlagFileShared(Door& d, std::string_view data_file_name) {
  TakeFlag(d, data_file_name, true);
}

void DropFlagFile(Door& d, std::string_view data_file_name) {
  std::string flag = FlagFileName(data_file_name);
  auto held = d.share.held_flags.find(flag);
  if (held == d.share.held_flags.end()) {
    DeleteIfExists(d, flag);
    LeaveFlagQueue(d, flag);
    return;
  }
  if (d.share.shared_flags.erase(flag) != 0) {
    DropSharedFlag(d, flag, held->second);
    d.share.held_flags.erase(held);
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
