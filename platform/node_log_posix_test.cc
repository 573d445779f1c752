#include "platform/node_log_posix.h"

#include <gtest/gtest.h>
#include <cerrno>
#include "platform/files.h"

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/test_support.h"

namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

TEST(AppendLogLine, AppendsWholeLinesToTheFileFoundWhateverItsCase) {
  ScopedTempDir dir;
  const std::string existing = dir.path() + "/quorvin.log";
  { std::ofstream(existing) << "old line\n"; }
  AppendLogLine(dir.path() + "/QUORVIN.LOG", "first");
  AppendLogLine(dir.path() + "/QUORVIN.LOG", "second");
  EXPECT_EQ(ReadAll(existing), "old line\nfirst\nsecond\n");
  struct stat st {};
  EXPECT_NE(stat((dir.path() + "/QUORVIN.LOG").c_str(), &st), 0) << "no second file";
}

// A new log is readable by the nodes' user and group only, whatever the
// umask lets through; an existing log keeps the mode the sysop gave it.
TEST(AppendLogLine, ANewLogIsNoOtherUsersAndAnOldOneKeepsItsMode) {
  ScopedTempDir dir;
  const mode_t umask_before = umask(0);
  AppendLogLine(dir.path() + "/QUORVIN.LOG", "first");
  { std::ofstream("old.log") << "old\n"; }
  ASSERT_EQ(chmod("old.log", 0644), 0);
  AppendLogLine(dir.path() + "/old.log", "second");
  umask(umask_before);
  struct stat st {};
  ASSERT_EQ(stat("QUORVIN.LOG", &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  ASSERT_EQ(stat("old.log", &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_EQ(ReadAll("old.log"), "old\nsecond\n");
}

TEST(AppendLogLine, AFileThatCannotBeWrittenIsLeftAlone) {
  ScopedTempDir dir;
  // A missing directory, and a directory where the file should be.
  AppendLogLine(dir.path() + "/nowhere/QUORVIN.LOG", "lost");
  mkdir((dir.path() + "/QUORVIN.LOG").c_str(), 0755);
  AppendLogLine(dir.path() + "/QUORVIN.LOG", "lost");
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"QUORVIN.LOG"});
  struct stat st {};
  ASSERT_EQ(stat((dir.path() + "/QUORVIN.LOG").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

// The log may be the sysop's link (his own, or root's), and is written
// through it; another user's link is refused, named with its owner, and the
// file behind it gets nothing.
TEST(AppendLogLine, FollowsOnlyTheLinksTheLinkRuleAllows) {
  ScopedTempDir dir;
  { std::ofstream("kept.log") << "old\n"; }
  ASSERT_EQ(symlink("kept.log", "QUORVIN.LOG"), 0);
  std::string refused;
  EXPECT_EQ(AppendLogLine(dir.path() + "/QUORVIN.LOG", "through", &refused), 0);
  EXPECT_EQ(ReadAll("kept.log"), "old\nthrough\n");
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the link another owner";
  ASSERT_EQ(lchown("QUORVIN.LOG", 1, 1), 0);
  EXPECT_EQ(AppendLogLine(dir.path() + "/QUORVIN.LOG", "planted", &refused), EPERM);
  EXPECT_EQ(refused.find(dir.path() + "/QUORVIN.LOG: refused, a symbolic link of "), 0u) << refused;
  EXPECT_EQ(ReadAll("kept.log"), "old\nthrough\n");
}

TEST(LocalDateTime, IsDateAndTimeOfDay) {
  EXPECT_TRUE(std::regex_match(LocalDateTime(),
                               std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")));
}

struct HookGuard {
  ~HookGuard() { SetFileFaultHook(nullptr); }
};

// A short write goes on with the rest of the line; one that is followed by
// a failure is cut back out, so the next line is never glued onto half of
// this one. The failure is answered.
TEST(AppendLogLine, AShortWriteIsContinuedOrCutBack) {
  for (int then : {0, ENOSPC}) {
    SCOPED_TRACE(then);
    ScopedTempDir dir;
    HookGuard guard;
    const std::string log = dir.path() + "/QUORVIN.LOG";
    { std::ofstream(log) << "old line\n"; }
    int writes = 0;
    SetFileFaultHook([&](FileOp op, std::string_view) {
      if (op != FileOp::kWrite) return 0;
      ++writes;
      return writes == 1 ? kFaultShortWrite : writes == 2 ? then : 0;
    });
    EXPECT_EQ(AppendLogLine(log, "a line of the log"), then);
    SetFileFaultHook(nullptr);
    EXPECT_EQ(AppendLogLine(log, "next"), 0);
    EXPECT_EQ(ReadAll(log), then == 0 ? "old line\na line of the log\nnext\n" : "old line\nnext\n");
  }
}
}  // namespace
