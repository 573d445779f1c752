#include "door/file_services.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <signal.h>
#include <unistd.h>

#include "comm/fossil.h"
#include "door/door.h"
#include "door/exit.h"
#include "platform/signals.h"
#include <sys/stat.h>
#include "platform/file_trust_posix.h"
#include "platform/files.h"
#include "platform/node_log_posix.h"
#include "platform/test_support.h"
#include "door/recording_log.h"
#include "door/test_door.h"

namespace {

using Fixture = TestDoor;

struct HookGuard {
  ~HookGuard() { SetFileFaultHook(nullptr); }
};

void Put(const std::string& name, const std::string& bytes) {
  ASSERT_EQ(WriteWholeFile(name, bytes), kDosOk);
}

// A flag file as a live owner holds it: created and locked.
FileHandle LiveFlag(const std::string& name) {
  FileHandle h = kNoFile;
  EXPECT_EQ(FileCreateNew(name, &h), kDosOk);
  EXPECT_EQ(FileLockExclusive(h), kDosOk);
  return h;
}

std::string Slurp(const std::string& name) {
  std::string s;
  EXPECT_EQ(ReadWholeFile(name, &s, 1 << 20), kDosOk) << name;
  return s;
}

TEST(FlagFileName, LastCharacterBecomesX) {
  EXPECT_EQ(FlagFileName("TIME.DAT"), "TIME.DAX");
  EXPECT_EQ(FlagFileName("QUORVIN.DAT"), "QUORVIN.DAX");
  EXPECT_EQ(FlagFileName("/var/varn/QUORVIN.DAT"), "/var/varn/QUORVIN.DAX");
  EXPECT_EQ(FlagFileName("A"), "X");
  EXPECT_EQ(FlagFileName(""), "");
}

TEST(FileExists, TrueOnlyForAFileThatCanBeOpenedForReading) {
  ScopedTempDir dir;
  Fixture f;
  EXPECT_FALSE(FileExists(f.door, "TIME.DAT"));
  Put("time.dat", "5\r\n");
  EXPECT_TRUE(FileExists(f.door, "TIME.DAT"));
  EXPECT_FALSE(FileExists(f.door, "."));
  // Held exclusively by another node: counts as missing.
  FileHandle holder;
  ASSERT_EQ(FileOpen("TIME.DAT", FileAccess::kWrite, FileSharing::kDenyAll, &holder), kDosOk);
  EXPECT_FALSE(FileExists(f.door, "TIME.DAT"));
  FileClose(holder);
  EXPECT_TRUE(FileExists(f.door, "TIME.DAT"));
  EXPECT_EQ(f.door.share.FileOpenMode, 2);
}

TEST(DeleteIfExists, DeletesAndIgnoresAMissingFile) {
  ScopedTempDir dir;
  Fixture f;
  Put("OLD.DAX", "");
  DeleteIfExists(f.door, "old.dax");
  EXPECT_TRUE(dir.Entries().empty());
  DeleteIfExists(f.door, "OLD.DAX");
  EXPECT_TRUE(dir.Entries().empty());
}

TEST(TakeFlagFile, FreeFlagIsTakenAtOnceAndDroppedAgain) {
  ScopedTempDir dir;
  Fixture f;
  TakeFlagFile(f.door, "TIME.DAT");
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"TIME.DAX"});
  EXPECT_EQ(Slurp("TIME.DAX"), "");
  EXPECT_EQ(f.clock.waited_ms(), 0);
  // A second taker in this run would wait for the flag forever; taking it
  // again is a no-op instead.
  TakeFlagFile(f.door, "TIME.DAT");
  DropFlagFile(f.door, "TIME.DAT");
  EXPECT_TRUE(dir.Entries().empty());
  DropFlagFile(f.door, "TIME.DAT");
  EXPECT_TRUE(dir.Entries().empty());
}

TEST(TakeFlagFile, LeftOverFlagIsRemovedOnceAndTakenAnew) {
  ScopedTempDir dir;
  Fixture f;
  Put("QUORVIN.DAX", "left over by a node that went away");
  TakeFlagFile(f.door, "QUORVIN.DAT");
  EXPECT_EQ(Slurp("QUORVIN.DAX"), "");
  // Fourteen waits of a tenth of a second (each a little over).
  EXPECT_GE(f.clock.waited_ms(), 1400);
  EXPECT_LE(f.clock.waited_ms(), 14 * 120);
  DropFlagFile(f.door, "QUORVIN.DAT");
  EXPECT_TRUE(dir.Entries().empty());
}

