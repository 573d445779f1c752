#include "door/file_services.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "door/door.h"
#include "platform/files.h"
#include "platform/test_support.h"
#include "door/test_door.h"

namespace {

using Fixture = TestDoor;

void Put(const std::string& name, const std::string& bytes) {
  ASSERT_EQ(WriteWholeFile(name, bytes), kDosOk);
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

}  // namespace
