/*
 * Checks the warning in two ways: one test hands filled-in DirectoryWriters records to
 * WritersWarning, so the users and groups need not exist on the machine, and the other changes the
 * mode of a real directory and calls DirectoryWritersWarning. The table compares whole strings, so
 * a change to the warning's wording has to be made here too.
 */
#include "platform/dir_writers_posix.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/test_support.h"

namespace {

// A directory of the nodes' user "varn" (uid 500) unless a case says
// otherwise.
DirectoryWriters Dir(mode_t mode) {
  DirectoryWriters w;
  w.dir = "/srv/varn/";
  w.owner = 500;
  w.owner_name = "varn";
  w.group_name = "bbs";
  w.mode = mode;
  w.node = 500;
  w.node_name = "varn";
  return w;
}

// Holds the parts of the sentence that vary; mend is not looked at when who is nullptr.
struct WarningCase {
  const char* name;
  DirectoryWriters dir;
  const char* who;   // nullptr: no warning
  const char* mend;
};

// Who is named, and a mend that leaves the nodes' user able to write and
// nobody else.
TEST(WritersWarning, NamesWhoElseMayWriteAndTheMend) {
  // A group with one other member: the group's write bit counts only when group_others is not
  // empty.
  auto group = [](mode_t mode, uid_t owner, bool node_in, bool primary) {
    DirectoryWriters w = Dir(mode);
    w.owner = owner;
    w.owner_name = owner == 0 ? "root" : owner == 500 ? "varn" : "alice";
    w.group_others = {"mallory"};
    w.node_in_group = node_in;
    w.others_primary = primary;
    return w;
  };
  // The group may write, but group_others stays empty, so there is nobody to warn of.
  DirectoryWriters right_group = Dir(02775);
  right_group.owner = 0;
  right_group.node_in_group = true;
  // The nodes' user is neither owner nor in the group here, so chmod o-w alone would shut it out;
  // hence the chown in the expected mend.
  DirectoryWriters root_world = Dir(0777);
  root_world.owner = 0;
  const WarningCase cases[] = {
      {"own 0755", Dir(0755), nullptr, nullptr},
      {"the right group", right_group, nullptr, nullptr},
      {"world 0777", Dir(0777), "every user (mode 0777)", "chmod o-w /srv/varn/"},
      {"sticky 1777", Dir(01777), "every user (mode 1777)", "chmod o-w /srv/varn/"},
      {"root's, open to all", root_world, "every user (mode 0777)", "chown varn /srv/varn/ && chmod o-w /srv/varn/"},
      {"own, group of others", group(02775, 500, true, false), "group bbs (mallory)", "chmod g-w /srv/varn/"},
      {"root's, nodes through the group", group(02775, 0, true, false), "group bbs (mallory)",
       "gpasswd -d mallory bbs"},
      {"root's, a primary member", group(02775, 0, true, true), "group bbs (mallory)",
       "chown varn /srv/varn/ && chmod g-w /srv/varn/"},
      {"another owner", group(0755, 1001, false, false), "its owner alice", "chown varn /srv/varn/"},
  };
  for (const WarningCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string got = WritersWarning(c.dir);
    if (c.who == nullptr) {
      EXPECT_EQ(got, "");
      continue;
    }
    EXPECT_EQ(got, std::string("warning: /srv/varn/ may be written by ") + c.who +
                       " besides the nodes' user varn and root, who could plant links and files there that "
                       "the nodes would use; mend it with: " + c.mend);
  }
}

// The real directory's bits are read: a world-writable one warns, the
// same directory closed again does not.
TEST(DirectoryWritersWarning, ReadsTheDirectory) {
  ScopedTempDir dir;
  ASSERT_EQ(mkdir("open", 0700), 0);
  // The umask can clear bits of mkdir's mode but not of chmod's, so the write bit for others is
  // surely set.
  ASSERT_EQ(chmod("open", 0777), 0);
  const std::string warning = DirectoryWritersWarning("open");
  // Only the start is compared, since the rest names the account that runs the test.
  EXPECT_EQ(warning.find("warning: " + dir.path() + "/open/ may be written by every user (mode 0777)"), 0u)
      << warning;
  ASSERT_EQ(chmod("open", 0755), 0);
  EXPECT_EQ(DirectoryWritersWarning(dir.path() + "/open"), "");
  EXPECT_EQ(DirectoryWritersWarning(""), "");
}

}  // namespace