TEST(TakeFlagFile, FlagThatCannotBeCreatedIsIgnored) {
  ScopedTempDir dir;
  Fixture f;
  TakeFlagFile(f.door, "NODIR/TIME.DAT");
  DropFlagFile(f.door, "NODIR/TIME.DAT");
  EXPECT_TRUE(dir.Entries().empty());
}

// A link planted at the flag file's name (by a user who may write the
// directory) is never reached through: the flag's wait ends the visit with
// the link, its owner and the reason, and the file it leads to stays as it
// was, as does the link.
TEST(TakeFlagFile, ALinkAtTheFlagsNameEndsTheVisitAndIsNotFollowed) {
  ScopedTempDir dir;
  {
    FILE* f = std::fopen("victim", "w");
    ASSERT_NE(f, nullptr);
    std::fputs("victim", f);
    std::fclose(f);
  }
  ASSERT_EQ(symlink("victim", "QUORVIN.DAX"), 0);
  TestDoor t;
  t.door.exit_procedure = [] {};
  RunWithExitProcedure(t.door, [&] { TakeFlagFile(t.door, "QUORVIN.DAT"); });
  EXPECT_EQ(t.door.end.kind, EndKind::kFileError);
  EXPECT_EQ(t.door.end.reason.find(dir.path() + "/QUORVIN.DAX: refused, a symbolic link of "), 0u)
      << t.door.end.reason;
  std::string kept;
  ASSERT_EQ(ReadWholeFile("victim", &kept, 100), kDosOk);
  EXPECT_EQ(kept, "victim");
  struct stat st {};
  ASSERT_EQ(lstat("QUORVIN.DAX", &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

// A directory in the flag file's place can be neither taken nor removed:
// after the 1.4 s a left-over flag gets, the visit ends with the file, its
// owner and the reason on both screens, and nothing is changed.
TEST(TakeFlagFile, DirectoryInTheFlagsPlaceEndsTheVisitWithTheReason) {
  ScopedTempDir dir;
  ASSERT_EQ(mkdir("QUORVIN.DAX", 0755), 0);
  ScreenMemory screen;
  FakeClock clock;
  FakeKeyboard keyboard;
  FakeFossil line;
  Door door{screen, clock, keyboard};
  door.comm.use_fossil = true;
  door.comm.fossil = &line;
  door.exit_procedure = [] {};
  RunWithExitProcedure(door, [&] { TakeFlagFile(door, "QUORVIN.DAT"); });
  EXPECT_EQ(door.end.kind, EndKind::kFileError);
  const std::string why = dir.path() + "/QUORVIN.DAX: refused, a directory of " + UserText(geteuid()) +
                          ": the module's own files must be plain files of the node's user " +
                          UserText(geteuid());
  EXPECT_EQ(door.end.reason, why);
  EXPECT_NE(line.sent.find("Can't use the flag file " + why), std::string::npos);
  std::string rows;  // the long line wraps on the local screen
  for (int r = 1; r <= 24; ++r) rows += screen.RowText(r);
  EXPECT_NE(rows.find("Can't use the flag file " + why), std::string::npos);
  EXPECT_GE(clock.waited_ms(), 1400);
  EXPECT_LE(clock.waited_ms(), 1600);
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"QUORVIN.DAX"});
}

// An end signal ends a flag wait of the visit at once.
TEST(TakeFlagFile, EndSignalEndsTheWait) {
  ScopedTempDir dir;
  ScreenMemory screen;
  FakeClock clock;
  FakeKeyboard keyboard;
  Door door{screen, clock, keyboard};
  FileHandle other = LiveFlag("TIME.DAX");  // a live owner: waited for without limit
  door.exit_procedure = [] {};
  clock.After(3000, [] { SetEndSignalPendingForTest(true); });
  RunWithExitProcedure(door, [&] { TakeFlagFile(door, "TIME.DAT"); });
  SetEndSignalPendingForTest(false);
  EXPECT_EQ(door.end.kind, EndKind::kSignal);
  EXPECT_LE(clock.waited_ms(), 3020);
  FileClose(other);
}

// A flag whose owner is alive is never removed as left over, however long
// the owner holds it.
TEST(TakeFlagFile, LiveOwnersFlagIsWaitedFor) {
  ScopedTempDir dir;
  ProcessSignal taken;
  int pid = StartChild([&] {
    ScreenMemory screen;
    SteadyTestClock clock;
    FakeKeyboard keyboard;
    Door door{screen, clock, keyboard};
    TakeFlagFile(door, "TIME.DAT");
    Put("OWNER", "child");
    taken.Notify();
    clock.SleepMs(2000);
    // Still this process's flag file.
    bool still_mine = door.share.held_flags.count("TIME.DAX") &&
                      FileIsNamed(door.share.held_flags["TIME.DAX"], "TIME.DAX");
    Put("OWNER", "released");
    DropFlagFile(door, "TIME.DAT");
    return still_mine ? 0 : 1;
  });
  taken.ParentOnly();
  ASSERT_TRUE(taken.Wait());
  ScreenMemory screen;
  SteadyTestClock clock;
  FakeKeyboard keyboard;
  Door door{screen, clock, keyboard};
  TakeFlagFile(door, "TIME.DAT");
  EXPECT_EQ(Slurp("OWNER"), "released");
  DropFlagFile(door, "TIME.DAT");
  EXPECT_EQ(WaitChild(pid), 0);
}

// An owner alive at the first check that goes away later, its flag file
// left behind, does not keep the waiter for ever: the check comes again.
TEST(TakeFlagFile, FlagOfAnOwnerGoneAfterTheFirstCheckIsRemoved) {
  ScopedTempDir dir;
  ScreenMemory screen;
  FakeClock clock;
  FakeKeyboard keyboard;
  Door door{screen, clock, keyboard};
  FileHandle other = LiveFlag("TIME.DAX");
  clock.After(3000, [&] { FileClose(other); });  // gone, the flag file left
  TakeFlagFile(door, "TIME.DAT");
  EXPECT_GE(clock.waited_ms(), 3000);
  EXPECT_LE(clock.waited_ms(), 4500);
  EXPECT_EQ(door.share.held_flags.count("TIME.DAX"), 1u);
  DropFlagFile(door, "TIME.DAT");
  EXPECT_TRUE(dir.Entries().empty());
}

// Nodes that take the flag at once never overlap: a count kept under the
// flag loses no step.
TEST(TakeFlagFile, TwentyProcessesNeverHoldTheFlagAtOnce) {
  ScopedTempDir dir;
  Put("COUNT", "0");
  constexpr int kProcesses = 20;
  constexpr int kRounds = 10;
  std::vector<int> pids;
  for (int p = 0; p < kProcesses; ++p) {
    pids.push_back(StartChild([] {
      ScreenMemory screen;
      SteadyTestClock clock;
      FakeKeyboard keyboard;
      Door door{screen, clock, keyboard};
      for (int i = 0; i < kRounds; ++i) {
        TakeFlagFile(door, "COUNT.DAT");
        std::string s;
        if (ReadWholeFile("COUNT", &s, 100) != kDosOk) return 1;
        if (WriteWholeFile("COUNT", std::to_string(std::stoi(s) + 1)) != kDosOk) return 2;
        DropFlagFile(door, "COUNT.DAT");
      }
      return 0;
    }));
  }
  for (int pid : pids) EXPECT_EQ(WaitChild(pid), 0);
  EXPECT_EQ(Slurp("COUNT"), std::to_string(kProcesses * kRounds));
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"COUNT"});
}

