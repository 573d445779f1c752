#include "platform/node_lock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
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

}  // namespace
