/*
 * Checks the exact text of log lines and the handling of a failure met at the end of a run. The
 * LogEvent tests and the last one put a RecordingLog into a TestDoor and compare what it
 * collected, while the escaping, quoting and end-text tests mostly call their functions directly.
 * The expected lines rely on the recording log giving one fixed stamp, so whole lines can be
 * compared.
 */
#include "door/node_log.h"

#include <gtest/gtest.h>

#include <string>

#include "door/recording_log.h"
#include "door/test_door.h"

namespace {

TEST(LogEvent, PutsTimeNodeAndPlayerInFront) {
  TestDoor t;
  RecordingLog log;
  t.door.log = &log;
  t.door.call.NodeNumber = 3;
  LogEvent(t.door, "start: local");
  // Until the hand-off file is read the player is not known.
  t.door.handoff.PlayerIndex = 7;
  // The index is already 7 but Read is still false, so the line must show "-": the flag decides,
  // not the number.
  LogEvent(t.door, "end: normal");
  t.door.handoff.Read = true;
  // No name is set yet, so the index stands without parentheses; the next event adds them.
  LogEvent(t.door, "darts: total 143");
  t.door.call.FirstName = "SAMPLE";
  t.door.call.LastName = "CALLER";
  LogEvent(t.door, "gift gold: granted 1,200");
  // Stops the test on a wrong count, as the indexing below needs all four lines.
  ASSERT_EQ(log.lines.size(), 4u);
  EXPECT_EQ(log.lines[0], "2026-12-23 18:02:11 node 3 player - start: local");
  EXPECT_EQ(log.lines[1], "2026-12-23 18:02:11 node 3 player - end: normal");
  EXPECT_EQ(log.lines[2], "2026-12-23 18:02:11 node 3 player 7 darts: total 143");
  EXPECT_EQ(log.lines[3],
            "2026-12-23 18:02:11 node 3 player 7 (SAMPLE CALLER) gift gold: granted 1,200");
}

// Each row gives the two names and the exact piece expected between the player index and the
// event, with its leading space; an empty piece means the name was left out whole, not cleaned up.
TEST(LogEvent, NameOnlyWhenItIsPlainText) {
  struct Case {
    std::string first, last, shown;
  } cases[] = {
      {"SAMPLE", "", " (SAMPLE)"},
      // As the hand-off file gives them, before the start-up upper-cases them.
      {"Sample", "Caller", " (SAMPLE CALLER)"},
      {"", "CALLER", " (CALLER)"},
      {"", "", ""},
      {"EVIL\n2026-12-23", "X", ""},  // would start a line of its own
      {"A) end: normal", "", ""},     // would read as another event
      {"CAF\x82", "", ""},            // a code page 437 letter
  };
  for (const Case& c : cases) {
    // A fresh door and log for each row keep names and lines from carrying over. Node 1 and player
    // 0 in the expected line are what an untouched TestDoor gives.
    TestDoor t;
    RecordingLog log;
    t.door.log = &log;
    t.door.handoff.Read = true;
    t.door.call.FirstName = c.first;
    t.door.call.LastName = c.last;
    LogEvent(t.door, "start: local");
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0], "2026-12-23 18:02:11 node 1 player 0" + c.shown + " start: local")
        << c.first;
  }
}

TEST(LogEscaped, ControlBytesNeverBreakALine) {
  EXPECT_EQ(LogEscaped("a\tb\r\nc\x1b\x7f\xff"), "a\\tb\\r\\nc\\x1B\\x7F\\xFF");
  // Quotes and backslashes pass unchanged here, unlike in LogQuoted.
  EXPECT_EQ(LogEscaped("plain \"text\" \\ kept"), "plain \"text\" \\ kept");
  TestDoor t;
  RecordingLog log;
  t.door.log = &log;
  // The line feed sits inside the path, as a file name may hold one.
  LogEvent(t.door, "end: file error: /tmp/x\ny: No such file or directory");
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0].find('\n'), std::string::npos);
  // Dropping the byte would also pass the check above; this one makes sure it is still shown, as
  // \n.
  EXPECT_NE(log.lines[0].find("/tmp/x\\ny"), std::string::npos);
}

