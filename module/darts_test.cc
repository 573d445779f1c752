/*
 * Checks the darts game, first its two scoring functions with plain numbers and then whole visits
 * driven by scripted draws and keys. A throw consumes its draws in a fixed order: the starting
 * column, one multiplier for each pass of the aiming loop, then five drifts. Keys queued
 * beforehand release the dart on the first pass, which makes the landing column predictable. The
 * direction of the slide carries over from throw to throw, so a throw's result can depend on the
 * one before. The visits are judged by gold, record file, visit flag, log and screen.
 */
#include "module/darts.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "door/recording_log.h"
#include "module/scene_test_support.h"

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Takes both ends of each band, as an edge moved by one column would change a score. Column 39
// alone gives 100; 60 is the last column that scores and 61 the first that doesn't.
TEST(BandPoints, ColumnsToPoints) {
  const std::pair<int, int> cases[] = {
      {14, 0},  {18, 0},  {19, 10}, {26, 10}, {27, 25}, {32, 25}, {33, 50}, {36, 50},
      {37, 75}, {38, 75}, {39, 100}, {40, 75}, {41, 75}, {42, 50}, {45, 50}, {46, 25},
      {51, 25}, {52, 10}, {59, 10}, {60, 10}, {61, 0},  {65, 0},
  };
  for (auto [column, points] : cases) EXPECT_EQ(BandPoints(column), points) << "column " << column;
}

// The prize is total * (1 + 2 + ... + level) * level. For 300 at level 12 that is 300 * 78 * 12 =
// 280800. Levels below 1 give 0.
TEST(DartsPrize, GrowsWithTheLevel) {
  EXPECT_EQ(DartsPrize(30, 1), 30);
  EXPECT_EQ(DartsPrize(300, 12), 280800);
  EXPECT_EQ(DartsPrize(100, 2), 600);  // (100 + 200) * 2
  EXPECT_EQ(DartsPrize(100, 0), 0);
  EXPECT_EQ(DartsPrize(100, -3), 0);
  // The true product is about 1.6e16, which fits the 64-bit sum and is then cut to the 32-bit top.
  EXPECT_EQ(DartsPrize(900, 32767), 2147483647);  // held to 32 bits
}

// Into the bar, "P", past the warning, yes to the colours, past the
// instructions.
const std::string kToDarts = "Y P Y ";

// Draws of one throw released at the first aiming step: the starting column
// (19 + start), the multiplier (7 keeps the single), five drifts (0 right).
std::vector<int32_t> ThrowDraws(int32_t start, int32_t multiplier, std::vector<int32_t> drifts) {
  // Fits a throw released on the first pass only. A longer slide needs one more multiplier draw
  // per pass, placed before the drifts.
  std::vector<int32_t> d{start, multiplier};
  d.insert(d.end(), drifts.begin(), drifts.end());
  return d;
}
// A single 10: from 21, one step right to 22, drifting to 23.
std::vector<int32_t> Ten() { return ThrowDraws(2, 7, {0, 1, 0, 1, 0}); }
// A triple 100: from 37 to 38, drifting to 39.
std::vector<int32_t> Triple100() { return ThrowDraws(18, 1, {0, 1, 0, 1, 0}); }

// Plays three throws, each released at once. Setup of the player must be done before the call.
void RunGame(SceneRun& run, const std::vector<std::vector<int32_t>>& throws, const std::string& after = "Q") {
  run.Prepare();
  // Taken by the visit before the darts begin; without it the first throw's starting column would
  // be used up there and all later draws would shift by one.
  run.random.Push(0);
  for (const auto& t : throws)
    for (int32_t d : t) run.random.Push(d);
  // Each throw takes Enter to release and a space for a pause. The third throw has no pause of its
  // own, so the last space answers the one after the prize.
  run.Run(kToDarts + "\r \r \r " + after);
}

// Prepare runs first so that this record replaces the starting one. RunGame calls Prepare again,
// and the record written here has to survive that.
void WriteRecord(SceneRun& run, const std::string& name, const std::string& score) {
  run.Prepare();
  hostfix::WriteLines(run.module + "/TOPDART.DAT", {name, score});
}