// The queue in front of a flag: a door whose nodes queue on the module's
// log, here in the current directory.
struct QueuedDoor {
  explicit QueuedDoor(Clock& clock) : door{screen, clock, keyboard} {
    door.share.flag_queue_file = "QUORVIN.LOG";
  }
  ~QueuedDoor() { FileClose(door.share.flag_queue); }
  ScreenMemory screen;
  FakeKeyboard keyboard;
  Door door;
};

// The queue is the module's own use of its log: a log that is a link (even
// the sysop's) is not queued on, said once in the log, and the flags work
// all the same; a link planted at a reader's flag ends the visit at once,
// without the wait a left-over flag gets.
TEST(FlagQueue, NotUsedThroughALinkAndAReadersFlagLinkEndsAtOnce) {
  ScopedTempDir dir;
  Put("elsewhere.log", "");
  ASSERT_EQ(symlink("elsewhere.log", "QUORVIN.LOG"), 0);
  FakeClock clock;
  QueuedDoor q(clock);
  RecordingLog log;
  q.door.log = &log;
  TakeFlagFile(q.door, "TIME.DAT");
  EXPECT_TRUE(q.door.share.queued_flag.empty());
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"QUORVIN.LOG", "TIME.DAX", "elsewhere.log"}));
  DropFlagFile(q.door, "TIME.DAT");
  TakeFlagFile(q.door, "TIME.DAT");
  DropFlagFile(q.door, "TIME.DAT");
  ASSERT_EQ(log.Events().size(), 1u);
  EXPECT_EQ(log.Events()[0].find("no flag queue: " + dir.path() + "/QUORVIN.LOG: refused, a symbolic link of "),
            0u)
      << log.Events()[0];

  ASSERT_EQ(unlink("QUORVIN.LOG"), 0);
  Put("QUORVIN.LOG", "");
  ASSERT_EQ(symlink("elsewhere.log", "TIME.DAX"), 0);
  QueuedDoor reader(clock);
  reader.door.exit_procedure = [] {};
  const int waited = clock.waited_ms();
  RunWithExitProcedure(reader.door, [&] { TakeFlagFileShared(reader.door, "TIME.DAT"); });
  EXPECT_EQ(reader.door.end.kind, EndKind::kFileError);
  EXPECT_EQ(reader.door.end.reason.find(dir.path() + "/TIME.DAX: refused, a symbolic link of "), 0u)
      << reader.door.end.reason;
  EXPECT_EQ(clock.waited_ms(), waited);
}

