// Another node holding a PLAYER.DAT record, played by a real process with
// real time: these tests take a few seconds each.
#include <gtest/gtest.h>

#include <string>

#include "door/door.h"
#include "module/player_files.h"
#include "platform/files.h"
#include "platform/program_end.h"
#include "platform/test_support.h"
#include "tools/hostfix/host_fixture.h"

namespace {

struct RealDoor {
  RealDoor() { door.call.LocalMode = true; }
  ScreenMemory screen;
  SteadyTestClock clock;
  FakeKeyboard keyboard;
  Door door{screen, clock, keyboard};

  std::string ScreenText() const {
    std::string all;
    for (int row = 1; row <= 25; ++row) all += screen.RowText(row) + "\n";
    return all;
  }
};

void WriteHost() {
  hostfix::HostLayout layout;
  hostfix::Player p;
  p.index = 7;
  p.gold = 4242;
  layout.players = {p};
  layout.records = 151;
  ASSERT_EQ(hostfix::WriteHostDir(".", layout), "");
}

// Starts a child that holds record 7 the given way for `hold_ms`, and
// answers once it holds it.
int HoldRecord(FileAccess access, FileSharing sharing, int hold_ms) {
  ProcessSignal held;
  int pid = StartChild([&] {
    FileHandle h;
    if (FileOpen("PLAYER.DAT", access, sharing, &h, LockRange{7 * 236, 236}) != kDosOk) return 1;
    held.Notify();
    SteadyTestClock clock;
    clock.SleepMs(hold_ms);
    FileClose(h);
    return 0;
  });
  held.ParentOnly();
  EXPECT_TRUE(held.Wait());
  return pid;
}

TEST(PlayerFileHeld, ThreeSecondsIsWaitedOut) {
  ScopedTempDir dir;
  WriteHost();
  int pid = HoldRecord(FileAccess::kWrite, FileSharing::kDenyAll, 3000);
  RealDoor d;
  PlayerRecord r;
  ASSERT_TRUE(LoadPlayer(d.door, 7, r));
  double took = d.clock.Seconds();
  EXPECT_EQ(r.Gold(), 4242);
  // Read by the first try after the record is free: at most about 500 ms late.
  EXPECT_GE(took, 2.9);
  EXPECT_LE(took, 3.0 + 0.5 + 0.7);
  EXPECT_EQ(WaitChild(pid), 0);
}

TEST(PlayerFileHeld, WriterWaitsForAReader) {
  ScopedTempDir dir;
  WriteHost();
  int pid = HoldRecord(FileAccess::kRead, FileSharing::kDenyNone, 3000);
  RealDoor d;
  PlayerRecord r;
  r.SetGold(77);
  // The writer cannot get the record while another node reads it.
  ASSERT_TRUE(SavePlayer(d.door, 7, r));
  double took = d.clock.Seconds();
  EXPECT_GE(took, 2.9);
  EXPECT_LE(took, 3.0 + 0.5 + 0.7);
  EXPECT_EQ(WaitChild(pid), 0);
  PlayerRecord back;
  ASSERT_TRUE(LoadPlayer(d.door, 7, back));
  EXPECT_EQ(back.Gold(), 77);
}

TEST(PlayerFileHeld, TwelveSecondsGivesTheErrorLinesAfterTen) {
  ScopedTempDir dir;
  WriteHost();
  int pid = HoldRecord(FileAccess::kWrite, FileSharing::kDenyAll, 12000);
  RealDoor d;
  PlayerRecord r;
  EXPECT_THROW(LoadPlayer(d.door, 7, r), ProgramEnd);
  double took = d.clock.Seconds();
  EXPECT_GE(took, 9.9);
  EXPECT_LT(took, 11.5);
  EXPECT_NE(d.ScreenText().find("** ERROR!  Can't open player.dat file, man. **"),
            std::string::npos);
  EXPECT_EQ(WaitChild(pid), 0);
}

}  // namespace