TEST(LogQuoted, QuotesAndBackslashesInsideAreMarked) {
  // The real tab comes out with one backslash, while the backslash written in the next text,
  // C:\BBS, is doubled.
  EXPECT_EQ(LogQuoted("FOSSIL\t; BBS line"), "\"FOSSIL\\t; BBS line\"");
  EXPECT_EQ(LogQuoted("say \"hi\" C:\\BBS"), "\"say \\\"hi\\\" C:\\\\BBS\"");
  EXPECT_EQ(LogQuoted(""), "\"\"");
}

// Signal is the odd kind: its reason replaces the word, so SIGTERM stands alone, and "signal"
// appears only without a reason. The other rows with a reason expect it after a colon and a space.
TEST(EndText, EveryKindHasItsWords) {
  struct Case {
    EndKind kind;
    std::string reason, text;
  } cases[] = {
      {EndKind::kNormal, "", "normal"},
      {EndKind::kRepeatVisit, "", "repeat visit"},
      {EndKind::kHangUp, "", "hang-up"},
      {EndKind::kSignal, "SIGTERM", "SIGTERM"},
      {EndKind::kSignal, "", "signal"},
      {EndKind::kTimeUp, "", "time used up"},
      {EndKind::kInactivity, "", "inactivity"},
      {EndKind::kIdleLimit, "", "idle limit"},
      {EndKind::kSysop, "", "sysop (ALT-T)"},
      {EndKind::kFileError, "/srv/varn/PLAYER.DAT: Permission denied",
       "file error: /srv/varn/PLAYER.DAT: Permission denied"},
      {EndKind::kConfigError, "/srv/varn/NODE3.DAT line 4: \"STATUS MAYBE\"",
       "configuration error: /srv/varn/NODE3.DAT line 4: \"STATUS MAYBE\""},
      {EndKind::kDeviceError, "/dev/ttyNOPE: No such file or directory",
       "device error: /dev/ttyNOPE: No such file or directory"},
      {EndKind::kNodeBusy, "", "node busy"},
      {EndKind::kRefused, "local call without a terminal: standard input is not a terminal",
       "refused: local call without a terminal: standard input is not a terminal"},
  };
  for (const Case& c : cases) EXPECT_EQ(EndText(ProgramEnd{c.kind, c.reason}), c.text);
}

TEST(NoteEndFailure, BecomesTheEndOfANormalRunAndIsLoggedAfterAnyOther) {
  // One log serves both normal ends and the hang-up below, so the single event counted at the end
  // also shows that the normal runs wrote nothing.
  RecordingLog log;
  for (EndKind normal : {EndKind::kNormal, EndKind::kRepeatVisit}) {
    TestDoor t;
    t.door.log = &log;
    t.door.end = ProgramEnd{normal, ""};
    NoteEndFailure(t.door, EndKind::kFileError, "/h/PLAYER.DAT: Read-only file system");
    EXPECT_EQ(t.door.end.kind, EndKind::kFileError);
    EXPECT_EQ(t.door.end.reason, "/h/PLAYER.DAT: Read-only file system");
    EXPECT_TRUE(log.lines.empty());
  }

  TestDoor hung;
  hung.door.log = &log;
  hung.door.end = ProgramEnd{EndKind::kHangUp, ""};
  NoteEndFailure(hung.door, EndKind::kFileError, "/h/PLAYER.DAT: Read-only file system");
  // The hang-up stays the run's end; the file error shows up only as the logged event.
  EXPECT_EQ(hung.door.end.kind, EndKind::kHangUp);
  ASSERT_EQ(log.Events().size(), 1u);
  // Events gives the text without the time, node and player in front, so the "exit: " seen here
  // comes from NoteEndFailure itself.
  EXPECT_EQ(log.Events()[0], "exit: file error: /h/PLAYER.DAT: Read-only file system");
}

}  // namespace