// A child that takes the flag through the queue (the log made for it),
// holding it by the time the constructor returns; it holds it for hold_ms
// (or until killed), then drops it, leaving "released" in OWNER.
struct QueuedHolder {
  explicit QueuedHolder(int hold_ms, bool reader = false) {
    if (!std::filesystem::exists("QUORVIN.LOG")) Put("QUORVIN.LOG", "");
    pid = StartChild([this, hold_ms, reader] {
      SteadyTestClock clock;
      QueuedDoor q(clock);
      if (reader)
        TakeFlagFileShared(q.door, "TIME.DAT");
      else
        TakeFlagFile(q.door, "TIME.DAT");
      if (q.door.share.queued_flag != "TIME.DAX") return 1;
      taken.Notify();
      clock.SleepMs(hold_ms);
      Put(reader ? "READER" : "OWNER", "released");
      DropFlagFile(q.door, "TIME.DAT");
      return 0;
    });
    taken.ParentOnly();
    holding = taken.Wait();
  }
  ProcessSignal taken;
  int pid = -1;
  bool holding = false;
};

// The next node in the queue takes the flag the moment the holder drops
// it, without a single retry wait (the fake clock would count it).
TEST(FlagQueue, NextNodeTakesTheFlagWithoutWaitingOutARetry) {
  ScopedTempDir dir;
  QueuedHolder holder(300);
  ASSERT_TRUE(holder.holding);
  FakeClock clock;
  QueuedDoor q(clock);
  TakeFlagFile(q.door, "TIME.DAT");
  EXPECT_EQ(Slurp("OWNER"), "released");
  EXPECT_EQ(clock.waited_ms(), 0);
  EXPECT_EQ(q.door.share.held_flags.count("TIME.DAX"), 1u);
  DropFlagFile(q.door, "TIME.DAT");
  EXPECT_TRUE(q.door.share.queued_flag.empty());
  EXPECT_EQ(WaitChild(holder.pid), 0);
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"OWNER", "QUORVIN.LOG"}));
}

// A holder killed gives its place up with its life: the next node wakes,
// and takes the flag file it left behind by the stale rule as ever.
TEST(FlagQueue, KilledHolderReleasesTheNext) {
  ScopedTempDir dir;
  QueuedHolder holder(60000);
  ASSERT_TRUE(holder.holding);
  int killer = StartChild([&holder] {
    usleep(200 * 1000);
    return kill(holder.pid, SIGKILL);
  });
  FakeClock clock;
  QueuedDoor q(clock);
  TakeFlagFile(q.door, "TIME.DAT");
  EXPECT_EQ(WaitChild(holder.pid), -1);
  EXPECT_EQ(WaitChild(killer), 0);
  EXPECT_EQ(q.door.share.held_flags.count("TIME.DAX"), 1u);
  EXPECT_GE(clock.waited_ms(), 1400);  // the stale flag's fourteen waits
  EXPECT_LE(clock.waited_ms(), 14 * 120);
  DropFlagFile(q.door, "TIME.DAT");
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"QUORVIN.LOG"});
}