std::vector<std::string> Record(const SceneRun& run) { return hostfix::ReadLines(run.module + "/TOPDART.DAT"); }

// The total of 30 stays under the starting record of 50, so the prize is single: 30 * 1 * 1. The
// record file must be left as it was.
TEST(PlayDarts, ThreeTensAtLevelOneEarnThirtyBelowTheRecord) {
  SceneRun run;
  RunGame(run, {Ten(), Ten(), Ten()});
  EXPECT_EQ(run.random.pending(), 0u);
  EXPECT_EQ(run.keyboard.pending(), 0u);
  EXPECT_THAT(run.ChangeTexts(), ElementsAre("gold 100 -> 130", "status 1 -> 0"));
  EXPECT_TRUE(run.Shown("\"You're up to 10 now,\" says Quorvin."));
  EXPECT_TRUE(run.Shown("\"You're up to 20 now,\" says Quorvin."));
  EXPECT_TRUE(run.Shown("\"30!  That is absolutely outstanding,\" says the Quorvin."));
  EXPECT_TRUE(run.Shown("\"Not quite as good as the 50 of Lefty, though."));
  EXPECT_TRUE(run.Shown("Here is 30 gold!\""));
  EXPECT_THAT(Record(run), ElementsAre("Lefty", "50"));  // the starting record
  EXPECT_EQ(run.VisitFlagOnDisk(0), 0);
  EXPECT_THAT(run.NewsAdded(), ElementsAre());
}

TEST(PlayDarts, ACompletedGameLogsItsTotalAndAnEarlyLeaveNothing) {
  SceneRun run;
  RecordingLog log;
  run.door.log = &log;
  RunGame(run, {Triple100(), Ten(), Ten()});
  EXPECT_THAT(log.Events(), ElementsAre("start: local", "darts: total 320"));

  SceneRun left;
  RecordingLog none;
  left.door.log = &none;
  left.Prepare();
  left.random.Push(0);
  // One finished throw comes first, to show that its points leave no trace in the log when the
  // game is given up later.
  for (int32_t d : Ten()) left.random.Push(d);
  left.random.Push(2);  // the throw left with Esc
  left.random.Push(7);
  left.Run(kToDarts + "\r \x1b Q");
  EXPECT_EQ(left.random.pending(), 0u);
  EXPECT_THAT(none.Events(), ElementsAre("start: local"));
}

// 30 beats 20, so the prize of 30 becomes 60. The new record keeps the colour code of the player's
// name.
TEST(PlayDarts, BeatingTheRecordDoublesThePrizeAndTakesTheRecord) {
  SceneRun run;
  WriteRecord(run, "`4Vesk", "20");
  RunGame(run, {Ten(), Ten(), Ten()});
  EXPECT_THAT(run.ChangeTexts(), ElementsAre("gold 100 -> 160", "status 1 -> 0"));
  EXPECT_TRUE(run.Shown("\"It's even better than the 20 by Vesk!"));
  EXPECT_TRUE(run.Shown("Here is 60 gold!\""));
  EXPECT_THAT(Record(run), ElementsAre("`%Brannoc", "30"));
}

// Only a higher total takes the record; a tie pays the single prize and leaves the holder in
// place.
TEST(PlayDarts, ATotalEqualToTheRecordEarnsTheSinglePrize) {
  SceneRun run;
  WriteRecord(run, "Vesk", "30");
  RunGame(run, {Ten(), Ten(), Ten()});
  EXPECT_THAT(run.ChangeTexts(), ElementsAre("gold 100 -> 130", "status 1 -> 0"));
  EXPECT_TRUE(run.Shown("\"Not quite as good as the 30 of Vesk, though."));
  EXPECT_THAT(Record(run), ElementsAre("Vesk", "30"));
}

