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
#include "platform/own_file_posix.h"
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

// A lock file of this user's that it may only read still locks the node,
// against a holder of either kind.
TEST(RunLock, AFileOfItsOwnThatMayOnlyBeReadStillLocks) {
  ScopedTempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
  const int status = AsUnprivilegedUser([&] {
    std::FILE* f = std::fopen("QUORVIN1.LCK", "w");
    if (f == nullptr) return 4;
    std::fclose(f);
    if (chmod("QUORVIN1.LCK", 0444) != 0) return 5;
    RunLock first, second;
    long h = 0;
    std::string w;
    if (first.Take("QUORVIN1.LCK", &h, &w) != RunLockResult::kTaken) return 1;
    if (second.Take("QUORVIN1.LCK", &h, &w) != RunLockResult::kBusy) return 2;
    return 0;
  });
  EXPECT_EQ(status, 0);
}

void WriteFile(const std::string& path, const std::string& text) {
  std::FILE* f = std::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr) << path;
  std::fputs(text.c_str(), f);
  std::fclose(f);
}

// Whatever is planted at the lock file's name that is not a plain file of
// the node's own ends the take with the name, the owner and the reason, and
// nothing is written anywhere: the file a link leads to stays as it was.
TEST(RunLock, WhatIsNoPlainFileOfItsOwnIsRefusedAndNothingWritten) {
  ScopedTempDir dir;
  const std::string victim = dir.path() + "/victim";
  const std::string me = UserName(static_cast<long>(geteuid()));
  struct Case {
    const char* what;
    std::function<void()> plant;
    std::string kind_and_owner;
    std::string reason;
    bool needs_root;
  };
  const std::vector<Case> cases = {
      {"a link", [&] { ASSERT_EQ(symlink(victim.c_str(), "QUORVIN1.LCK"), 0); },
       "a symbolic link of user " + me, "a link is never followed", false},
      {"a dangling link", [&] { ASSERT_EQ(symlink("nowhere", "QUORVIN1.LCK"), 0); },
       "a symbolic link of user " + me, "a link is never followed", false},
      {"a FIFO", [] { ASSERT_EQ(mkfifo("QUORVIN1.LCK", 0600), 0); }, "a FIFO of user " + me, "not a plain file",
       false},
      {"a directory", [] { ASSERT_EQ(mkdir("QUORVIN1.LCK", 0700), 0); }, "a directory of user " + me,
       "not a plain file", false},
      {"a second name of a file", [&] { ASSERT_EQ(link(victim.c_str(), "QUORVIN1.LCK"), 0); },
       "a plain file of user " + me, "it has 2 names", false},
      {"another user's file",
       [] {
         WriteFile("QUORVIN1.LCK", "4242\nsocket=/tmp/elsewhere\n");
         ASSERT_EQ(chown("QUORVIN1.LCK", 65534, 65534), 0);
       },
       "a plain file of user " + UserName(65534), "not this node's own (it runs as " + me + ")", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_root && geteuid() != 0) continue;
    WriteFile(victim, "the sysop's own text\n");
    c.plant();
    const std::string planted = ReadFile("QUORVIN1.LCK");
    RunLock lock;
    long holder = 0;
    std::string why;
    EXPECT_EQ(lock.Take("QUORVIN1.LCK", &holder, &why), RunLockResult::kFailed);
    EXPECT_FALSE(lock.held());
    EXPECT_EQ(why.rfind(dir.path() + "/QUORVIN1.LCK: " + c.kind_and_owner + ": ", 0), 0u) << why;
    EXPECT_NE(why.find(c.reason), std::string::npos) << why;
    EXPECT_EQ(ReadFile(victim), "the sysop's own text\n");
    EXPECT_EQ(ReadFile("QUORVIN1.LCK"), planted);
    std::filesystem::remove("QUORVIN1.LCK");
  }
}

}  // namespace