// Where the queue fails, the flag is waited for as without it, and the
// queue leaves no file behind.
TEST(FlagQueue, FailingQueueFallsBackToTheFlagWait) {
  const struct {
    const char* what;
    bool log_there;
    int lock_fault;
  } cases[] = {
      {"no log to queue on", false, 0},
      {"no lock service", true, ENOLCK},
      {"the lock fails", true, EIO},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedTempDir dir;
    if (c.log_there) Put("QUORVIN.LOG", "");
    FileHandle other = LiveFlag("TIME.DAX");
    SetFileFaultHook([&c](FileOp op, std::string_view path) {
      return op == FileOp::kLock && path.find("QUORVIN.LOG") != std::string_view::npos ? c.lock_fault
                                                                                       : 0;
    });
    FakeClock clock;
    clock.After(500, [&] {
      FileDelete("TIME.DAX");
      FileClose(other);
    });
    QueuedDoor q(clock);
    TakeFlagFile(q.door, "TIME.DAT");
    EXPECT_GE(clock.waited_ms(), 500);
    EXPECT_LE(clock.waited_ms(), 520);
    EXPECT_TRUE(q.door.share.queued_flag.empty());
    EXPECT_EQ(q.door.share.held_flags.count("TIME.DAX"), 1u);
    DropFlagFile(q.door, "TIME.DAT");
    SetFileFaultHook({});
    EXPECT_EQ(dir.Entries(), c.log_there ? std::vector<std::string>{"QUORVIN.LOG"}
                                         : std::vector<std::string>{});
  }
}

// The log's append turn and a queue place on the same log never wait for
// each other, in one process (two opens of one file) or in two.
TEST(FlagQueue, AppendTurnAndQueueOnTheLogNeverBlockEachOther) {
  ScopedTempDir dir;
  Put("QUORVIN.LOG", "");
  FakeClock clock;
  QueuedDoor q(clock);
  TakeFlagFile(q.door, "TIME.DAT");
  ASSERT_EQ(q.door.share.queued_flag, "TIME.DAX");
  EXPECT_EQ(AppendLogLine("QUORVIN.LOG", "mine"), 0);
  int pid = StartChild([] { return AppendLogLine("QUORVIN.LOG", "another node's"); });
  EXPECT_EQ(WaitChild(pid), 0);
  // And a place taken while another process is in the middle of its turn.
  FileHandle turn = kNoFile;
  ASSERT_EQ(FileOpen("QUORVIN.LOG", FileAccess::kWrite, FileSharing::kCompatible, &turn), kDosOk);
  ASSERT_EQ(FileLockExclusive(turn, {0, kLogTurnEnd}), kDosOk);
  pid = StartChild([] {
    FakeClock clock;
    QueuedDoor q(clock);
    TakeFlagFile(q.door, "QUORVIN.DAT");
    return q.door.share.queued_flag == "QUORVIN.DAX" ? 0 : 1;
  });
  EXPECT_EQ(WaitChild(pid), 0);
  FileClose(turn);
  DropFlagFile(q.door, "TIME.DAT");
  EXPECT_EQ(Slurp("QUORVIN.LOG"), "mine\nanother node's\n");
}

// An end signal ends a wait in the queue at once.
TEST(FlagQueue, EndSignalEndsTheQueueWait) {
  ScopedTempDir dir;
  QueuedHolder holder(60000);
  ASSERT_TRUE(holder.holding);
  ProcessSignal waiting;
  int waiter = StartChild([&waiting] {
    InstallEndSignalHandlers();
    FakeClock clock;
    QueuedDoor q(clock);
    q.door.exit_procedure = [] {};
    waiting.Notify();
    RunWithExitProcedure(q.door, [&] { TakeFlagFile(q.door, "TIME.DAT"); });
    return q.door.end.kind == EndKind::kSignal && q.door.share.queued_flag.empty() ? 0 : 1;
  });
  waiting.ParentOnly();
  ASSERT_TRUE(waiting.Wait());
  usleep(200 * 1000);  // in the queue by now
  kill(waiter, SIGTERM);
  EXPECT_EQ(WaitChild(waiter), 0);
  kill(holder.pid, SIGKILL);
  WaitChild(holder.pid);
}

// Another local user who may read the log holds a shared lock over every
// queue place and the readers' turn (a child process, as uid 65534 when
// run as root, with the log opened read-only), until killed.
struct ForeignLogLock : HoldingChild {
  ForeignLogLock() : HoldingChild(Take, 600000) {}
  static bool Take() {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return false;
    FileHandle h = kNoFile;
    return FileOpen("QUORVIN.LOG", FileAccess::kRead, FileSharing::kCompatible, &h) == kDosOk &&
           FileLockShared(h, {kLogTurnEnd, 0}) == kDosOk;
  }
};

// The log as the node makes it, opened to all (0644) as one made before
// may be, in a directory others may enter.
void OpenLogToAll() {
  Put("QUORVIN.LOG", "");
  chmod(".", 0711);
  chmod("QUORVIN.LOG", 0644);
}

