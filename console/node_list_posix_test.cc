// The node list reads what a run's lock holds (platform/node_lock.h): the
// notes a run leaves are the ones `quorvin --nodes` and the next run see.
#include "console/node_list_posix.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>

#include "platform/node_lock.h"
#include "platform/test_support.h"

namespace {

// A run killed with its lock held leaves the file: the next run that takes
// it over is told which run that was, since when, and its last event.
TEST(RunLock, TheRunThatLeftTheFileIsToldToTheNext) {
  ScopedTempDir dir;
  ProcessSignal noted;
  const int child = StartChild([&] {
    RunLock lock;
    long holder = 0;
    std::string why;
    if (lock.Take("QUORVIN1.LCK", &holder, &why) != RunLockResult::kTaken) return 1;
    lock.Note("player", "7 A rather long name of a player");
    lock.Note("event", "2027-01-02 10:00:00 node 1 player 7 gift: gold");
    // A shorter text later: filled out with a line of spaces, no note.
    lock.Note("player", "7 B");
    noted.Notify();
    for (;;) pause();
  });
  noted.ParentOnly();
  ASSERT_TRUE(noted.Wait());
  const std::string left = ReadFile("QUORVIN1.LCK");
  const std::string notes = "\nplayer=7 B\nevent=2027-01-02 10:00:00 node 1 player 7 gift: gold\n";
  const size_t at = left.find(notes);
  ASSERT_NE(at, std::string::npos) << left;
  const std::string filler = left.substr(at + notes.size());
  EXPECT_EQ(filler, std::string(filler.size() - 1, ' ') + "\n") << left;
  NodeLockInfo info;
  std::string read_why;
  ASSERT_TRUE(ReadNodeLock(dir.path(), "QUORVIN1.LCK", 1, &info, &read_why)) << read_why;
  EXPECT_EQ(info.Note("player"), "7 B");
  EXPECT_EQ(info.notes.size(), 4u) << "host, since, player, event";
  kill(child, SIGKILL);
  WaitChild(child);
  RunLock lock;
  long holder = 0;
  std::string why;
  ASSERT_EQ(lock.Take("QUORVIN1.LCK", &holder, &why), RunLockResult::kTaken) << why;
  EXPECT_EQ(lock.left().pid, child);
  EXPECT_EQ(lock.left().since.size(), 19u) << lock.left().since;
  EXPECT_EQ(lock.left().event, "2027-01-02 10:00:00 node 1 player 7 gift: gold");
  EXPECT_EQ(ReadFile("QUORVIN1.LCK").find("event="), std::string::npos) << "the notes are this run's now";
  lock.Release();
  // One that let go removed its file: the next finds no run to tell of.
  ASSERT_EQ(lock.Take("QUORVIN1.LCK", &holder, &why), RunLockResult::kTaken) << why;
  EXPECT_EQ(lock.left().pid, 0);
}

}  // namespace
