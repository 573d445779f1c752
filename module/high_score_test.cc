/*
 * Checks the darts record from both ends: the file functions called directly on a temporary
 * directory, and the talk and play scenes driven by scripted keys and draws. Failures are injected
 * through a process-wide file fault hook, which sees the operation and path and returns an errno
 * value, or 0 to let the call through. A test that sets the hook clears it again before it looks
 * at what is left on disk.
 */
#include "module/high_score.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/program_end.h"
#include "module/scene_test_support.h"

namespace {

using ::testing::ElementsAre;
using ::testing::EndsWith;

// Members are initialised in the order they stand, so dir must come before module and path, and
// the three fakes before the door built on them. module ends in "/" because the code under test
// appends the file name with no separator.
struct RecordFile {
  hostfix::TempDir dir;
  std::string module = dir.path() + "/";
  ScreenMemory screen;
  FakeClock clock;
  FakeKeyboard keyboard;
  Door door{screen, clock, keyboard};
  std::string path = dir.File("TOPDART.DAT");
};

TEST(ReadHighScore, AMissingFileIsReplacedByLeftysFifty) {
  RecordFile f;
  EXPECT_EQ(ReadHighScore(f.door, f.module), (HighScore{"Lefty", 50}));
  // The starting record must also be on disk, with CR LF after both lines.
  EXPECT_EQ(hostfix::ReadBytes(f.path), std::vector<uint8_t>({'L', 'e', 'f', 't', 'y', '\r', '\n', '5', '0', '\r', '\n'}));
}

// Lines missing at the end read as empty, and a score without a number counts as 0, so such a file
// stands as a record that a total of 1 beats.
TEST(ReadHighScore, TheFileAsWritten) {
  struct Case {
    const char* label;
    std::string bytes;
    HighScore expected;
  } cases[] = {
      {"name and score", "`4Vesk\r\n230\r\n", {"`4Vesk", 230}},
      {"a name line only", "Vesk\r\n", {"Vesk", 0}},
      {"an empty file", "", {"", 0}},
      {"a score that is no number", "Vesk\r\nabc\r\n", {"Vesk", 0}},
      {"line feeds only", "Vesk\n77\n", {"Vesk", 77}},
      {"blanks before the score", "Vesk\r\n  12\r\n", {"Vesk", 12}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    RecordFile f;
    hostfix::WriteBytes(f.path, std::vector<uint8_t>(c.bytes.begin(), c.bytes.end()));
    EXPECT_EQ(ReadHighScore(f.door, f.module), c.expected);
    // A file that reads is never rewritten, not even one without a number.
    std::vector<uint8_t> after = hostfix::ReadBytes(f.path);
    EXPECT_EQ(std::string(after.begin(), after.end()), c.bytes);
  }
}

// Were the lower-case file not found, the read would return Lefty with 50 instead of 120.
TEST(ReadHighScore, TheNameIsFoundWhateverItsCase) {
  RecordFile f;
  hostfix::WriteLines(f.dir.File("topdart.dat"), {"Vesk", "120"});
  EXPECT_EQ(ReadHighScore(f.door, f.module), (HighScore{"Vesk", 120}));
}

TEST(RaiseHighScore, ABetterRecordSetMeanwhileByAnotherNodeStands) {
  // A game compares its total with the record read when it began; when it
  // ends, the file may hold a better one that another node set meanwhile.
  struct Case {
    const char* label;
    int16_t on_disk;
    int16_t total;
    HighScore expected;
  } cases[] = {
      {"below the record now on disk", 200, 150, {"Vesk", 200}},
      {"equal to it", 200, 200, {"Vesk", 200}},
      {"above it", 200, 230, {"`%Brannoc", 230}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    RecordFile f;
    hostfix::WriteLines(f.path, {"Vesk", std::to_string(c.on_disk)});
    // The total must be strictly greater than the score read under the flag file: 200 against 200
    // leaves Vesk in place, 230 replaces him.
    RaiseHighScore(f.door, f.module, HighScore{"`%Brannoc", c.total});
    EXPECT_EQ(ReadHighScore(f.door, f.module), c.expected);
    EXPECT_FALSE(std::filesystem::exists(f.dir.File("TOPDART.DAX"))) << "the flag file stays";
  }
  RecordFile f;  // no file yet: Lefty's 50 is what a total must beat
  // The read inside the raise creates the starting record first; 40 is not above 50, so nothing
  // more is written.
  RaiseHighScore(f.door, f.module, HighScore{"Vesk", 40});
  EXPECT_EQ(ReadHighScore(f.door, f.module), (HighScore{"Lefty", 50}));
}

// Renaming a finished temporary file over the link itself would leave a plain file there and the
// real record unchanged, so the replacement has to land on the link's target.
TEST(RaiseHighScore, ALinkedRecordFileStaysLinked) {
  RecordFile f;
  std::filesystem::create_directory(f.dir.File("real"));
  hostfix::WriteLines(f.dir.File("real/TOPDART.DAT"), {"Vesk", "120"});
  std::filesystem::create_symlink("real/TOPDART.DAT", f.path);
  RaiseHighScore(f.door, f.module, HighScore{"Brannoc", 300});
  EXPECT_TRUE(std::filesystem::is_symlink(f.path));
  EXPECT_THAT(hostfix::ReadLines(f.dir.File("real/TOPDART.DAT")), ElementsAre("Brannoc", "300"));
}

// Only a file that is not there gives the starting record: a record that
// cannot be opened, locked, read or closed ends the program with its reason
// and stays as it was (an unbeatable record is never lost to one failed call).
TEST(ReadHighScore, AFailureOtherThanNoSuchFileEndsTheProgramAndKeepsTheRecord) {
  struct Case {
    FileOp op;
    int err;
    const char* why;
  } cases[] = {
      {FileOp::kOpen, EIO, "Input/output error while opening"},
      {FileOp::kOpen, EACCES, "Permission denied while opening"},
      {FileOp::kLock, ENOLCK, "No locks available while locking"},
      {FileOp::kRead, EIO, "Input/output error while reading"},
      {FileOp::kClose, EIO, "Input/output error while closing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(FileOpVerb(c.op));
    RecordFile f;
    hostfix::WriteLines(f.path, {"Oskar", "30000"});
    // Failing just one operation on the record's own paths shows which step produced the reason.
    // The lambda refers to the loop's case, so it must not outlive this pass.
    SetFileFaultHook([&](FileOp op, std::string_view path) {
      return op == c.op && path.find("TOPDART") != std::string_view::npos ? c.err : 0;
    });
    try {
      ReadHighScore(f.door, f.module);
      // Reached only when the read returns normally, which would mean that the failure was
      // swallowed.
      ADD_FAILURE() << "no end";
    } catch (const ProgramEnd& end) {
      EXPECT_EQ(end.kind, EndKind::kFileError);
      EXPECT_THAT(end.reason, EndsWith("/TOPDART.DAT: " + std::string(c.why)));
    }
    SetFileFaultHook(nullptr);
    EXPECT_THAT(hostfix::ReadLines(f.path), ElementsAre("Oskar", "30000"));
  }
}

// A file that the existence test missed (no such file, said in error) is
// found when the starting record would be written, and read instead.
TEST(ReadHighScore, AFileMissedByTheTestIsReadNotWrittenOver) {
  RecordFile f;
  hostfix::WriteLines(f.path, {"Oskar", "30000"});
  int opens = 0;
  // The counter moves only for opens of the record, so the first one reports no such file and
  // later ones succeed. The read then tries to create the starting record, finds the file in the
  // way and reads it: 30000 comes back, not 50.
  SetFileFaultHook([&](FileOp op, std::string_view path) {
    return op == FileOp::kOpen && path.find("TOPDART") != std::string_view::npos && ++opens == 1
               ? ENOENT
               : 0;
  });
  HighScore got = ReadHighScore(f.door, f.module);
  SetFileFaultHook(nullptr);
  EXPECT_EQ(got, (HighScore{"Oskar", 30000}));
  EXPECT_THAT(hostfix::ReadLines(f.path), ElementsAre("Oskar", "30000"));
}

TEST(ResetHighScore, AFailedWriteEndsTheProgramAndKeepsTheOldFile) {
  RecordFile f;
  hostfix::WriteLines(f.path, {"Vesk", "120"});
  // Every write fails here, whatever the path. The new lines go to a temporary file that replaces
  // the record only on a successful close, so the old 120 survives.
  SetFileFaultHook([](FileOp op, std::string_view) { return op == FileOp::kWrite ? ENOSPC : 0; });
  EXPECT_THROW(WriteHighScore(f.door, f.module, {"Brannoc", 300}), ProgramEnd);
  SetFileFaultHook(nullptr);
  EXPECT_THAT(hostfix::ReadLines(f.path), ElementsAre("Vesk", "120"));
}

// Into the bar, "T", past the pause, quit.
const char* kTalk = "Y T Q";

TEST(TalkDarts, WithoutARecordLeftyHoldsIt) {
  SceneRun run;
  run.Run(kTalk);
  // No keys left over means that the scene took each one where the script expected it.
  EXPECT_EQ(run.keyboard.pending(), 0u);
  EXPECT_TRUE(run.Shown("\"What is the best darts score you have ever seen, Quorvin?\" you inquire."));
  EXPECT_TRUE(run.Shown("\"When Lefty got a 50, I imagine,\" he answers"));
  EXPECT_TRUE(run.Shown("\"Some day I will be that good!\" you declare."));
  EXPECT_TRUE(run.Shown("He smiles.  You smile too.  It's a beautiful thing."));
  EXPECT_THAT(hostfix::ReadLines(run.module + "/TOPDART.DAT"), ElementsAre("Lefty", "50"));
  EXPECT_THAT(run.ChangeTexts(), ElementsAre("status 1 -> 0"));
  EXPECT_EQ(run.VisitFlagOnDisk(0), 1);  // talking uses nothing up
}

// Both names are compared with their colour codes stripped, so codes in the middle of the holder's
// name do not hide that he is the caller.
TEST(TalkDarts, TheHolderIsTheCallerOnceTheCodesAreGone) {
  SceneRun run;
  run.Prepare();
  hostfix::WriteLines(run.module + "/TOPDART.DAT", {"`$Bran`%noc", "77"});
  run.Run(kTalk);
  EXPECT_TRUE(run.Shown("\"The time you got 77 is definately the best!\" he smiles."));
  EXPECT_TRUE(run.Shown("You smile too.  It's a beautiful thing."));
}

TEST(TalkDarts, AColouredHolderIsShownInHisColours) {
  SceneRun run;
  run.Prepare();
  hostfix::WriteLines(run.module + "/TOPDART.DAT", {"`4Vesk", "230"});
  run.Run("Y T T Q");
  EXPECT_EQ(run.keyboard.pending(), 0u);
  EXPECT_EQ(run.CountShown("\"When Vesk got a 230, I imagine,\" he answers"), 2);  // once for each talk
  // The screen at the first pause after the answer: "Vesk" in red.
  const auto& screens = run.keyboard.screens;
  size_t i = 0;
  while (i < screens.size() && screens[i].find("When Vesk") == std::string::npos) ++i;
  // Without a match i equals the size, and the indexing below would run past the end.
  ASSERT_LT(i, screens.size());
  size_t at = screens[i].find("When Vesk");
  // Rows and columns count from 1. The row is one more than the line ends before the match; the
  // column adds 5 for "When ". On the first row rfind finds nothing, and the unsigned wrap-around
  // still gives the right offset.
  int row = 1 + static_cast<int>(std::count(screens[i].begin(), screens[i].begin() + static_cast<long>(at), '\n'));
  int col = 1 + static_cast<int>(at - screens[i].rfind('\n', at) - 1) + 5;  // the "V"
  // A cell is two bytes, the character and then its attribute, 80 cells to a row: row 3, column 6
  // gives (2 * 80 + 5) * 2 + 1 = 331.
  uint8_t attr = run.keyboard.cells[i][((row - 1) * 80 + (col - 1)) * 2 + 1];
  // The low four bits of the attribute are the foreground colour; the background is left out of
  // the check.
  EXPECT_EQ(attr & 0x0F, 4);
}

TEST(PlayDarts, AFailedRecordWriteKeepsTheGoldAndTheSpentVisit) {
  SceneRun run;
  run.Prepare();
  hostfix::WriteLines(run.module + "/TOPDART.DAT", {"Vesk", "20"});
  run.MarkHandOff();
  run.random.Push(0);
  // Three rounds of seven draws score 10 each. The total of 30 beats the 20 on disk, without which
  // no record write would be tried.
  for (int t = 0; t < 3; ++t)
    for (int32_t d : {2, 7, 0, 1, 0, 1, 0}) run.random.Push(d);
  // Limited to the record's paths, so the writes that save the gold and the visit flag still go
  // through.
  SetFileFaultHook([](FileOp op, std::string_view path) {
    return op == FileOp::kWrite && path.find("TOPDART") != std::string_view::npos ? ENOSPC : 0;
  });
  run.Run("Y P Y \r \r \r Q");
  SetFileFaultHook(nullptr);
  EXPECT_EQ(run.exit_code, 0);
  // The gold and the used visit must reach the disk although the record's failure ends the game
  // early.
  EXPECT_THAT(run.ChangeTexts(), ElementsAre("gold 100 -> 160", "status 1 -> 0"));
  EXPECT_THAT(hostfix::ReadLines(run.module + "/TOPDART.DAT"), ElementsAre("Vesk", "20"));
  EXPECT_EQ(run.VisitFlagOnDisk(0), 0);
  EXPECT_EQ(run.InfoFile(), run.info_before);
}

}  // namespace
