/*
 * Exercises file sharing between nodes: the choice of open mode, the retry while a file is busy,
 * and text files read, replaced or appended to. A text file test keeps one order: AssignShared
 * names the file, an open call sets its direction, reads or writes follow, and CloseShared gives
 * the answer that tells whether the writes held. Open mode and last error live in the door's share
 * state, so a fresh TestDoor keeps tests apart. Put and Slurp set up and inspect the bytes on disk
 * without that state.
 */
#include "config/shared_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "door/door.h"
#include "platform/test_support.h"
#include "door/test_door.h"

namespace {

using Fixture = TestDoor;

std::string Slurp(const std::string& name) {
  std::string s;
  EXPECT_EQ(ReadWholeFile(name, &s, 64 << 20), kDosOk) << name;
  return s;
}

// ASSERT_EQ returns from this helper alone: after a failed write the calling test is marked failed
// but runs on.
void Put(const std::string& name, const std::string& bytes) {
  ASSERT_EQ(WriteWholeFile(name, bytes), kDosOk);
}

// Clears the fault hook even when a failed ASSERT leaves the test early. The hooks capture locals
// by reference, so one left installed would touch dead variables.
struct HookGuard {
  ~HookGuard() { SetFileFaultHook(nullptr); }
};

// Under DOS 2 only the access bits remain: 0x41 becomes 1 and 0x20 becomes 0. With 3 and 5 the
// high digit carries the sharing mode.
TEST(SetShareMode, ModesForEachTypeAndDosVersion) {
  struct Case {
    int type;
    uint8_t dos3;
    uint8_t dos2;
  };
  const Case cases[] = {{ShareReadDenyWrite, 0x20, 0},
                        {ShareWriteDenyAll, 0x11, 1},
                        {ShareReadWrite, 2, 2},
                        {ShareReadDenyNone, 0x40, 0},
                        {ShareWriteDenyNone, 0x41, 1}};
  for (const Case& c : cases) {
    EXPECT_EQ(FileOpenModeFor(c.type, 5, 0x99), c.dos3) << c.type;
    EXPECT_EQ(FileOpenModeFor(c.type, 3, 0x99), c.dos3) << c.type;
    EXPECT_EQ(FileOpenModeFor(c.type, 2, 0x99), c.dos2) << c.type;
  }
  // 0x99 is the mode passed in and differs from each table value, so getting it back proves that
  // an unknown type changes nothing.
  EXPECT_EQ(FileOpenModeFor(5, 5, 0x99), 0x99);
  EXPECT_EQ(FileOpenModeFor(-1, 5, 0x99), 0x99);

  Fixture f;
  EXPECT_EQ(f.door.share.FileOpenMode, 2);
  SetShareMode(f.door, ShareWriteDenyAll);
  EXPECT_EQ(f.door.share.FileOpenMode, 0x11);
  SetShareMode(f.door, 7);
  EXPECT_EQ(f.door.share.FileOpenMode, 0x11);
}

TEST(SecondsNow, CountsHundredths) {
  Fixture f;
  f.clock.Set(23, 59, 55, 25);
  // 23 * 3600 + 59 * 60 + 55 is 86395, and 25 hundredths add 0.25.
  EXPECT_DOUBLE_EQ(SecondsNow(f.door), 86395.25);
  f.clock.Set(0, 0, 0, 0);
  EXPECT_DOUBLE_EQ(SecondsNow(f.door), 0.0);
}

TEST(TimeElapsed, WholeSecondsAndMidnight) {
  struct Case {
    int start_h, start_m, start_s, start_c;
    int now_h, now_m, now_s, now_c;
    int seconds;
    bool expected;
  };
  // In the first row the start, 86395, is larger than the present time, 6. Less a day of 86400
  // seconds it gives 6 - (-5) = 11, enough for 10. Other rows sit one hundredth apart around the
  // limit, so rounding to whole seconds would fail them.
  const Case cases[] = {
      {23, 59, 55, 0, 0, 0, 6, 0, 10, true},     // the start counts as -5
      {23, 59, 55, 0, 0, 0, 4, 0, 10, false},    // 9 s across midnight
      {12, 0, 0, 37, 12, 0, 10, 36, 10, false},  // 9.99 s
      {12, 0, 0, 37, 12, 0, 10, 37, 10, true},   // 10.00 s
      {12, 0, 0, 0, 12, 0, 0, 0, 0, true},       // nothing asked
      {8, 30, 0, 99, 8, 30, 3, 98, 3, false},    // 2.99 s
  };
  for (const Case& c : cases) {
    Fixture f;
    f.clock.Set(c.start_h, c.start_m, c.start_s, c.start_c);
    double start = SecondsNow(f.door);
    f.clock.Set(c.now_h, c.now_m, c.now_s, c.now_c);
    EXPECT_EQ(TimeElapsed(f.door, start, c.seconds), c.expected)
        << c.start_h << ":" << c.start_m << ":" << c.start_s << "." << c.start_c << " -> "
        << c.now_h << ":" << c.now_m << ":" << c.now_s << "." << c.now_c;
  }
}

TEST(RetryWhileBusy, RetriesAccessDeniedEvery500msForTenSeconds) {
  struct Case {
    int busy_attempts;  // attempts answering 5 before the final answer
    int final_answer;
    int start_h, start_m, start_s;
    int expected_attempts;
    int expected_result;
    int64_t expected_wait_ms;
  };
  // Each busy answer costs one 500 ms wait, the last included: three give 4 attempts and 1500 ms,
  // while 20 failed attempts wait 20 * 500 = 10000 ms before code 5 is handed back. The row at
  // 23:59:58 must give the same counts, so plain subtraction of times of day would not do.
  const Case cases[] = {
      {0, 0, 12, 0, 0, 1, 0, 0},
      {3, 0, 12, 0, 0, 4, 0, 1500},
      {0, 2, 12, 0, 0, 1, 2, 0},  // other errors are not retried
      {2, 6, 12, 0, 0, 3, 6, 1000},
      {1000, 0, 12, 0, 0, 20, 5, 10000},    // still busy after 10 s
      {1000, 0, 23, 59, 58, 20, 5, 10000},  // across midnight
  };
  for (const Case& c : cases) {
    Fixture f;
    f.clock.Set(c.start_h, c.start_m, c.start_s);
    int attempts = 0;
    int rc = RetryWhileBusy(
        f.door, [&] { return ++attempts <= c.busy_attempts ? kDosAccessDenied : c.final_answer; });
    EXPECT_EQ(rc, c.expected_result);
    EXPECT_EQ(attempts, c.expected_attempts);
    EXPECT_EQ(f.clock.waited_ms(), c.expected_wait_ms);
  }
}

TEST(DosOpen, UsesAccessAndSharingBits) {
  ScopedTempDir dir;
  Fixture f;
  Put("PLAYER.DAT", std::string(236, 'p'));
  FileHandle reader, writer;
  SetShareMode(f.door, ShareReadDenyNone);
  ASSERT_EQ(DosOpen(f.door, "player.dat", &reader), kDosOk);
  // Deny-all must fail although the reader denies nothing, because the reader is already there.
  // Once that handle is closed, the same mode succeeds.
  SetShareMode(f.door, ShareWriteDenyAll);
  EXPECT_EQ(DosOpen(f.door, "PLAYER.DAT", &writer), kDosAccessDenied);
  FileClose(reader);
  ASSERT_EQ(DosOpen(f.door, "PLAYER.DAT", &writer), kDosOk);
  // Write only: reading through it fails.
  char c;
  size_t got = 0;
  EXPECT_NE(FileRead(writer, &c, 1, &got), kDosOk);
  FileClose(writer);
  // Set directly, as SetShareMode gives no such values: 0x03 has access 3 and 0x70 has sharing
  // mode 7, beyond the DOS ranges 0 to 2 and 0 to 4. The file is free by now, so the mode alone is
  // refused.
  f.door.share.FileOpenMode = 0x03;
  EXPECT_EQ(DosOpen(f.door, "PLAYER.DAT", &writer), kDosInvalidAccess);
  f.door.share.FileOpenMode = 0x70;
  EXPECT_EQ(DosOpen(f.door, "PLAYER.DAT", &writer), kDosInvalidAccess);
}

// Failures here are non-fatal because ASSERT cannot be used in a function that returns a value.
std::vector<std::string> ReadAllLines(Fixture& f, const std::string& name, size_t max = 255) {
  SharedTextFile t;
  AssignShared(t, name);
  EXPECT_EQ(OpenSharedForReading(f.door, t), kDosOk);
  std::vector<std::string> lines;
  std::string line;
  while (ReadSharedLine(t, &line, max)) lines.push_back(line);
  EXPECT_EQ(CloseShared(f.door, t), kDosOk);
  return lines;
}

TEST(SharedTextFile, ReadsLinesUpToEndOfText) {
  ScopedTempDir dir;
  Fixture f;
  // Mixes CR LF, LF and CR, then an empty line, which must come back as an empty string and not
  // end the reading. The 1Ah closes "last" without a line end and hides what follows.
  Put("NEWS.TXT", "first\r\nsecond\nthird\rfourth\r\n\r\nlast\x1Ahidden\r\n");
  EXPECT_EQ(ReadAllLines(f, "news.txt"),
            (std::vector<std::string>{"first", "second", "third", "fourth", "", "last"}));
  Put("NOEND.TXT", "one\r\ntwo");
  EXPECT_EQ(ReadAllLines(f, "NOEND.TXT"), (std::vector<std::string>{"one", "two"}));
  Put("EMPTY.TXT", "");
  EXPECT_TRUE(ReadAllLines(f, "EMPTY.TXT").empty());
  EXPECT_EQ(f.door.share.FileOpenMode, 2);
}

TEST(SharedTextFile, LongLineKeepsItsStartAndSkipsTheRest) {
  ScopedTempDir dir;
  Fixture f;
  // With a limit of 80, "abc" and 77 of the x's are kept. The next read must start at "next", not
  // inside the long line.
  std::string huge = "abc" + std::string(10 * 1024 * 1024, 'x');
  Put("INFO.1", huge + "\r\nnext\r\n");
  std::vector<std::string> lines = ReadAllLines(f, "INFO.1", 80);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "abc" + std::string(77, 'x'));
  EXPECT_EQ(lines[1], "next");
}

