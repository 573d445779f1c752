#include "module/host_text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "module/high_score.h"
#include "module/scene_test_support.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

TEST(HostText, DropsWhatWouldBreakALineOrReachTheTerminal) {
  struct Case {
    std::string text;
    std::string for_file;
    std::string for_caller;
  } cases[] = {
      {"`%Bran`2noc", "`%Bran`2noc", "`%Bran`2noc"},  // the colour language stays
      {"Bob\r\n32767", "Bob32767", "Bob32767"},
      {"Lf\nName", "LfName", "LfName"},
      {"Ev\x1b[2J\x1b]0;owned\x07il", "Ev[2J]0;ownedil", "Ev[2J]0;ownedil"},
      {"a\tb\x01\x1f", "ab", "ab"},
      // The single-byte introducer only matters to a terminal.
      {"x\x9b" "2Jy", "x\x9b" "2Jy", "x2Jy"},
      // Code page 437 letters are printable; DEL is an erase to a terminal.
      {"\x80\x81\xe1\x7f\xff", "\x80\x81\xe1\xff", "\x80\x81\xe1\xff"},
      {"Bo\x7f\x7f" "Al", "BoAl", "BoAl"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HostTextForFile(c.text), c.for_file) << c.text;
    EXPECT_EQ(HostTextForCaller(c.text), c.for_caller) << c.text;
  }
}

struct VisitResult {
  std::string sent;                  // what the caller was sent
  std::vector<std::string> news;     // the news lines the visit added
  std::vector<std::string> record;   // TOPDART.DAT's lines afterwards
  std::vector<std::string> handoff;  // INFO.1's lines afterwards
};

// A remote visit: the caller asks who holds the darts record, beats it with
// three tens, then begs for gold, which is granted.
VisitResult DartsAndGold(const std::string& player, const std::string& holder,
                         const std::string& line6 = "") {
  SceneRun run;
  run.Remote();
  run.player().name = player;
  run.player().level = 12;
  run.layout.line6 = line6;
  run.Prepare();
  hostfix::WriteLines(run.module + "/TOPDART.DAT", {holder, "20"});
  run.random.Push(0);  // who departs through the back door
  for (int i = 0; i < 3; ++i)
    for (int32_t d : {2, 7, 0, 1, 0, 1, 0}) run.random.Push(d);  // a single 10
  run.Run("Y T P Y \r \r \r B G ", {0});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_THAT(run.ChangeTexts(), ::testing::Contains("gold 100 -> 4056260"));
  return {run.line.sent, run.NewsAdded(), hostfix::ReadLines(run.module + "/TOPDART.DAT"),
          run.HandOff()};
}

// The module's own output, colours and all, is what it always was.
TEST(HostText, AnOrdinaryVisitSendsTheSameBytesAsBefore) {
  VisitResult v = DartsAndGold("`%Brannoc", "`4Vesk");
  std::vector<uint8_t> want = hostfix::ReadBytes(QUORVIN_MODULE_TESTDATA "/ordinary_visit.ans");
  ASSERT_FALSE(want.empty());
  EXPECT_EQ(v.sent, std::string(want.begin(), want.end()));
  EXPECT_EQ(v.record, (std::vector<std::string>{"`%Brannoc", "30"}));
}

// A name with a line end in it set the record: the file still holds two
// lines, and the next caller reads the real score, not a forged one.
TEST(HostText, ANameWithLineEndsCannotForgeTheDartsRecord) {
  struct Case {
    std::string name;
    std::string holder;
  } cases[] = {{"Bob\r\n32767", "Bob32767"}, {"Lf\nName", "LfName"}, {"Cr\rX", "CrX"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.holder);
    VisitResult v = DartsAndGold(c.name, "Vesk");
    EXPECT_EQ(v.record, (std::vector<std::string>{c.holder, "30"}));
    SceneRun reader;
    reader.Prepare();
    hostfix::WriteLines(reader.module + "/TOPDART.DAT", v.record);
    EXPECT_EQ(ReadHighScore(reader.door, reader.module + "/"), (HighScore{c.holder, 30}));
    // The news line of the gold gift stays one line too.
    ASSERT_EQ(v.news.size(), 2u);
    EXPECT_THAT(v.news[0], HasSubstr(c.holder));
  }
}

// Control bytes in the player's name and in the record holder's reach
// neither the caller nor the files: the visit sends exactly what it sends
// for the names without them.
TEST(HostText, EscapeBytesInHostNamesNeverReachTheCaller) {
  const std::string player = "`%Bra\x1b[2Jnn\x9b" "5noc\r\n";
  const std::string holder = "Ev\x1b[2J\x1b]0;owned\x07il";
  VisitResult hostile = DartsAndGold(player, holder, "host\x1b[31mline");
  VisitResult clean =
      DartsAndGold(HostTextForCaller(player), HostTextForCaller(holder), "host[31mline");
  EXPECT_EQ(hostile.sent, clean.sent);
  EXPECT_THAT(hostile.sent, HasSubstr("Ev[2J]0;ownedil"));
  EXPECT_THAT(hostile.sent, Not(HasSubstr("\x1b]")));
  EXPECT_THAT(hostile.sent, Not(HasSubstr("\x07")));
  EXPECT_THAT(hostile.sent, Not(HasSubstr("\x9b")));
  EXPECT_THAT(hostile.sent, Not(HasSubstr("Bra\x1b")));
  EXPECT_EQ(hostile.news, clean.news);
  for (const std::string& line : hostile.news)
    EXPECT_EQ(HostTextForFile(line), line) << "a news line carries a control byte";
  // The hand-off file's carried lines lose their control bytes as well.
  ASSERT_EQ(hostile.handoff.size(), 14u);
  EXPECT_EQ(hostile.handoff[5], "host[31mline");
}

}  // namespace
