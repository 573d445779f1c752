/*
 * Runs the status line and the watchdogs against a FakeCall, whose clock, keyboard, caller's line
 * and screen each test sets up by hand. Code that may end the program runs inside Ends, which
 * answers whether it did, and exit_runs then shows that the exit procedure ran once. The watchdogs
 * are reached through WaitKey, so these tests also pin down that a wait for a key calls them. The
 * last test leaves the fakes and signals a real child process over a socket pair.
 */
#include "door/status.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "comm/fossil_stdio_posix.h"
#include "comm/port_ops.h"
#include "door/fake_call.h"
#include "door/input.h"
#include "door/output.h"
#include "door/startup.h"
#include "platform/clock_posix.h"
#include "platform/test_support.h"

namespace {

constexpr auto npos = std::string::npos;

// Background in the high four bits, foreground in the low four: Attr(14, 1) is 0x1E.
uint8_t Attr(uint8_t fg, uint8_t bg) { return static_cast<uint8_t>(bg << 4 | fg); }

// ---- Status line ----

TEST(UpdateStatusLine, DrawsNamesDoorAndNodeAndTimeOnRow25) {
  FakeCall f;
  f.door.call.TimeLeft = 30;
  f.screen.Write("abc");
  UpdateStatusLine(f.door);
  EXPECT_EQ(f.screen.RowText(25, 1, 10), "JOE SMITH ");
  EXPECT_EQ(f.screen.At(1, 25).attr, Attr(14, 1));
  EXPECT_EQ(f.screen.At(9, 25).attr, Attr(14, 1));
  // The title is 17 characters long, so it starts at column 40 - 17 / 2 = 32 and ends at 48.
  // Reading 19 columns from 31 also takes in the blank on either side.
  EXPECT_EQ(f.screen.RowText(25, 31, 19), " Quorvin - Node 12 ");
  EXPECT_EQ(f.screen.At(32, 25).attr, Attr(10, 1));
  EXPECT_EQ(f.screen.At(48, 25).attr, Attr(10, 1));
  // 30 - 1 - 0 gives 29 minutes and 60 - 0 gives 60 seconds: a minute that has just begun shows as
  // 60, not as 00 of the next.
  EXPECT_EQ(f.screen.RowText(25, 69, 12), " 29:60      ");
  EXPECT_EQ(f.screen.At(70, 25).attr, Attr(15, 1));
  EXPECT_EQ(f.door.status.ShownMinutes, 29);
  // The local screen is left as it was: window, cursor, colours.
  EXPECT_EQ(f.screen.window_bottom(), 24);
  EXPECT_EQ(f.screen.WhereX(), 4);
  EXPECT_EQ(f.screen.WhereY(), 1);
  EXPECT_TRUE(f.screen.cursor_visible());
  EXPECT_EQ(f.door.out.last_local_colour, 7);
  EXPECT_TRUE(f.line.sent.empty());  // the caller never sees it
  // With the flag cleared, later calls redraw the time figure and leave the names alone.
  EXPECT_FALSE(f.door.status.status_redraw);
}

TEST(UpdateStatusLine, TimeFigureAndTheEndOfTheCallersTime) {
  struct Case {
    int start_h, start_m, start_s;
    int now_h, now_m, now_s;
    int16_t time_left;
    std::string shown;
    // True when MinutesLeft is below 1. The shown minutes are one less than that, so the call ends
    // as they turn negative: 12:29:59 still shows 0:1, 12:30:00 ends it.
    bool ends;
  } cases[] = {
      {12, 0, 0, 12, 0, 0, 30, "29:60   ", false},
      {12, 0, 0, 12, 0, 1, 30, "29:59   ", false},
      {12, 0, 0, 12, 29, 59, 30, "0:1   ", false},
      {12, 0, 0, 12, 30, 0, 30, "-1:60   ", true},
      {23, 59, 30, 0, 0, 30, 30, "28:60   ", false},  // across midnight
      {23, 59, 30, 0, 29, 29, 30, "0:1   ", false},
      {12, 0, 0, 12, 0, 0, 0, "-1:60   ", true},
      {12, 0, 0, 12, 0, 0, -5, "-6:60   ", true},
      {10, 0, 0, 12, 5, 7, 200, "74:53   ", false},  // hours count too
  };
  for (const Case& c : cases) {
    FakeCall f;
    f.door.call.TimeLeft = c.time_left;
    f.clock.Set(c.start_h, c.start_m, c.start_s);
    // CallStart is read from the clock, so this must stand between the two settings of the time.
    f.door.status.CallStart = f.clock.Now();
    f.clock.Set(c.now_h, c.now_m, c.now_s);
    const bool ended = f.Ends([&] { UpdateStatusLine(f.door); });
    EXPECT_EQ(ended, c.ends) << c.shown;
    const std::string god = "(*** GOD STRIKES YOU UNCONSCIOUS ***)\r\n\r\n";
    if (c.ends) {
      EXPECT_EQ(f.line.sent, god);
      EXPECT_EQ(f.exit_runs, 1);
    } else {
      EXPECT_TRUE(f.line.sent.empty());
      EXPECT_EQ(f.screen.RowText(25, 70, static_cast<int>(c.shown.size())), c.shown);
    }
  }
}

// 32767 is the largest TimeLeft an int16_t holds. Its figure with three blanks is 11 characters
// and fills columns 70 to 80, so the last blank lands in the corner cell, where an ordinary write
// would scroll the screen. Row 24 staying blank shows that row 25 did not move up.
TEST(UpdateStatusLine, LongTimeFigureNeverScrollsTheStatusLineAway) {
  FakeCall f;
  f.door.call.TimeLeft = 32767;
  UpdateStatusLine(f.door);
  EXPECT_EQ(f.screen.RowText(25, 1, 4), "JOE ");
  EXPECT_EQ(f.screen.RowText(25, 70, 11), "32766:60   ");
  EXPECT_EQ(f.screen.RowText(24), std::string(80, ' '));
}

// Hour 0 is below 23 and counts as 24, so the difference is 86430 - 86370 = 60 seconds.
TEST(ElapsedSinceStart, CountsAcrossMidnight) {
  FakeCall f;
  f.clock.Set(23, 59, 30);
  f.door.status.CallStart = f.clock.Now();
  f.clock.Set(0, 0, 30);
  Elapsed e = ElapsedSinceStart(f.door);
  EXPECT_EQ(e.hours, 0);
  EXPECT_EQ(e.minutes, 1);
  EXPECT_EQ(e.seconds, 0);
  f.door.call.TimeLeft = 10;
  EXPECT_EQ(MinutesLeft(f.door), 9);
}

// ---- Watchdogs ----

TEST(CheckInactivity, EndsAWaitAfterThreeToFourMinutesWithTheAckLines) {
  const std::string ack =
      "\r\n\r\n"
      "  Ack!  Apperently you didn't find this door very exciting, because\r\n"
      "  you have obviously fallen asleep.  Please come back sometime when\r\n"
      "  you feel like actually playing.\r\n"
      "\r\n";
  struct Case {
    // The shown minutes must fall by 4, and they step at whole minutes of the call. A wait begun
    // at second 0 therefore lasts about 240 seconds, one begun at second 59 about 181, which gives
    // the bounds checked below.
    int start_second;  // of the wait, within the call's first minute
    uint8_t mode;
    std::string expected;
  } cases[] = {
      {0, 2, ack},
      {59, 2, ack},
      {30, 5, "\r\n!|1K|*|a050W\r\n" + ack},
  };
  for (const Case& c : cases) {
    FakeCall f;
    f.door.call.GraphicsMode = c.mode;
    f.clock.Set(12, 0, c.start_second);
    const int64_t start = f.clock.ms_of_day();
    EXPECT_TRUE(f.Ends([&] { WaitKey(f.door); }));
    const int64_t waited = f.clock.ms_of_day() - start;
    EXPECT_GE(waited, 180 * 1000) << c.start_second;
    EXPECT_LE(waited, 241 * 1000) << c.start_second;
    EXPECT_EQ(f.line.sent, c.expected);
    EXPECT_EQ(f.exit_runs, 1);
  }
}

TEST(CheckInactivity, WithStatusOffAWaitNeverEndsForInactivity) {
  FakeCall f;
  f.door.call.StatusLine = false;
  const int64_t key_at = f.clock.ms_of_day() + 10 * 60 * 1000;
  // Ten minutes is far beyond the four at which a wait ends with the status line on. The pending
  // test keeps a second key from being queued.
  f.keyboard.on_poll = [&] {
    if (f.clock.ms_of_day() >= key_at && f.keyboard.pending() == 0) f.keyboard.Type("k");
  };
  EXPECT_EQ(WaitKey(f.door), 'k');
  // Every idle pass blocked in the clock's wait (no spinning), status off too.
  EXPECT_GE(f.clock.ms_of_day(), key_at);
  EXPECT_TRUE(f.line.sent.empty());
}

TEST(CheckInactivity, HotKeyAfterAChatRestartsThePeriod) {
  // A hot key at 3.5 minutes; the scene's key comes at 5 minutes. Once a
  // chat was held the hot key restarts the inactivity period.
  for (bool chat_held : {true, false}) {
    FakeCall f;
    f.door.in.ChatHeld = chat_held;
    f.door.in.HotKeyTable['F' - 'A'].handler = [](Door&) {};
    const int64_t start = f.clock.ms_of_day();
    // Makes each key come once. Without a restart the wait is over by about 240 seconds, before
    // the key at 300; restarted at 210, it has just 90 seconds to last.
    int step = 0;
    f.keyboard.on_poll = [&] {
      const int64_t t = f.clock.ms_of_day() - start;
      if (step == 0 && t >= 210 * 1000) {
        f.keyboard.TypeExtended(33);  // ALT-F
        step = 1;
      } else if (step == 1 && t >= 300 * 1000) {
        f.keyboard.Type("k");
        step = 2;
      }
    };
    if (chat_held) {
      EXPECT_EQ(WaitKey(f.door), 'k');
      EXPECT_TRUE(f.line.sent.empty());
    } else {
      EXPECT_TRUE(f.Ends([&] { WaitKey(f.door); }));
      EXPECT_NE(f.line.sent.find("Ack!"), npos);
    }
  }
}

// In a local call the sysop's terminal is the caller: its hang-up ends the
// call like a lost carrier; in a remote call the caller's line decides.
TEST(CheckCarrier, TheLocalTerminalHangingUpEndsALocalCallOnly) {
  for (bool local : {true, false}) {
    FakeCall f;
    f.door.call.LocalMode = local;
    f.keyboard.hung_up = true;
    if (local) {
      EXPECT_TRUE(f.Ends([&] { WaitKey(f.door); }));
      EXPECT_EQ(f.exit_runs, 1);
      // The row depends on where the cursor stood, so the whole door window is searched for a row
      // that begins with the message.
      bool found = false;
      for (int r = 1; r <= 24; ++r)
        found |= f.screen.RowText(r).rfind("Carrier Dropped, returning to BBS.", 0) == 0;
      EXPECT_TRUE(found);
    } else {
      // A remote call ignores the hung-up keyboard, so this key from the line must still get
      // through.
      f.line.Type("k");
      EXPECT_EQ(WaitKey(f.door), 'k');
    }
  }
}

TEST(CheckCarrier, CarrierLossWritesItsLineLocallyAndEnds) {
  FakeCall f;
  f.line.carrier = false;
  f.line.Type("a");
  EXPECT_TRUE(f.Ends([&] { WaitKey(f.door); }));
  EXPECT_EQ(f.exit_runs, 1);
  EXPECT_TRUE(f.line.sent.empty());
  bool found = false;
  for (int r = 1; r <= 24; ++r)
    found |= f.screen.RowText(r).rfind("Carrier Dropped, returning to BBS.", 0) == 0;
  EXPECT_TRUE(found);
  EXPECT_EQ(f.line.input.size(), 1u);  // checked before any byte is taken
}

TEST(CheckCarrier, EndSignalEndsLikeACarrierLossAlsoInALocalCall) {
  for (bool local : {false, true}) {
    FakeCall f;
    f.door.call.LocalMode = local;
    SetEndSignalPendingForTest(true);
    EXPECT_TRUE(f.Ends([&] { WaitKey(f.door); }));
    EXPECT_EQ(f.exit_runs, 1);
    EXPECT_TRUE(f.line.sent.empty());
    // The message follows a line break, which takes the cursor from row 1 to row 2.
    EXPECT_EQ(f.screen.RowText(2).substr(0, 34), "Carrier Dropped, returning to BBS.");
  }
}

// A real process waiting for a key on a FOSSIL line (a socket pair) gets
// SIGHUP, SIGTERM or SIGINT: it ends like a lost carrier, the exit procedure
// runs once (its goodbye reaches the caller) and the process exits with 0.
TEST(CheckCarrier, EndSignalToARealProcessWaitingForAKey) {
  for (int sig : {SIGHUP, SIGTERM, SIGINT}) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    ProcessSignal ready;
    const int pid = StartChild([&] {
      close(sv[0]);
      alarm(20);  // a signal that is not noticed fails the test, not hangs it
      // Must come before ready.Notify: the parent sends the signal after that, and without
      // handlers it would kill the child before the exit procedure could run.
      InstallEndSignalHandlers();
      ScreenMemory screen;
      SystemClock clock;
      NoKeyboard keyboard;
      StdioFossil fossil(sv[1], sv[1]);
      Door d(screen, clock, keyboard);
      d.comm.fossil = &fossil;
      d.call.ComPort = 1;
      d.call.UseFossil = true;
      d.call.GraphicsMode = 2;
      d.call.TimeLeft = 60;
      d.status.CallStart = clock.Now();
      ComUseFossil(d.comm);
      OpenPort(d);
      clock.WatchFd(fossil.InputFd());
      int runs = 0;
      d.exit_procedure = [&] {
        ++runs;
        DoorWrite(d, "bye");
        DoorClose(d);
      };
      ready.Notify();
      const int rc = RunWithExitProcedure(d, [&] { WaitKey(d); });
      bool shown = false;
      for (int r = 1; r <= 24; ++r)
        shown |= screen.RowText(r).rfind("Carrier Dropped, returning to BBS.", 0) == 0;
      // The child's findings reach the parent through its exit status alone, so the three
      // conditions are folded into it.
      return rc == 0 && runs == 1 && shown ? 0 : 1;
    });
    ready.ParentOnly();
    // While the parent held this end open, the read loop below would never see the end of the
    // stream.
    close(sv[1]);
    ASSERT_TRUE(ready.Wait());
    usleep(50 * 1000);  // let the child settle into its wait
    kill(pid, sig);
    EXPECT_EQ(WaitChild(pid), 0) << "signal " << sig;
    std::string got;
    char buf[256];
    for (ssize_t n; (n = read(sv[0], buf, sizeof buf)) > 0;)
      got.append(buf, static_cast<size_t>(n));
    close(sv[0]);
    EXPECT_EQ(got, "bye") << "signal " << sig;  // the carrier line stays local
  }
}

}  // namespace