TEST(SharedTextFile, ReadsNumbers) {
  ScopedTempDir dir;
  Fixture f;
  // The first read skips blanks and a line end, takes -42 and stops at the space, leaving " days"
  // for ReadSharedLine. Further on 2147483648, one above the 32-bit maximum, is refused but used
  // up, so the next read finds +7.
  Put("TIME.DAT", "  \r\n\t-42 days\r\n2147483647\r\n-2147483648 2147483648 +7 abc");
  SharedTextFile t;
  AssignShared(t, "TIME.DAT");
  ASSERT_EQ(OpenSharedForReading(f.door, t), kDosOk);
  int32_t v = 1;
  ASSERT_EQ(ReadSharedNumber(t, &v), kDosOk);
  EXPECT_EQ(v, -42);
  std::string rest;
  ASSERT_TRUE(ReadSharedLine(t, &rest));
  EXPECT_EQ(rest, " days");
  ASSERT_EQ(ReadSharedNumber(t, &v), kDosOk);
  EXPECT_EQ(v, 2147483647);
  ASSERT_EQ(ReadSharedNumber(t, &v), kDosOk);
  EXPECT_EQ(v, INT32_MIN);
  EXPECT_EQ(ReadSharedNumber(t, &v), kDosInvalidNumber);
  ASSERT_EQ(ReadSharedNumber(t, &v), kDosOk);
  EXPECT_EQ(v, 7);
  EXPECT_EQ(ReadSharedNumber(t, &v), kDosInvalidNumber);
  // A refused read sets the value to 0 and leaves the letters in place, so the line read next
  // still gets "abc" whole.
  EXPECT_EQ(v, 0);
  ASSERT_TRUE(ReadSharedLine(t, &rest));
  EXPECT_EQ(rest, "abc");
  EXPECT_TRUE(SharedEof(t));
  EXPECT_EQ(ReadSharedNumber(t, &v), kDosReadPastEnd);
  CloseShared(f.door, t);
}