// Holder and player are compared without colour codes, which picks the wording about one's own
// score. The file is still rewritten, now with the coded name.
TEST(PlayDarts, TheHolderBeatsHisOwnScore) {
  SceneRun run;
  WriteRecord(run, "Brannoc", "20");  // the same name once the codes are gone
  RunGame(run, {Ten(), Ten(), Ten()});
  EXPECT_TRUE(run.Shown("\"In fact you beat your own high score of 20!"));
  EXPECT_THAT(Record(run), ElementsAre("`%Brannoc", "30"));
}

TEST(PlayDarts, TheHolderBelowHisOwnScore) {
  SceneRun run;
  WriteRecord(run, "`%Brannoc", "200");
  RunGame(run, {Ten(), Ten(), Ten()});
  EXPECT_TRUE(run.Shown("\"Not quite as good as your high score of 200, though."));
}

TEST(PlayDarts, ATriple100) {
  SceneRun run;
  run.player().level = 12;
  RunGame(run, {Triple100(), Ten(), Ten()});
  EXPECT_TRUE(run.Shown("300!!"));
  EXPECT_TRUE(run.Shown("\"You're up to 300 now,\" says Quorvin."));
  // 320 at level 12: 320 * 78 * 12, doubled for the record.
  EXPECT_THAT(run.ChangeTexts(), ElementsAre("gold 100 -> 599140", "status 1 -> 0"));
  EXPECT_TRUE(run.Shown("Here is 599,040 gold!\""));
}

// 900 at level 12 earns 900 * 78 * 12 = 842400, doubled to 1684800, but only 83647 fits under the
// top. The record is taken all the same.
TEST(PlayDarts, ADoubledPrizeForTheRichStopsAtTheTop) {
  SceneRun run;
  run.player().level = 12;
  run.player().gold = 2147400000;
  RunGame(run, {Triple100(), Triple100(), Triple100()});
  EXPECT_THAT(run.ChangeTexts(), ElementsAre("gold 2147400000 -> 2147483647", "status 1 -> 0"));
  EXPECT_THAT(Record(run), ElementsAre("`%Brannoc", "900"));
}

// A multiplier draw of 0 makes the throw negative, so the total goes 300, 200, 210. The word down
// follows from the score of the throw, even with a total above zero.
TEST(PlayDarts, NegativeOnTheHundredSaysDownWhileTheTotalIsPositive) {
  SceneRun run;
  RunGame(run, {Triple100(), ThrowDraws(18, 0, {0, 1, 0, 1, 0}), Ten()});
  EXPECT_TRUE(run.Shown("-100!!"));
  EXPECT_TRUE(run.Shown("\"You're down to 200 now,\" says Quorvin."));
  EXPECT_TRUE(run.Shown("\"210!  That is absolutely outstanding,\""));
}

TEST(PlayDarts, ADartReleasedAtColumn19ScoresNothingAndNothingIsHorrible) {
  SceneRun run;
  // From 59 the dart steps to 60 and turns left; drifting right it ends
  // off the board. The next throw starts at 20 moving left, is released at
  // 19 and drifts left to 14; the last starts at 59 again.
  RunGame(run, {ThrowDraws(40, 7, {0, 0, 0, 0, 0}), ThrowDraws(1, 7, {1, 1, 1, 1, 1}),
                ThrowDraws(40, 7, {0, 0, 0, 0, 0})});
  EXPECT_EQ(run.random.pending(), 0u);
  EXPECT_TRUE(run.Shown("\"You're up to 0 now,\" says Quorvin."));
  EXPECT_TRUE(run.Shown("\"0!  That is absolutely horrible,\" says the Quorvin."));
  // A total of 0 earns no gold, yet the visit is spent, because the flag is cleared before the
  // total is judged.
  EXPECT_THAT(run.ChangeTexts(), ElementsAre("status 1 -> 0"));
  EXPECT_EQ(run.VisitFlagOnDisk(0), 0);  // still a game played
}

