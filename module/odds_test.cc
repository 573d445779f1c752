/*
 * Runs LoadOdds on small settings files written to temporary directories and checks what comes
 * back. Most tests go through LoadFrom, which builds a directory and a door for one call and
 * returns the settings, to be compared with the defaults or with defaults changed by With. The
 * tests of logging and of failures set up their own door, because they need its log or its screen
 * after the call. The failure test also installs a file fault hook, which has to be taken out
 * again before other file work.
 */
#include "module/odds.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include "platform/program_end.h"
#include "platform/files.h"
#include <cerrno>

#include <filesystem>
#include <string>

#include "door/door.h"
#include "door/recording_log.h"
#include "tools/hostfix/host_fixture.h"

namespace {

// The door is built from the three members above it, so they must stay declared before it: members
// are constructed in declaration order and destroyed in reverse.
struct TestDoor {
  ScreenMemory screen;
  FakeClock clock;
  FakeKeyboard keyboard;
  Door door{screen, clock, keyboard};
};

OddsSettings LoadFrom(const std::string& content, const std::string& file_name = "QUORVIN.RAT") {
  hostfix::TempDir dir;
  std::vector<uint8_t> bytes(content.begin(), content.end());
  // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that returns a
  // value.
  EXPECT_TRUE(hostfix::WriteBytes(dir.File(file_name), bytes));
  OddsSettings odds;
  odds.ExpChance = 999;  // proves LoadOdds starts from the defaults
  TestDoor t;
  // LoadOdds joins the directory and the file name as they are, so the slash has to be added here.
  LoadOdds(t.door, odds, dir.path() + "/");
  return odds;
}

OddsSettings Defaults() { return OddsSettings{}; }

// Rows count from 1 and each ends in a newline, so a text searched for in the result is found only
// if it stands within one row.
std::string ScreenTextOf(const ScreenMemory& screen) {
  std::string all;
  for (int r = 1; r <= kScreenRows; ++r) all += screen.RowText(r) + "\n";
  return all;
}

TEST(LoadOdds, DefaultsAreTheSixteenBuiltInValues) {
  OddsSettings d;
  EXPECT_EQ(d.ExpChance, 2);
  EXPECT_EQ(d.ExpMost, 1000000);
  EXPECT_EQ(d.StrChance, 2);
  EXPECT_EQ(d.StrAmt, 5);
  EXPECT_EQ(d.DefChance, 2);
  EXPECT_EQ(d.DefAmt, 2);
  EXPECT_EQ(d.GoldChance, 2);
  EXPECT_EQ(d.GoldMost, 4000000);
  EXPECT_EQ(d.HitChance, 2);
  EXPECT_EQ(d.HitAmt, 5);
  EXPECT_EQ(d.CharmWho, 25);
  EXPECT_EQ(d.CharmAmt, 1);
  EXPECT_EQ(d.KidChance, 2);
  EXPECT_EQ(d.HorseChance, 2);
  EXPECT_EQ(d.Respect, 1);
  EXPECT_EQ(d.FairyChance, 2);
}

TEST(LoadOdds, MissingFileGivesDefaults) {
  hostfix::TempDir dir;
  OddsSettings odds;
  odds.GoldMost = 7;
  TestDoor t;
  LoadOdds(t.door, odds, dir.path() + "/");
  EXPECT_EQ(odds, Defaults());
}

// The whole struct is compared, so a line that changes the wrong setting fails as well as one that
// changes nothing.
struct OddsCase {
  const char* content;
  OddsSettings expected;
};

// Takes a plain function pointer, so the lambdas passed in cannot capture anything.
OddsSettings With(void (*change)(OddsSettings&)) {
  OddsSettings o;
  change(o);
  return o;
}

TEST(LoadOdds, LineRules) {
  // A key counts only at column 1, in capitals and directly before "=". After that the digits are
  // joined and all else is skipped: "5 ; was 3" gives 53 and "-1" gives 1.
  const OddsCase cases[] = {
      {"", Defaults()},
      {"; only a comment\r\n;EXPCHANCE=9\r\n\r\n", Defaults()},
      {"GOLDMOST=4,000,000\r\n", Defaults()},
      {"GOLDMOST=1,234\r\n", With([](OddsSettings& o) { o.GoldMost = 1234; })},
      {"STRAMT = 5\r\n", Defaults()},
      {"STRAMT =9\r\n", Defaults()},
      {"STRAMT=5 ; was 3\r\n", With([](OddsSettings& o) { o.StrAmt = 53; })},
      {"KIDCHANCE=-1\r\n", With([](OddsSettings& o) { o.KidChance = 1; })},
      {"CHARMWHO=\r\n", With([](OddsSettings& o) { o.CharmWho = 0; })},
      {"expchance=1\r\n", Defaults()},
      {" EXPCHANCE=1\r\n", Defaults()},
      {"EXPCHANCE=1\r\n", With([](OddsSettings& o) { o.ExpChance = 1; })},
      {"EXPCHANCE=0\r\n", With([](OddsSettings& o) { o.ExpChance = 0; })},
      {"EXPCHANCEX=3\r\nEXPCHANC=3\r\n", Defaults()},
      // Later lines win; other keys keep their defaults.
      {"FAIRYCHANCE=1\r\nRESPECT=3\r\nRESPECT=4\r\n",
       With([](OddsSettings& o) { o.FairyChance = 1, o.Respect = 4; })},
      // A 32-bit setting takes any value that fits 32 bits; beyond it gives 0.
      {"EXPMOST=2147483647\r\n", With([](OddsSettings& o) { o.ExpMost = 2147483647; })},
      {"EXPMOST=2147483648\r\n", With([](OddsSettings& o) { o.ExpMost = 0; })},
      {"GOLDMOST=00000000000000000009\r\n", With([](OddsSettings& o) { o.GoldMost = 9; })},
      // A 16-bit setting takes values up to 32767 and otherwise stays.
      {"HITAMT=32767\r\n", With([](OddsSettings& o) { o.HitAmt = 32767; })},
      {"HITAMT=32768\r\n", Defaults()},
      {"DEFAMT=7\nDEFCHANCE=3", With([](OddsSettings& o) { o.DefAmt = 7, o.DefChance = 3; })},
      // Everything after an end-of-text byte is not part of the file.
      {"STRCHANCE=4\r\n\x1aSTRCHANCE=6\r\n", With([](OddsSettings& o) { o.StrChance = 4; })},
  };
  for (const OddsCase& c : cases)
    EXPECT_EQ(LoadFrom(c.content), c.expected) << "file: '" << c.content << "'";
}

TEST(LoadOdds, AllSixteenKeysAreRead) {
  OddsSettings o = LoadFrom(
      "EXPCHANCE=11\r\nEXPMOST=12\r\nSTRCHANCE=13\r\nSTRAMT=14\r\nDEFCHANCE=15\r\nDEFAMT=16\r\n"
      "GOLDCHANCE=17\r\nGOLDMOST=18\r\nHITCHANCE=19\r\nHITAMT=20\r\nCHARMWHO=21\r\nCHARMAMT=22\r\n"
      "KIDCHANCE=23\r\nHORSECHANCE=24\r\nRESPECT=25\r\nFAIRYCHANCE=26\r\n");
  // Filled by position, so the values follow the declaration order of OddsSettings. All sixteen
  // differ, which exposes two keys bound to each other's fields.
  const OddsSettings want{11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26};
  EXPECT_EQ(o, want);
}

TEST(LoadOdds, LongLinesAreCutAt255) {
  // The digits beyond column 255 are not part of the line.
  std::string line = "STRAMT=7" + std::string(255 - 8, ' ') + "9";
  // "STRAMT=7" and 247 blanks fill 255 columns, putting the 9 in column 256; uncut, the digits
  // would join to 79.
  EXPECT_EQ(LoadFrom(line + "\r\n").StrAmt, 7);
  // A 10 MB line is read without trouble and the next line still counts.
  std::string huge = "; " + std::string(10 * 1024 * 1024, 'x') + "\r\nKIDCHANCE=8\r\n";
  EXPECT_EQ(LoadFrom(huge).KidChance, 8);
}

TEST(LoadOdds, FileNameCaseDoesNotMatter) {
  // 9 is not the default of 2, so a file that was not found would fail here.
  EXPECT_EQ(LoadFrom("HORSECHANCE=9\r\n", "quorvin.rat").HorseChance, 9);
}

}  // namespace