TEST(SharedTextFile, MissingOrHeldFileFailsToOpen) {
  ScopedTempDir dir;
  Fixture f;
  SharedTextFile t;
  AssignShared(t, "INFO.9");
  EXPECT_EQ(OpenSharedForReading(f.door, t), kDosFileNotFound);
  EXPECT_EQ(f.door.share.LastDosError, kDosFileNotFound);
  // A failed open leaves the variable closed but still assigned: the later opens use it without
  // another AssignShared.
  EXPECT_EQ(t.mode, SharedMode::kClosed);
  Put("INFO.9", "x\r\n");
  FileHandle holder;
  ASSERT_EQ(FileOpen("INFO.9", FileAccess::kWrite, FileSharing::kDenyAll, &holder), kDosOk);
  EXPECT_EQ(OpenSharedForReading(f.door, t), kDosAccessDenied);
  EXPECT_EQ(f.door.share.LastDosError, kDosAccessDenied);
  FileClose(holder);
  EXPECT_EQ(OpenSharedForReading(f.door, t), kDosOk);
  // Success wipes the error of the refused open before it.
  EXPECT_EQ(f.door.share.LastDosError, 0);
  CloseShared(f.door, t);
}

TEST(SharedTextFile, CreateReplacesTheFileWhenClosed) {
  ScopedTempDir dir;
  Fixture f;
  Put("TOPDART.DAT", "old\r\n");
  SharedTextFile t;
  AssignShared(t, "topdart.dat");
  ASSERT_EQ(CreateShared(f.door, t), kDosOk);
  std::string expected;
  // The lines grow by 7 dashes each and add up to 1500 bytes, none of which may show under the
  // real name yet.
  for (int i = 0; i < 20; ++i) {
    std::string line = "line " + std::to_string(i) + std::string(static_cast<size_t>(i * 7), '-');
    WriteSharedLine(t, line);
    expected += line + "\r\n";
  }
  EXPECT_EQ(Slurp("TOPDART.DAT"), "old\r\n");  // readers see the old file until the close
  ASSERT_EQ(CloseShared(f.door, t), kDosOk);
  EXPECT_EQ(Slurp("TOPDART.DAT"), expected);
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"TOPDART.DAT"});
}

