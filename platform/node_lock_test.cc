#include "platform/node_lock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/test_support.h"

namespace {

TEST(RunLock, ASecondTakerIsToldTheHolderUntilItLetsGo) {
  ScopedTempDir dir;
  RunLock first, second;
  long holder = -1;
  std::string why;
  ASSERT_EQ(first.Take("QUORVIN1.LCK", &holder, &why), RunLockResult::kTaken) << why;
  EXPECT_EQ(first.path(), dir.path() + "/QUORVIN1.LCK");
  // Found whatever the case of the name, as every host file is.
  EXPECT_EQ(second.Take("quorvin1.lck", &holder, &why), RunLockResult::kBusy);
  EXPECT_EQ(holder, static_cast<long>(getpid()));
  EXPECT_EQ(why, dir.path() + "/QUORVIN1.LCK: held by process " + std::to_string(getpid()));
  EXPECT_FALSE(second.held());
  // Another node's lock is another file.
  RunLock other;
  EXPECT_EQ(other.Take("QUORVIN2.LCK", &holder, &why), RunLockResult::kTaken);
  first.Release();
  EXPECT_EQ(second.Take("QUORVIN1.LCK", &holder, &why), RunLockResult::kTaken) << why;
  second.Release();
  other.Release();
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{}) << "a lock let go of leaves no file";
}

// A holder killed with -9 cannot let go itself: the kernel does, and the
// file it leaves is taken over.
TEST(RunLock, AKilledHoldersLockIsFreeAtOnce) {
  ScopedTempDir dir;
  ProcessSignal taken;
  int child = StartChild([&] {
    RunLock lock;
    long holder = 0;
    std::string why;
    if (lock.Take("QUORVIN1.LCK", &holder, &why) != RunLockResult::kTaken) return 1;
    taken.Notify();
    for (;;) pause();
  });
  taken.ParentOnly();
  ASSERT_TRUE(taken.Wait());
  RunLock lock;
  long holder = 0;
  std::string why;
  EXPECT_EQ(lock.Take("QUORVIN1.LCK", &holder, &why), RunLockResult::kBusy);
  EXPECT_EQ(holder, child);
  kill(child, SIGKILL);
  WaitChild(child);
  EXPECT_EQ(lock.Take("QUORVIN1.LCK", &holder, &why), RunLockResult::kTaken) << why;
}

TEST(RunLock, AFileThatCannotBeLockedIsAnErrorNamingIt) {
  ScopedTempDir dir;
  std::filesystem::create_directory("QUORVIN1.LCK");
  RunLock lock;
  long holder = 0;
  std::string why;
  EXPECT_EQ(lock.Take("QUORVIN1.LCK", &holder, &why), RunLockResult::kFailed);
  EXPECT_EQ(why.rfind(dir.path() + "/QUORVIN1.LCK: ", 0), 0u) << why;
  EXPECT_FALSE(lock.held());
}

// Runs body as a user whom rights stop: this one, or nobody when the tests
// run as root (who may write every directory). Answers body's exit status.
int AsUnprivilegedUser(const std::function<int()>& body) {
  return WaitChild(StartChild([&] {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return 90;
    return body();
  }));
}

TEST(RunLock, ADirectoryThatMayNotBeWrittenHasNoRoomForIt) {
  ScopedTempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0555), 0);
  const int status = AsUnprivilegedUser([&] {
    RunLock lock;
    long holder = 0;
    std::string why;
    if (lock.Take("QUORVIN1.LCK", &holder, &why) != RunLockResult::kNoRoom) return 1;
    if (why != dir.path() + "/QUORVIN1.LCK: Permission denied") return 2;
    return lock.held() ? 3 : 0;
  });
  chmod(dir.path().c_str(), 0700);
  EXPECT_EQ(status, 0);
}

// A lock file left behind that this user may only read (another user's run
// made it) still locks the node, against a holder of either kind.
TEST(RunLock, AFileThatMayOnlyBeReadStillLocks) {
  ScopedTempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  {
    std::FILE* f = std::fopen("QUORVIN1.LCK", "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
  }
  ASSERT_EQ(chmod("QUORVIN1.LCK", 0444), 0);
  RunLock outside;
  long holder = 0;
  std::string why;
  const int status = AsUnprivilegedUser([&] {
    RunLock first, second;
    long h = 0;
    std::string w;
    if (first.Take("QUORVIN1.LCK", &h, &w) != RunLockResult::kTaken) return 1;
    if (second.Take("QUORVIN1.LCK", &h, &w) != RunLockResult::kBusy) return 2;
    return 0;
  });
  EXPECT_EQ(status, 0);
  ASSERT_EQ(chmod("QUORVIN1.LCK", 0644), 0);
  ASSERT_EQ(outside.Take("QUORVIN1.LCK", &holder, &why), RunLockResult::kTaken) << why;
  EXPECT_EQ(AsUnprivilegedUser([&] {
              RunLock lock;
              long h = 0;
              std::string w;
              return lock.Take("QUORVIN1.LCK", &h, &w) == RunLockResult::kBusy ? 0 : 1;
            }),
            0);
}

}  // namespace
