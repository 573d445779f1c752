/*
 * Checks the list functions that need no files: recognising the program line, splitting text into
 * lines, dropping module entries and joining the lines again. The tables pin the edge cases, such
 * as bare LF, a last line without an ending, blank lines and two program lines in a row.
 */
#include <gtest/gtest.h>

#include "setup/install.h"

namespace {

using Lines = std::vector<std::string>;

TEST(AddonList, ModuleEntryTestIsCaseSensitiveAndAnywhere) {
  EXPECT_TRUE(IsModuleEntry("/opt/varn/QUORVIN/QUORVIN.EXE *"));
  EXPECT_TRUE(IsModuleEntry("xQUORVIN.EXEx"));
  EXPECT_FALSE(IsModuleEntry("/opt/varn/quorvin/quorvin.exe *"));
  EXPECT_FALSE(IsModuleEntry("QUORVIN.EX"));
}

TEST(AddonList, SplitListLines) {
  // Longer than the 255 characters Varn reads of a line: splitting must not cut it.
  const std::string long_line(300, 'x');
  struct {
    std::string content;
    Lines lines;
  } cases[] = {
      {"", {}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\nb", {"a", "b"}},
      {"a\r\n\r\nb\r\n", {"a", "", "b"}},
      {"a\r\nb\r", {"a", "b"}},
      {long_line + "\r\nz\r\n", {long_line, "z"}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitListLines(c.content), c.lines) << c.content;
}

TEST(AddonList, RemoveModuleEntries) {
  struct {
    const char* name;
    Lines in;
    Lines out;
  } cases[] = {
      {"entry in the middle", {"a", "b", "/q/QUORVIN.EXE *", "`0Q`2uorvin", "c"}, {"a", "b", "c"}},
      {"every entry", {"/q/QUORVIN.EXE *", "n", "a", "/r/QUORVIN.EXE *", "n"}, {"a"}},
      {"lone program line at the end", {"a", "b", "/q/QUORVIN.EXE *"}, {"a", "b"}},
      {"the following line goes whatever it is", {"/q/QUORVIN.EXE *", "/r/QUORVIN.EXE *", "c"}, {"c"}},
      {"lower case stays", {"/q/quorvin.exe *", "n"}, {"/q/quorvin.exe *", "n"}},
      {"nothing to remove", {"a", "b"}, {"a", "b"}},
  };
  // In the case of two program lines in a row the second counts as the first one's name line, so
  // both go and only "c" stays.
  for (const auto& c : cases) EXPECT_EQ(RemoveModuleEntries(c.in), c.out) << c.name;
}

TEST(AddonList, JoinEndsEveryLineWithCrLf) {
  EXPECT_EQ(JoinListLines({"a", "", "b"}), "a\r\n\r\nb\r\n");
  EXPECT_EQ(JoinListLines({}), "");
}

}  // namespace