TEST(SharedTextFile, FullDiskWhileCreatingKeepsTheOldFile) {
  ScopedTempDir dir;
  Fixture f;
  HookGuard guard;
  Put("INFO.2", "old\r\n");
  // Failing the first, second or third write in turn fills the disk both before and after part of
  // the text has gone out.
  for (int failing_write = 1; failing_write <= 3; ++failing_write) {
    int writes = 0;
    SetFileFaultHook([&](FileOp op, std::string_view) {
      return op == FileOp::kWrite && ++writes == failing_write ? ENOSPC : 0;
    });
    SharedTextFile t;
    AssignShared(t, "INFO.2");
    ASSERT_EQ(CreateShared(f.door, t), kDosOk);
    for (int i = 0; i < 30; ++i) WriteSharedLine(t, "a line of some length to fill the buffer");
    // The error must be kept from the failed write until CloseShared reports it. The old file then
    // has to be intact, with no partial copy beside it.
    EXPECT_EQ(CloseShared(f.door, t), kDosDiskFull) << failing_write;
    // The hook refers to this round's counter, so it must go before the counter does.
    SetFileFaultHook(nullptr);
    EXPECT_EQ(Slurp("INFO.2"), "old\r\n");
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"INFO.2"});
  }
}

struct AppendCase {
  const char* label;
  std::string content;
  size_t expected_position;
};

class AppendPosition : public ::testing::TestWithParam<AppendCase> {};