// A foreign lock on the queue delays a node by the queue's limit at most:
// its writers then take their flags by the flag rule alone (the flag free
// here, at once), a reader that cannot have the readers' turn leaves its
// flag to the stale rule, and the next reader, without the turn, takes
// that flag alone by the stale rule rather than wait for the turn at each
// try; the log tells of it once in the run.
TEST(FlagQueue, AForeignLockOnTheQueueIsWaitedForOnlyUpToTheLimit) {
  ScopedTempDir dir;
  OpenLogToAll();
  ForeignLogLock other;
  ASSERT_TRUE(other.holding());
  FakeClock clock;
  QueuedDoor q(clock);
  q.door.share.flag_queue_limit_ms = 100;
  RecordingLog log;
  q.door.log = &log;
  for (const char* data : {"TIME.DAT", "QUORVIN.DAT", "TIME.DAT"}) {
    SCOPED_TRACE(data);
    TakeFlagFile(q.door, data);
    EXPECT_EQ(q.door.share.held_flags.count(FlagFileName(data)), 1u);
    EXPECT_TRUE(q.door.share.queued_flag.empty());
    DropFlagFile(q.door, data);
  }
  EXPECT_EQ(clock.waited_ms(), 0);
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"QUORVIN.LOG"});
  // A shared place is granted beside a shared lock; the readers' turn is
  // not, so the flag stays, and the next node takes it for a stale one.
  TakeFlagFileShared(q.door, "TOPDART.DAT");
  EXPECT_EQ(q.door.share.queued_flag, "TOPDART.DAX");
  DropFlagFile(q.door, "TOPDART.DAT");
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"QUORVIN.LOG", "TOPDART.DAX"}));
  TakeFlagFileShared(q.door, "TOPDART.DAT");
  EXPECT_GE(clock.waited_ms(), 1400);
  EXPECT_EQ(q.door.share.held_flags.count("TOPDART.DAX"), 1u);
  EXPECT_TRUE(q.door.share.shared_flags.empty());
  DropFlagFile(q.door, "TOPDART.DAT");
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"QUORVIN.LOG"});
  ASSERT_EQ(log.Events().size(), 1u);
  EXPECT_EQ(log.Events()[0], "flag queue: no turn within 0.1 s on " + dir.path() +
                                 "/QUORVIN.LOG for TIME.DAX (a lock another process holds); the "
                                 "flag is waited for without the queue");
}

// Readers of a data file hold its flag together: a second reader takes it
// while the first still holds it, without a wait; the flag file stays until
// the last of them drops it, whichever order they leave in.
TEST(SharedFlag, ReadersHoldTheFlagTogetherAndTheLastRemovesIt) {
  for (bool first_leaves_first : {true, false}) {
    SCOPED_TRACE(first_leaves_first);
    ScopedTempDir dir;
    QueuedHolder other(first_leaves_first ? 200 : 500, /*reader=*/true);
    ASSERT_TRUE(other.holding);
    FakeClock clock;
    QueuedDoor q(clock);
    TakeFlagFileShared(q.door, "TIME.DAT");
    EXPECT_EQ(clock.waited_ms(), 0);
    EXPECT_FALSE(std::filesystem::exists("READER"));  // taken beside the other reader
    EXPECT_EQ(q.door.share.shared_flags.count("TIME.DAX"), 1u);
    if (first_leaves_first) {
      EXPECT_EQ(WaitChild(other.pid), 0);
      EXPECT_TRUE(std::filesystem::exists("TIME.DAX"));  // still held here
      DropFlagFile(q.door, "TIME.DAT");
    } else {
      DropFlagFile(q.door, "TIME.DAT");
      EXPECT_TRUE(std::filesystem::exists("TIME.DAX"));  // still held by the other
      EXPECT_EQ(WaitChild(other.pid), 0);
    }
    EXPECT_FALSE(std::filesystem::exists("TIME.DAX"));
    EXPECT_TRUE(q.door.share.held_flags.empty());
    EXPECT_TRUE(q.door.share.shared_flags.empty());
    EXPECT_TRUE(q.door.share.queued_flag.empty());
  }
}

// A writer waits for the readers in the queue, and readers for a writer:
// each takes the flag the moment the other drops it, with no retry wait.
TEST(SharedFlag, WritersAndReadersWaitForEachOther) {
  for (bool writer_first : {true, false}) {
    SCOPED_TRACE(writer_first);
    ScopedTempDir dir;
    QueuedHolder other(300, /*reader=*/!writer_first);
    ASSERT_TRUE(other.holding);
    FakeClock clock;
    QueuedDoor q(clock);
    if (writer_first)
      TakeFlagFileShared(q.door, "TIME.DAT");
    else
      TakeFlagFile(q.door, "TIME.DAT");
    EXPECT_EQ(Slurp(writer_first ? "OWNER" : "READER"), "released");
    EXPECT_EQ(clock.waited_ms(), 0);
    EXPECT_EQ(q.door.share.shared_flags.count("TIME.DAX"), writer_first ? 1u : 0u);
    DropFlagFile(q.door, "TIME.DAT");
    EXPECT_EQ(WaitChild(other.pid), 0);
    EXPECT_FALSE(std::filesystem::exists("TIME.DAX"));
  }
}