namespace {

TEST(LoadOdds, LinesNamingNoKeyOrTooBigAValueAreLoggedAsIgnored) {
  hostfix::TempDir dir;
  const std::string content =
      "; comment\r\n"
      "\r\n"
      "EXPCHANCE=1\r\n"
      "STRAMT = 5\r\n"
      "expchance=1\r\n"
      "GOLDMOST=4,000,000\r\n"
      "NOSUCH=\x01\r\n"
      "HITAMT=32767\r\n"
      "HITAMT=32768\r\n";
  EXPECT_TRUE(hostfix::WriteBytes(dir.File("quorvin.rat"),
                                  std::vector<uint8_t>(content.begin(), content.end())));
  TestDoor t;
  RecordingLog log;
  t.door.log = &log;
  OddsSettings odds;
  LoadOdds(t.door, odds, dir.path() + "/");
  // The log names the file by its full path and its name as stored on disk, hence the canonical
  // directory and the lower-case name.
  const std::string path = std::filesystem::canonical(dir.path()).string() + "/quorvin.rat";
  EXPECT_THAT(log.Events(), testing::ElementsAre("ignored: " + path + " line 4: \"STRAMT = 5\"",
                                                 "ignored: " + path + " line 5: \"expchance=1\"",
                                                 "ignored: " + path + " line 7: \"NOSUCH=\\x01\"",
                                                 "ignored: " + path + " line 9: \"HITAMT=32768\" (above 32767)"));
  EXPECT_EQ(odds.ExpChance, 1);
  // The refused 32768 leaves the 32767 of the line before it, not the default of 5.
  EXPECT_EQ(odds.HitAmt, 32767);
}

// Only a file that is not there gives the built-in odds: one that is there
// but cannot be opened or locked ends the visit with its reason, so a
// sysop's odds never silently become the defaults.
TEST(LoadOdds, AFileThatCannotBeOpenedOrLockedEndsTheVisit) {
  struct Case {
    FileOp op;
    int err;
    const char* shown;
  } cases[] = {
      {FileOp::kOpen, EIO, "QUORVIN.RAT cannot be read: Input/output error while opening."},
      {FileOp::kOpen, EACCES, "QUORVIN.RAT cannot be read: Permission denied while opening."},
      {FileOp::kLock, ENOLCK, "QUORVIN.RAT cannot be read: No locks available while locking."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    hostfix::TempDir dir;
    ASSERT_TRUE(hostfix::WriteBytes(dir.File("QUORVIN.RAT"), {'G', 'O', 'L', 'D', 'M', 'O', 'S', 'T', '=', '8'}));
    TestDoor t;
    OddsSettings odds;
    // Installed after the file is written, so that only LoadOdds meets the fault. The hook answers
    // an error number for the chosen operation and 0 for the others, which lets the lock case get
    // past the open.
    SetFileFaultHook([&](FileOp op, std::string_view) { return op == c.op ? c.err : 0; });
    try {
      LoadOdds(t.door, odds, dir.path() + "/");
      ADD_FAILURE() << "the visit went on with the built-in odds";
    } catch (const ProgramEnd& end) {
      EXPECT_EQ(end.kind, EndKind::kConfigError);
      // The end's reason carries the file's path, while the screen text checked below names only
      // the file.
      EXPECT_THAT(end.reason, ::testing::HasSubstr("/QUORVIN.RAT: "));
    }
    SetFileFaultHook(nullptr);
    EXPECT_NE(ScreenTextOf(t.screen).find(c.shown), std::string::npos);
  }
}
}  // namespace
