#include "platform/node_log_posix.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>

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

TEST(LocalDateTime, IsDateAndTimeOfDay) {
  EXPECT_TRUE(std::regex_match(LocalDateTime(),
                               std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")));
}

}  // namespace