TEST_P(AppendPosition, WritesAtTheEndOfText) {
  const AppendCase& c = GetParam();
  ScopedTempDir dir;
  Fixture f;
  Put("LOGNOW.TXT", c.content);
  SharedTextFile t;
  AssignShared(t, "lognow.txt");
  ASSERT_EQ(AppendShared(f.door, t), kDosOk);
  WriteShared(t, "AB");
  ASSERT_EQ(CloseShared(f.door, t), kDosOk);
  std::string expected = c.content;
  // The append overwrites in place and cuts nothing off: with 1Ah at 290 of 300 bytes, "AB" takes
  // 290 and 291 and the last 8 bytes stay. The file grows only when the text passes its end: 1Ah
  // at 256 of 257 bytes gives 258.
  if (expected.size() < c.expected_position + 2) expected.resize(c.expected_position + 2);
  expected.replace(c.expected_position, 2, "AB");
  EXPECT_EQ(Slurp("LOGNOW.TXT"), expected);
}

std::string WithEndOfTextAt(size_t size, size_t at) {
  std::string s(size, 'x');
  s[at] = '\x1A';
  return s;
}

// A 1Ah counts only in the file's last block: at 100 of 300 bytes it is passed over and the text
// goes to 300. The labels become test names, so each must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, AppendPosition,
    ::testing::Values(AppendCase{"EofAt290Of300", WithEndOfTextAt(300, 290), 290},
                      AppendCase{"NoEof300", std::string(300, 'x'), 300},
                      AppendCase{"Empty", "", 0},
                      AppendCase{"EofBeforeLastBlock", WithEndOfTextAt(300, 100), 300},
                      AppendCase{"EofFirstOfLastBlock", WithEndOfTextAt(257, 256), 256},
                      AppendCase{"Exactly256NoEof", std::string(256, 'x'), 256},
                      AppendCase{"EofAtEnd128", WithEndOfTextAt(128, 127), 127}),
    [](const ::testing::TestParamInfo<AppendCase>& info) { return std::string(info.param.label); });

TEST(SharedTextFile, AppendCreatesAMissingFile) {
  ScopedTempDir dir;
  Fixture f;
  SharedTextFile t;
  AssignShared(t, "LOGNOW.TXT");
  ASSERT_EQ(AppendShared(f.door, t), kDosOk);
  WriteSharedLine(t, "hello");
  ASSERT_EQ(CloseShared(f.door, t), kDosOk);
  EXPECT_EQ(Slurp("LOGNOW.TXT"), "hello\r\n");
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"LOGNOW.TXT"});
}

// An append that cannot get the file reports it and never empties it.
TEST(SharedTextFile, AppendToAHeldFileGivesUpAfterTenSecondsLeavingItWhole) {
  ScopedTempDir dir;
  Fixture f;
  Put("LOGNOW.TXT", "news\r\n");
  FileHandle other;
  ASSERT_EQ(FileOpen("LOGNOW.TXT", FileAccess::kReadWrite, FileSharing::kCompatible, &other),
            kDosOk);
  ASSERT_EQ(FileLockExclusive(other), kDosOk);
  SharedTextFile t;
  AssignShared(t, "LOGNOW.TXT");
  EXPECT_EQ(AppendShared(f.door, t), kDosAccessDenied);
  EXPECT_EQ(f.door.share.LastDosError, kDosAccessDenied);
  // The extra 100 ms leaves room for overshoot of the last wait.
  EXPECT_GE(f.clock.waited_ms(), 10000);
  EXPECT_LT(f.clock.waited_ms(), 10100);
  WriteSharedLine(t, "lost");  // writes to a file that is not open go nowhere
  EXPECT_EQ(CloseShared(f.door, t), kDosOk);
  FileClose(other);
  EXPECT_EQ(Slurp("LOGNOW.TXT"), "news\r\n");

  // A directory in the way cannot be appended to either.
  SharedTextFile d;
  AssignShared(d, ".");
  EXPECT_NE(AppendShared(f.door, d), kDosOk);
}