TEST(PlayDarts, TheDartSlidesBouncesAndKeepsItsDirection) {
  SceneRun run;
  run.Prepare();
  // Throw 1 starts at 57 moving right: 58, 59, turns, 58, 57; released there
  // and drifting left to 52 (10). Throw 2 starts at 30, still moving left:
  // released at 29, ends at 30 (25). Throw 3: a 10.
  for (int32_t d : {0, 38, 7, 7, 7, 7, 1, 1, 1, 1, 1}) run.random.Push(d);
  for (int32_t d : {11, 7, 0, 1, 0, 1, 0}) run.random.Push(d);
  // The dart still moves left here, so this throw goes from 21 to 20 and drifts to 21 instead of
  // 23; both columns lie in the same band of 10.
  for (int32_t d : Ten()) run.random.Push(d);
  run.keyboard.Type(kToDarts);
  // The key turns up only after three polls, so the fourth pass releases the dart. That is why the
  // first throw has four multiplier draws.
  run.keyboard.TypeAfterPolls(3, "\r");
  run.keyboard.Type(" \r \r Q");
  run.Run("");
  EXPECT_EQ(run.random.pending(), 0u);
  EXPECT_TRUE(run.Shown("\"You're up to 10 now,\""));
  EXPECT_TRUE(run.Shown("\"You're up to 35 now,\""));
  EXPECT_TRUE(run.Shown("\"45!  That is absolutely outstanding,\""));
}

TEST(PlayDarts, TheBoardAndItsLabels) {
  SceneRun run;
  RunGame(run, {Ten(), Ten(), Ten()});
  // The screen as it stood after the first throw.
  const std::string* at_release = nullptr;
  size_t snapshot = 0;
  // Finds the first saved screen with the total of the first throw. The index is kept because the
  // colour check below reads the cells saved under the same number.
  for (; snapshot < run.keyboard.screens.size(); ++snapshot)
    if (run.keyboard.screens[snapshot].find("You're up to 10") != std::string::npos) {
      at_release = &run.keyboard.screens[snapshot];
      break;
    }
  ASSERT_NE(at_release, nullptr);
  std::vector<std::string> rows;
  size_t start = 0;
  // Cuts the screen at its newlines, so rows[8] is screen row 9 and character 0 of a row is column
  // 1.
  for (size_t nl; (nl = at_release->find('\n', start)) != std::string::npos; start = nl + 1)
    rows.push_back(at_release->substr(start, nl - start));
  ASSERT_GE(rows.size(), 18u);
  EXPECT_EQ(rows[8], std::string(38, ' ') + "1");
  EXPECT_EQ(rows[9], std::string(36, ' ') + "7 0 7");
  EXPECT_EQ(rows[10], std::string(18, ' ') + "   10     25   50 5 0 5 50   25     10");
  EXPECT_EQ(rows[11], std::string(18, ' ') + std::string(41, '\xB2'));
  EXPECT_EQ(rows[4].substr(17, 12), "Multiplier: ");
  EXPECT_EQ(rows[4].substr(29, 6), "Single");
  // The board's bands: light green, green, light green ... in nine bands.
  const int band_end[] = {26, 32, 36, 38, 39, 41, 45, 51, 59};
  int band = 0;
  for (int col = 19; col <= 59; ++col) {
    // One step per column is enough, since each band is at least one column wide and the last ends
    // where the loop does.
    if (col > band_end[band]) ++band;
    // Each cell is a character byte followed by its attribute byte, 80 cells to a row; the low
    // four bits of the attribute are the foreground colour, 10 for light green and 2 for green.
    uint8_t fg = run.keyboard.cells[snapshot][((12 - 1) * 80 + (col - 1)) * 2 + 1] & 0x0F;
    EXPECT_EQ(fg, band % 2 == 0 ? 10 : 2) << "column " << col;
    EXPECT_EQ(run.keyboard.cells[snapshot][((12 - 1) * 80 + (col - 1)) * 2], 0xB2);
  }
}

