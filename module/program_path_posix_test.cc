/*
 * Expected paths are built from the live working directory and the /proc/self/exe link, so the
 * checks on ProgramPath hold no build location.
 */
#include "module/program_path_posix.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace {

TEST(ProgramPath, MadeAbsoluteWithoutResolvingLinks) {
  std::string cwd = std::filesystem::current_path().string();
  EXPECT_EQ(ProgramPath("/opt/varn/quorvin/quorvin"), "/opt/varn/quorvin/quorvin");
  EXPECT_EQ(ProgramPath("module/quorvin"), cwd + "/module/quorvin");
  EXPECT_EQ(ProgramPath("./quorvin"), cwd + "/quorvin");
  // Just a leading "./" is stripped; "../" starts with two dots, does not match, and stays in the
  // result.
  EXPECT_EQ(ProgramPath("../varn/quorvin"), cwd + "/../varn/quorvin");
}

TEST(ProgramPath, FoundThroughThePathIsTheRunningFile) {
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  // With no slash the name itself is not used, so it need not match the test binary's.
  EXPECT_EQ(ProgramPath("module_tests"), self);
}

TEST(ProgramPath, SystemProgramDirectories) {
  // "/usr/bin/../bin/" matches only once realpath has reduced it to "/usr/bin"; a directory absent
  // on the machine, or "", fails realpath and is compared as written.
  struct {
    std::string dir;
    bool system;
  } cases[] = {
      {"/usr/bin/", true},       {"/bin/", true},          {"/usr/local/bin/", true},
      {"/usr/games/", true},     {"/usr/bin/../bin/", true}, {"/opt/varn/quorvin/", false},
      {"/usr/share/quorvin/", false}, {"/tmp/", false},   {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsSystemProgramDirectory(c.dir), c.system) << c.dir;
  EXPECT_TRUE(FoundThroughPath("quorvin"));
  EXPECT_FALSE(FoundThroughPath("./quorvin"));
  EXPECT_FALSE(FoundThroughPath("/opt/varn/quorvin/QUORVIN.EXE"));
}

}  // namespace
