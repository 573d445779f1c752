#include "door/output_wait.h"

#include <gtest/gtest.h>

#include <string>

#include "door/fake_call.h"
#include "door/node_log.h"
#include "door/output.h"
#include "door/startup.h"
#include "door/status.h"

namespace {

// A remote call whose line takes nothing until the test gives it room.
struct StuckCall : FakeCall {
  StuckCall() {
    door.comm.output_wait = [this](bool first) { return OutputWait(door, first); };
    line.room = 0;
  }
  int64_t Since(int64_t start) { return clock.MonotonicMs() - start; }
};

TEST(OutputWait, RoomComingBackLetsTheTextGoOnWhole) {
  StuckCall f;
  f.clock.After(5000, [&] { f.line.room = SIZE_MAX; });
  EXPECT_FALSE(f.Ends([&] { DoorWrite(f.door, "hello"); }));
  EXPECT_EQ(f.line.sent, "hello");
  EXPECT_EQ(f.line.drops, 0);
}

TEST(OutputWait, LineTakingNothingEndsTheCallAsAHangUpAtTheStallLimit) {
  StuckCall f;
  const int64_t start = f.clock.MonotonicMs();
  EXPECT_TRUE(f.Ends([&] { DoorWrite(f.door, "hello"); }));
  EXPECT_EQ(f.Since(start), kOutputStallMs);  // one wait at a time, none beyond the limit
  EXPECT_EQ(EndText(f.door.end), "hang-up: the caller's line took no output for 60 seconds");
  // What waited is dropped, and the close does not wait for the line again.
  EXPECT_EQ(f.line.drops, 1);
  EXPECT_TRUE(f.door.out.output_dropped);
  f.door.status.PortOpen = true;
  DoorClose(f.door);
  EXPECT_EQ(f.line.flushed, 0);
  EXPECT_FALSE(OutputWait(f.door, true));
}

TEST(OutputWait, LineTakingATrickleEndsAtTheStallLimitToo) {
  StuckCall f;
  std::function<void()> trickle = [&] {
    f.line.room = 1;  // one byte a second
    f.clock.After(1000, trickle);
  };
  f.clock.After(1000, trickle);
  const int64_t start = f.clock.MonotonicMs();
  EXPECT_TRUE(f.Ends([&] { DoorWrite(f.door, std::string(200, 'x')); }));
  EXPECT_EQ(f.door.end.kind, EndKind::kHangUp);
  EXPECT_EQ(f.Since(start), kOutputStallMs);
  EXPECT_LE(f.line.sent.size(), 60u);
}

TEST(OutputWait, TimeLimitEndsTheCallWhileOutputWaits) {
  StuckCall f;
  f.door.call.TimeLeft = 1;
  f.clock.Set(12, 0, 30);  // half a minute left
  const int64_t start = f.clock.MonotonicMs();
  EXPECT_TRUE(f.Ends([&] { DoorWrite(f.door, "hello"); }));
  EXPECT_EQ(f.door.end.kind, EndKind::kTimeUp);
  EXPECT_GE(f.Since(start), 30000);
  EXPECT_LT(f.Since(start), 31000);
  // Its lines are shown locally; on the stuck line they are dropped, not
  // waited for.
  f.door.screen.SetWindow(1, 25);
  bool shown = false;
  for (int r = 1; r <= 25; ++r) shown = shown || f.screen.RowText(r).find("GOD STRIKES") != std::string::npos;
  EXPECT_TRUE(shown);
  EXPECT_EQ(f.line.sent, "");
  EXPECT_EQ(f.line.drops, 1);
}

TEST(OutputWait, InactivityOfTheLastKeyWaitKeepsCounting) {
  StuckCall f;
  UpdateStatusLine(f.door);
  f.door.status.key_wait_base = static_cast<int16_t>(f.door.status.ShownMinutes + 3);
  f.clock.Set(12, 0, 59);  // the next minute is the fourth since that key wait began
  const int64_t start = f.clock.MonotonicMs();
  EXPECT_TRUE(f.Ends([&] { DoorWrite(f.door, "hello"); }));
  EXPECT_EQ(f.door.end.kind, EndKind::kInactivity);
  EXPECT_LT(f.Since(start), 2000);
}

TEST(OutputWait, HangUpAndSignalEndTheWaitAtOnce) {
  struct Case {
    const char* what;
    std::function<void(StuckCall&)> cause;
    EndKind kind;
  };
  const Case cases[] = {
      {"hang-up", [](StuckCall& f) { f.line.carrier = false; }, EndKind::kHangUp},
      {"signal", [](StuckCall&) { SetEndSignalPendingForTest(true); }, EndKind::kSignal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StuckCall f;
    f.clock.After(3000, [&] { c.cause(f); });
    const int64_t start = f.clock.MonotonicMs();
    EXPECT_TRUE(f.Ends([&] { DoorWrite(f.door, "hello"); }));
    EXPECT_EQ(f.door.end.kind, c.kind);
    EXPECT_LT(f.Since(start), 4000);
  }
}

TEST(OutputWait, SysopsHotKeysRunWhileOutputWaits) {
  StuckCall f;
  f.clock.After(2000, [&] { f.keyboard.TypeExtended(20); });  // ALT-T
  const int64_t start = f.clock.MonotonicMs();
  EXPECT_TRUE(f.Ends([&] { DoorWrite(f.door, "hello"); }));
  EXPECT_EQ(EndText(f.door.end), "sysop (ALT-T)");
  EXPECT_LT(f.Since(start), 3000);
}

TEST(OutputWait, ChatFromAnOutputWaitIsHeldLocallyAndTheTextGoesOnAfter) {
  StuckCall f;
  f.keyboard.TypeExtended(46);  // ALT-C
  // In the chat the sysop types, ends it with Esc and answers the pause;
  // the line gets room again only after the chat.
  f.keyboard.on_poll = [&] {
    if (f.door.in.ChatOpen && f.keyboard.pending() == 0) {
      f.keyboard.Type("ok\x1b");
      f.keyboard.on_poll = [&] {
        if (!f.door.in.ChatOpen && f.keyboard.pending() == 0) {
          f.keyboard.Type(" ");
          f.line.room = SIZE_MAX;
          f.keyboard.on_poll = nullptr;
        }
      };
    }
  };
  EXPECT_FALSE(f.Ends([&] { DoorWrite(f.door, "hello"); }));
  EXPECT_TRUE(f.door.in.ChatHeld);
  // The chat's own output found no room and was dropped (what came after
  // the room went out); the text waited and went whole.
  EXPECT_EQ(f.line.sent.find("Higher Being"), std::string::npos);
  EXPECT_EQ(f.line.sent.substr(f.line.sent.size() - 5), "hello");
  EXPECT_EQ(f.line.drops, 0);
}

TEST(OutputWait, OrdinarySysopKeysAreKeptForTheNextKeyWait) {
  StuckCall f;
  f.clock.After(1000, [&] {
    f.keyboard.Type("y");
    f.line.room = SIZE_MAX;
  });
  DoorWrite(f.door, "hello");
  EXPECT_EQ(GetKey(f.door), 'y');
}

}  // namespace