// Leaves at the first, second and third throw in turn. Points already made are dropped, with no
// gold and no record, and the visit flag stays 1.
TEST(PlayDarts, EscAtAnyThrowKeepsTheVisit) {
  for (int at = 1; at <= 3; ++at) {
    SCOPED_TRACE(at);
    SceneRun run;
    run.Prepare();
    run.random.Push(0);
    for (int t = 1; t < at; ++t)
      for (int32_t d : Ten()) run.random.Push(d);
    run.random.Push(2);  // the starting column of the throw left with Esc
    // The aiming loop draws a multiplier before it looks for a key, so even a throw left at once
    // uses two draws, but no drifts.
    run.random.Push(7);
    std::string keys = kToDarts;
    for (int t = 1; t < at; ++t) keys += "\r ";
    keys += "\x1b Q";
    run.Run(keys);
    EXPECT_EQ(run.random.pending(), 0u);
    EXPECT_EQ(run.keyboard.pending(), 0u);
    EXPECT_TRUE(run.Shown("\"You are always no fun when it comes to darts!\" whines the Quorvin."));
    EXPECT_THAT(run.ChangeTexts(), ElementsAre("status 1 -> 0"));
    EXPECT_EQ(run.VisitFlagOnDisk(0), 1);
    EXPECT_THAT(Record(run), ElementsAre("Lefty", "50"));
  }
}

// The answer N returns before the record is read or a dart is thrown, so the single draw given is
// the one made ahead of the game.
TEST(PlayDarts, NoColoursNoDartsAndTheVisitStays) {
  SceneRun run;
  run.Run("Y P N Q", {0});
  EXPECT_TRUE(run.Shown("\"Then you can't play darts!\" shouts Lefty."));
  EXPECT_TRUE(run.Shown("You cry.  Its not such a beautiful thing."));
  EXPECT_TRUE(run.Shown("Well, can you (Y/N) [Y]: N"));
  EXPECT_THAT(run.ChangeTexts(), ElementsAre("status 1 -> 0"));
  EXPECT_EQ(run.VisitFlagOnDisk(0), 1);
}

TEST(PlayDarts, AfterAGameTheQuorvinGrowsWearyButStillTalks) {
  SceneRun run;
  // After the game, P is chosen a second time and then T. The second P must use no draws and pay
  // nothing, so the gold below is that of one game.
  RunGame(run, {Ten(), Ten(), Ten()}, "P T Q");
  EXPECT_EQ(run.keyboard.pending(), 0u);
  EXPECT_TRUE(run.Shown("\"I grow weary of darts.  Hurry up and beg me for a gift!\" demands Quorvin."));
  EXPECT_TRUE(run.Shown("\"When Lefty got a 50, I imagine,\" he answers"));
  EXPECT_THAT(run.ChangeTexts(), ElementsAre("gold 100 -> 130", "status 1 -> 0"));
}

TEST(PlayDarts, ACallerWhoHangsUpWhileTheDartSlidesEndsTheCall) {
  SceneRun run;
  run.Remote();
  run.line.drop_when_empty = true;
  run.MarkHandOff();
  for (int32_t d : {0, 2}) run.random.Push(d);
  run.Run(kToDarts);  // and then nothing: the caller is gone
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_THAT(run.ChangeTexts(), ElementsAre("status 1 -> 0"));
  EXPECT_EQ(run.InfoFile(), run.info_before);
  // Each pass of the loop sleeps 50 ms, so this allows 200 passes at most before the lost carrier
  // must be noticed.
  EXPECT_LT(run.clock.waited_ms(), 10000) << "the dart kept sliding";
}

// No key ever comes, so the loop has to notice the spent time by itself. The game never finishes,
// hence the visit flag stays 1.
TEST(PlayDarts, TheCallersTimeRunsOutWhileTheDartSlides) {
  SceneRun run;
  run.layout.time_left = 1;
  run.Run(kToDarts, {0, 2});  // and no key to release the dart
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_TRUE(run.Shown("GOD STRIKES YOU UNCONSCIOUS ***)")) << ScreenText(run.screen);
  EXPECT_THAT(run.ChangeTexts(), ElementsAre("status 1 -> 0"));
  EXPECT_EQ(run.VisitFlagOnDisk(0), 1);
  EXPECT_LT(run.clock.waited_ms(), 70000);
}

}  // namespace