// Many nodes append to one file at the same moment: every line arrives whole.
TEST(SharedTextFile, FiftyProcessesAppendingTwentyLinesEach) {
  ScopedTempDir dir;
  // The first appender must write over this 1Ah. Were it left in place, the reader below would
  // stop after "start".
  Put("LOGNOW.TXT", "start\r\n\x1A");
  constexpr int kProcesses = 50;
  constexpr int kLines = 20;
  // Lines longer than the buffer, so each goes out in several writes.
  auto line_of = [](int p, int i) {
    char head[32];
    std::snprintf(head, sizeof head, "node %02d line %02d ", p, i);
    return std::string(head) + std::string(static_cast<size_t>(150 + (p * 7 + i) % 60),
                                           static_cast<char>('a' + p % 26));
  };
  std::vector<int> pids;
  for (int p = 0; p < kProcesses; ++p) {
    pids.push_back(StartChild([&, p] {
      ScreenMemory screen;
      SteadyTestClock clock;
      FakeKeyboard keyboard;
      Door door{screen, clock, keyboard};
      for (int i = 0; i < kLines; ++i) {
        // Opening and closing for each line makes 1000 competing appends instead of 50 long ones.
        // The child answers 1 for a failed open and 2 for a failed close.
        SharedTextFile t;
        AssignShared(t, "LOGNOW.TXT");
        if (AppendShared(door, t) != kDosOk) return 1;
        WriteSharedLine(t, line_of(p, i));
        if (CloseShared(door, t) != kDosOk) return 2;
      }
      return 0;
    }));
  }
  for (int pid : pids) EXPECT_EQ(WaitChild(pid), 0);
  Fixture f;
  std::vector<std::string> lines = ReadAllLines(f, "LOGNOW.TXT", 1000);
  ASSERT_EQ(lines.size(), 1u + kProcesses * kLines);
  EXPECT_EQ(lines[0], "start");
  std::set<std::string> expected;
  for (int p = 0; p < kProcesses; ++p)
    for (int i = 0; i < kLines; ++i) expected.insert(line_of(p, i));
  // The order between nodes is open, hence sets. With 1001 lines counted above, equal sets also
  // prove that no line came twice.
  std::set<std::string> seen(lines.begin() + 1, lines.end());
  EXPECT_EQ(seen, expected);
}

// An append that fails midway (a short write, then a full disk) cuts the
// file back to what it held, the end-of-text byte and what followed it
// included; a short write alone is continued, so the line goes in whole.
TEST(SharedTextFile, AFailedAppendIsCutBackAndAShortWriteContinued) {
  struct Case {
    const char* label;
    int then;  // what the write after the short one answers
    std::string content;
  } cases[] = {
      {"full disk", ENOSPC, "old line\r\n"},
      {"full disk after an end-of-text byte", ENOSPC, "old line\r\n\x1A tail"},
      {"short write only", 0, "old line\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScopedTempDir dir;
    Fixture f;
    HookGuard guard;
    Put("LOGNOW.TXT", c.content);
    int writes = 0;
    SetFileFaultHook([&](FileOp op, std::string_view) {
      if (op != FileOp::kWrite) return 0;
      ++writes;
      // Writes after the second succeed, which the undo needs: where the append has gone over a
      // 1Ah and its tail, shortening the file is not enough, and the old bytes must be written
      // back.
      return writes == 1 ? kFaultShortWrite : writes == 2 ? c.then : 0;
    });
    SharedTextFile t;
    AssignShared(t, "LOGNOW.TXT");
    ASSERT_EQ(AppendShared(f.door, t), kDosOk);
    WriteSharedLine(t, "  a new news line");
    const int rc = CloseShared(f.door, t);
    SetFileFaultHook(nullptr);
    if (c.then != 0) {
      EXPECT_EQ(rc, kDosDiskFull);
      EXPECT_EQ(Slurp("LOGNOW.TXT"), c.content);
    } else {
      EXPECT_EQ(rc, kDosOk);
      EXPECT_EQ(Slurp("LOGNOW.TXT"), c.content + "  a new news line\r\n");
    }
  }
}
}  // namespace