// A flag file that no reader of this program holds is never joined: one
// another program holds (with a lock of its own, exclusive or shared, or
// without) is waited for by the flag's rules, a left-over one removed after
// fourteen waits.
TEST(SharedFlag, AFlagHeldOtherwiseIsWaitedFor) {
  enum class Held { kExclusive, kShared, kUnlocked };
  for (Held how : {Held::kExclusive, Held::kShared, Held::kUnlocked}) {
    SCOPED_TRACE(static_cast<int>(how));
    const bool locked = how != Held::kUnlocked;
    ScopedTempDir dir;
    Put("QUORVIN.LOG", "");
    FileHandle other = kNoFile;
    if (how == Held::kExclusive) {
      other = LiveFlag("TIME.DAX");
    } else if (how == Held::kShared) {
      ASSERT_EQ(FileCreateNew("TIME.DAX", &other), kDosOk);
      ASSERT_EQ(FileLockShared(other), kDosOk);  // as a DOS share mode may show
    } else {
      Put("TIME.DAX", "");
    }
    FakeClock clock;
    if (locked) clock.After(500, [&] {
      FileDelete("TIME.DAX");
      FileClose(other);
    });
    QueuedDoor q(clock);
    TakeFlagFileShared(q.door, "TIME.DAT");
    if (locked) {
      EXPECT_GE(clock.waited_ms(), 500);
      EXPECT_LE(clock.waited_ms(), 520);
    } else {
      EXPECT_GE(clock.waited_ms(), 1400);
      EXPECT_LE(clock.waited_ms(), 14 * 120);
    }
    EXPECT_EQ(q.door.share.shared_flags.count("TIME.DAX"), 1u);
    DropFlagFile(q.door, "TIME.DAT");
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"QUORVIN.LOG"});
  }
}

// A real clock that counts the waits of a flag's retries.
struct CountingClock : SteadyTestClock {
  void SleepMs(int ms) override {
    ++sleeps;
    SteadyTestClock::SleepMs(ms);
  }
  int sleeps = 0;
};

// Many readers and writers at once: no reader ever sees a writer inside
// (a mark each writer leaves while it holds the flag), no update of the
// writers is lost, and no flag file is left behind, as readers come and go
// in every order. A flag left behind by two readers leaving at once would
// make the next node wait out the stale rule (140 retries): every node
// makes far fewer.
TEST(SharedFlag, ReadersNeverMeetAWriterAndLeaveNoFlagBehind) {
  ScopedTempDir dir;
  Put("QUORVIN.LOG", "");
  Put("COUNT", "0");
  constexpr int kWriters = 6;
  constexpr int kReaders = 14;
  constexpr int kRounds = 15;
  std::vector<int> pids;
  for (int p = 0; p < kWriters + kReaders; ++p) {
    const bool writer = p < kWriters;
    pids.push_back(StartChild([writer] {
      CountingClock clock;
      QueuedDoor q(clock);
      for (int i = 0; i < kRounds; ++i) {
        if (writer) {
          TakeFlagFile(q.door, "COUNT.DAT");
          Put("WRITING", "");
          std::string s;
          if (ReadWholeFile("COUNT", &s, 100) != kDosOk) return 1;
          if (WriteWholeFile("COUNT", std::to_string(std::stoi(s) + 1)) != kDosOk) return 2;
          FileDelete("WRITING");
        } else {
          TakeFlagFileShared(q.door, "COUNT.DAT");
          if (std::filesystem::exists("WRITING")) return 3;
          usleep(200);
          if (std::filesystem::exists("WRITING")) return 4;
        }
        DropFlagFile(q.door, "COUNT.DAT");
        if (!q.door.share.held_flags.empty()) return 5;
      }
      return clock.sleeps < 100 ? 0 : 6;
    }));
  }
  for (int pid : pids) EXPECT_EQ(WaitChild(pid), 0);
  EXPECT_EQ(Slurp("COUNT"), std::to_string(kWriters * kRounds));
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"COUNT", "QUORVIN.LOG"}));
}

// Two readers leaving at the same moment: the first has found the other's
// lock on the flag (so it is not the last) and is about to let go of its
// own, when the other leaves too. The other must then be the last and
// remove the flag, not find the first still there and leave it behind.
TEST(SharedFlag, TwoReadersLeavingAtOnceRemoveTheFlag) {
  ScopedTempDir dir;
  HookGuard guard;
  Put("QUORVIN.LOG", "");
  ProcessSignal taken, go;
  int other = StartChild([&] {
    SteadyTestClock clock;
    QueuedDoor q(clock);
    TakeFlagFileShared(q.door, "TIME.DAT");
    taken.Notify();
    if (!go.Wait()) return 1;
    DropFlagFile(q.door, "TIME.DAT");
    return q.door.share.held_flags.empty() ? 0 : 2;
  });
  taken.ParentOnly();
  ASSERT_TRUE(taken.Wait());
  FakeClock clock;
  QueuedDoor q(clock);
  TakeFlagFileShared(q.door, "TIME.DAT");
  ASSERT_EQ(q.door.share.shared_flags.count("TIME.DAX"), 1u);
  bool released = false;
  SetFileFaultHook([&](FileOp op, std::string_view path) {
    if (op == FileOp::kClose && path == "TIME.DAX" && !released) {
      released = true;
      go.Notify();
      usleep(200 * 1000);  // time for the other to leave, were it let
    }
    return 0;
  });
  DropFlagFile(q.door, "TIME.DAT");
  SetFileFaultHook({});
  if (!released) go.Notify();
  EXPECT_TRUE(released);
  EXPECT_EQ(WaitChild(other), 0);
  EXPECT_FALSE(std::filesystem::exists("TIME.DAX"));
}

// A reader that comes to the flag while its last reader is removing it
// waits for that removal in the readers' turn, then makes the flag anew:
// no retry wait, and never the flag taken for another program's.
TEST(SharedFlag, AReaderMeetingTheLastOneLeavingMakesTheFlagAnew) {
  ScopedTempDir dir;
  Put("QUORVIN.LOG", "");
  ProcessSignal removing;
  int other = StartChild([&] {
    SteadyTestClock clock;
    QueuedDoor q(clock);
    TakeFlagFileShared(q.door, "TIME.DAT");
    SetFileFaultHook([&](FileOp op, std::string_view path) {
      if (op == FileOp::kDelete && path == "TIME.DAX") {
        removing.Notify();
        usleep(300 * 1000);  // in the turn, its lock exclusive
      }
      return 0;
    });
    DropFlagFile(q.door, "TIME.DAT");
    return 0;
  });
  removing.ParentOnly();
  ASSERT_TRUE(removing.Wait());
  FakeClock clock;
  QueuedDoor q(clock);
  TakeFlagFileShared(q.door, "TIME.DAT");
  EXPECT_EQ(clock.waited_ms(), 0);
  EXPECT_EQ(q.door.share.shared_flags.count("TIME.DAX"), 1u);
  EXPECT_TRUE(std::filesystem::exists("TIME.DAX"));
  EXPECT_EQ(WaitChild(other), 0);
  EXPECT_TRUE(std::filesystem::exists("TIME.DAX"));  // the new one, held here
  DropFlagFile(q.door, "TIME.DAT");
  EXPECT_FALSE(std::filesystem::exists("TIME.DAX"));
}

// Without a queue to share in (no log, or one this user may only write),
// a reader takes the flag alone, as a writer does.
TEST(SharedFlag, WithoutAReadableQueueAReaderTakesTheFlagAlone) {
  for (bool log_there : {false, true}) {
    SCOPED_TRACE(log_there);
    ScopedTempDir dir;
    HookGuard guard;
    if (log_there) Put("QUORVIN.LOG", "");
    int opens = 0;
    SetFileFaultHook([&](FileOp op, std::string_view path) {
      // The queue's first open, for reading and writing, is refused.
      return op == FileOp::kOpen && path.find("QUORVIN.LOG") != std::string_view::npos &&
                     ++opens == 1
                 ? EACCES
                 : 0;
    });
    FakeClock clock;
    QueuedDoor q(clock);
    TakeFlagFileShared(q.door, "TIME.DAT");
    SetFileFaultHook({});
    EXPECT_EQ(q.door.share.held_flags.count("TIME.DAX"), 1u);
    EXPECT_TRUE(q.door.share.shared_flags.empty());
    EXPECT_EQ(q.door.share.queued_flag, log_there ? "TIME.DAX" : "");
    EXPECT_FALSE(q.door.share.queued_shared);
    DropFlagFile(q.door, "TIME.DAT");
    EXPECT_FALSE(std::filesystem::exists("TIME.DAX"));
  }
}

}  // namespace
