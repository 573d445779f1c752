/*
 * Plays whole visits to the bar from scripted keys and scripted random draws, then compares what
 * they left behind: the changed fields of the player's record, the news lines, the visit flag, the
 * hand-off file, the node log and the screen. One table of gift cases serves two tests, the first
 * checking the files and the screen, the second the log line found by the case's label. Draws are
 * used strictly in order, the first going to the one who leaves by the back door, so a change in
 * the order of draws in the gifts breaks these scripts. The arithmetic helpers are tested
 * directly, and the last tests cover a news file that is missing or cannot be written.
 */
#include "module/beg.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "door/recording_log.h"
#include "module/scene_test_support.h"

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAreArray;

// The rows cover both ways to an unchanged amount (level 12 and a low byte above 11), the low byte
// rule and the rounding of negative amounts. For 1,000,000, level 1 takes eleven halvings and
// level 0 twelve, hence 488 and 244.
TEST(ScaleByLevel, HalvesOncePerLevelBelowTwelve) {
  struct Case {
    int32_t amount;
    int16_t level;
    int32_t expected;
  } cases[] = {
      {1000000, 12, 1000000}, {1000000, 11, 500000}, {1000000, 1, 488},
      {1000000, 0, 244},      {4000000, 12, 4000000}, {4000000, 13, 4000000},
      {4000000, 200, 4000000}, {4000000, 256 + 11, 2000000},  // only the low byte counts
      {-1000, 11, -500},       // rounds toward zero
      {-3, 11, -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ScaleByLevel(c.amount, c.level), c.expected) << c.amount << " at level " << c.level;
}

TEST(AddCapped, StopsAtTheTopInsteadOfWrapping) {
  // The true sum is 2,151,000,000, which is above the greatest 32-bit value and would turn
  // negative if it wrapped.
  int32_t gold = 2147000000;
  AddCapped32(gold, 4000000);
  EXPECT_EQ(gold, 2147483647);
  gold = 2147483647;
  AddCapped32(gold, 1);
  EXPECT_EQ(gold, 2147483647);
  // Here the sum is exactly the greatest value, so it has to arrive there by plain addition; a cap
  // that cut in one too early would show.
  gold = 2147483646;
  AddCapped32(gold, 1);
  EXPECT_EQ(gold, 2147483647);
  gold = 100;
  AddCapped32(gold, 4000000);
  EXPECT_EQ(gold, 4000100);

  int16_t strength = 32740;
  AddCapped16(strength, 60);
  EXPECT_EQ(strength, 32767);
  int16_t charm = 32767;
  AddCapped16(charm, 1);
  EXPECT_EQ(charm, 32767);
  int16_t kids = 3;
  AddCapped16(kids, 1);
  EXPECT_EQ(kids, 4);
}

// The keys of a visit up to the gift menu: into the bar, past the pause, "B",
// past the "I'll listen" pause.
constexpr const char* kToGiftMenu = "Y B ";
// Has to match the separator that AddNews writes, character for character, since the news is
// compared as raw text with its colour codes.
constexpr const char* kSeparator = "`.                                `2-`0=`2-`0=`2-`0=`2-";

// One visit that asks for one gift. In `draws` the first number usually settles the odds, 0
// granting and 1 refusing, and after a refusal the next one picks the speech, 0 to 4. Charm
// differs: its first number is measured against the player's charm.
struct GiftCase {
  const char* label;
  std::function<void(SceneRun&)> setup;
  std::string keys;  // from the gift key on, the leaving pause included
  std::vector<int32_t> draws;  // after the departer's draw
  // Texts of the form "field old -> new", one for each field of the record that differs after the
  // visit. A field that changes without being listed fails the case.
  std::vector<std::string> changes;
  std::vector<std::string> news;
  // 0 when the visit has been used up, 1 when the player may still beg that day.
  int visit_flag;
  const char* fairy_line;
  // Pieces of text looked for on the screen, written without the colour codes that the source
  // texts carry.
  std::vector<std::string> shown;
};

void Level(SceneRun& r, int16_t level) { r.player().level = level; }

std::vector<GiftCase> GiftCases() {
  // Listed by every case, refusals included, and even by the one whose visit flag stays at 1, so
  // this field does not tell whether a gift was asked for.
  const std::string status = "status 1 -> 0";
  return {
      {"experience granted at level 1", nullptr, "E ", {0}, {"exp 50 -> 538", status}, {}, 0, "FAIRY NO",
       {"Your leg becomes wet, but you gained 488 experience"}},
      {"experience refused", nullptr, "E ", {1, 4}, {status}, {}, 0, "FAIRY NO",
       {"\"No.  I will not give this gift.\""}},
      {"strength granted at level 12, capped",
       [](SceneRun& r) {
         // At level 12 the gift is 60, which would bring 32740 to 32800. The record stops at 32767
         // while the text still names the full 60.
         Level(r, 12);
         r.player().strength = 32740;
       },
       "S  ", {0}, {"strength 32740 -> 32767", status}, {}, 0, "FAIRY NO",
       {"\"Yes, anything!\" you say in desperation.", "strength by 60..."}},
      {"a large per-level amount does not wrap round",
       [](SceneRun& r) {
         // Both limits act here: 5000 times 12 is 60000, cut to 32767 as the amount, and adding
         // that to a strength of 4 is then cut to 32767 again.
         Level(r, 12);
         r.write_rat = true;
         r.rat_lines = {"STRAMT=5000"};
       },
       "S  ", {0}, {"strength 4 -> 32767", status}, {}, 0, "FAIRY NO", {"strength by 32,767..."}},
      {"strength refused", nullptr, "S ", {1, 0}, {status}, {}, 0, "FAIRY NO",
       {"\"Brannoc, I cannot help you.\""}},
      {"defense granted at level 5", [](SceneRun& r) { Level(r, 5); }, "D ", {0},
       {"defense 3 -> 13", status}, {}, 0, "FAIRY NO",
       {"goblets.  Next time your Leather will guard you better.", "You gain 10 defense."}},
      {"defense refused", nullptr, "D ", {1, 1}, {status}, {}, 0, "FAIRY NO",
       {"\"I am sorry, Brannoc, not today."}},
      {"hitpoints granted at level 5", [](SceneRun& r) { Level(r, 5); }, "H ", {0},
       {"hp 20 -> 45", "hpmax 20 -> 45", status}, {}, 0, "FAIRY NO",
       {"You take it all down and feel 25 hitpoints better."}},
      {"hitpoints refused", nullptr, "H ", {1, 2}, {status}, {}, 0, "FAIRY NO",
       {"\"That is something you must earn on your own, Brannoc\""}},
      {"gold granted at level 12", [](SceneRun& r) { Level(r, 12); }, "G ", {0},
       {"gold 100 -> 4000100", status},
       {"  `2The `0Quorvin `2gives `0`%Brannoc `2some gold!", kSeparator}, 0, "FAIRY NO",
       {"\"Brannoc how could I say no to a friend?\"", "He gives you 4,000,000 gold."}},
      {"gold granted near the top, capped",
       [](SceneRun& r) {
         // At level 12 the gold is not halved, so the whole 4,000,000 meets a purse with room for
         // only 483,647 more.
         Level(r, 12);
         r.player().gold = 2147000000;
       },
       "G ", {0}, {"gold 2147000000 -> 2147483647", status},
       {"  `2The `0Quorvin `2gives `0`%Brannoc `2some gold!", kSeparator}, 0, "FAIRY NO", {}},
      {"gold refused", nullptr, "G ", {1, 3}, {status}, {}, 0, "FAIRY NO",
       {"After carefully thinking...."}},
      {"charm granted to a player at most CHARMWHO", nullptr, "C ", {0}, {"charm 10 -> 11", status}, {}, 0,
       "FAIRY NO", {"\"Well.. uhh, yeah.. for a guy,\" you stammer.", "Charm increased by 1"}},
      {"charm granted to a female player", [](SceneRun& r) { r.player().sex = 5; }, "C ", {9},
       {"charm 10 -> 11", status}, {}, 0, "FAIRY NO",
       {"\"Without a doubt, all signs point to yes,\" you say with a smile."}},
      {"charm refused above CHARMWHO", [](SceneRun& r) { r.player().charm = 100; }, "C ", {25, 4}, {status},
       {}, 0, "FAIRY NO", {"\"No.  I will not give this gift.\""}},
      {"charm granted at 25 of 100", [](SceneRun& r) { r.player().charm = 100; }, "C ", {24},
       {"charm 100 -> 101", status}, {}, 0, "FAIRY NO", {}},
      {"charm at the top stays there", [](SceneRun& r) { r.player().charm = 32767; }, "C ", {0}, {status}, {},
       0, "FAIRY NO", {"Charm increased by 1"}},
      {"a kid, named", nullptr, "KBo\r ", {0, 0, 0}, {"kids 0 -> 1", status},
       {"  `2The `0Quorvin `2gives `0`%Brannoc a kid!", "  `0`%Brannoc`2 names it `0\"`2Bo`0\"`2", kSeparator},
       0, "FAIRY NO",
       {"\"I think we still have a few of Marisel's down in the basement.\"", "Lefty returns with one.",
        "His name is \"Number 23\" right now...", "What will you name him: Bo"}},
      {"a girl", nullptr, "K\r ", {0, 49, 196}, {"kids 0 -> 1", status},
       {"  `2The `0Quorvin `2gives `0`%Brannoc a kid!", "  `0`%Brannoc`2 names it `0\"`2Number 1`0\"`2",
        kSeparator},
       0, "FAIRY NO", {"Her name is \"Number 219\" right now...", "What will you name her: Number 1"}},
      {"kid refused", nullptr, "K ", {1, 4}, {status}, {}, 0, "FAIRY NO", {}},
      {"friendship brings a horse", nullptr, "F ", {0}, {"horse 0 -> 1", status}, {}, 0, "FAIRY NO",
       {"out the back door, hop on a nearby horse, and swiftly ride off."}},
      {"friendship for a rider", [](SceneRun& r) { r.player().horse = 1; }, "F ", {0}, {status}, {}, 0,
       "FAIRY NO", {"out the back door, hop on your horse, and swiftly ride off."}},
      {"friendship refused", nullptr, "F ", {1, 4}, {status}, {}, 0, "FAIRY NO", {}},
      {"vibration, fairy caught", nullptr, "V ", {0}, {status}, {}, 0, "FAIRY YES",
       {"\"You filthy rat!  I will play no part in your vibrations!\" he screams.",
        "instead you catch it for later use!"}},
      {"vibration, fairy not caught", [](SceneRun& r) { r.player().sex = 5; }, "V ", {1}, {status}, {}, 0,
       "FAIRY NO",
       {"\"I have known you so long, Brannoc yet I had no idea you felt this way!\"",
        "it is nowhere to be found.  You hope it wasn't caught!"}},
      {"vibration with a fairy carried", [](SceneRun& r) { r.layout.fairy = true; }, "V ", {0}, {status}, {}, 0,
       "FAIRY YES", {"it is nowhere to be found.  You hope it wasn't caught!"}},
      {"nothing earns respect", nullptr, "N ", {}, {"charm 10 -> 11", status}, {}, 0, "FAIRY NO",
       {"\"Brannoc, you have come and asked for nothing.  I respect that.\"",
        "You feel all warm and fuzzy inside, and you gain 1 charm!"}},
      {"Enter is nothing; without respect the visit stays",
       [](SceneRun& r) {
         // With RESPECT at 0 the empty request gives no charm, and the visit flag is expected to
         // stay at 1.
         r.write_rat = true;
         r.rat_lines = {"RESPECT=0"};
       },
       "\r ", {}, {status}, {}, 1, "FAIRY NO",
       {"You feel all warm and fuzzy inside, but you don't get anything."}},
  };
}

TEST(BegMenu, EachGiftGrantedAndRefusedChangesExactlyItsBytes) {
  for (const GiftCase& c : GiftCases()) {
    SCOPED_TRACE(c.label);
    SceneRun run;
    // Cases that need no preparation carry nullptr, which makes an empty function that must not be
    // called.
    if (c.setup) c.setup(run);
    run.random.Push(0);  // the one who departs through the back door
    for (int32_t d : c.draws) run.random.Push(d);
    run.Run(std::string(kToGiftMenu) + c.keys);
    EXPECT_EQ(run.exit_code, 0);
    // Leftovers count as failures, because a draw or key that was not used means the visit took
    // another path than the script assumes, even if the results happen to agree.
    EXPECT_EQ(run.random.pending(), 0u) << "draws left over";
    EXPECT_EQ(run.keyboard.pending(), 0u) << "keys left over";
    // Compared without regard to order, while the news below must match line by line.
    EXPECT_THAT(run.ChangeTexts(), UnorderedElementsAreArray(c.changes));
    EXPECT_THAT(run.NewsAdded(), ElementsAreArray(c.news));
    EXPECT_EQ(run.VisitFlagOnDisk(0), c.visit_flag);
    std::vector<std::string> handoff = run.HandOff();
    // Stops the test here if the length is wrong, so that reading the fourth line, which holds the
    // fairy flag, stays within the list.
    ASSERT_EQ(handoff.size(), 14u);
    EXPECT_EQ(handoff[3], c.fairy_line);
    for (const std::string& text : c.shown) EXPECT_TRUE(run.Shown(text)) << "not shown: " << text;
  }
}

TEST(BegMenu, EachGiftAskedIsLoggedWithItsResult) {
  // Keyed by the labels of GiftCases, so a renamed or added case needs its entry here too. Near
  // the gold cap the log still tells the 4,000,000 granted and not the smaller rise in the record.
  const std::map<std::string, std::string> logged = {
      {"experience granted at level 1", "gift experience: granted 488"},
      {"experience refused", "gift experience: refused"},
      {"strength granted at level 12, capped", "gift strength: granted 60"},
      {"a large per-level amount does not wrap round", "gift strength: granted 32,767"},
      {"strength refused", "gift strength: refused"},
      {"defense granted at level 5", "gift defense: granted 10"},
      {"defense refused", "gift defense: refused"},
      {"hitpoints granted at level 5", "gift hitpoints: granted 25"},
      {"hitpoints refused", "gift hitpoints: refused"},
      {"gold granted at level 12", "gift gold: granted 4,000,000"},
      {"gold granted near the top, capped", "gift gold: granted 4,000,000"},
      {"gold refused", "gift gold: refused"},
      {"charm granted to a player at most CHARMWHO", "gift charm: granted 1"},
      {"charm granted to a female player", "gift charm: granted 1"},
      {"charm refused above CHARMWHO", "gift charm: refused"},
      {"charm granted at 25 of 100", "gift charm: granted 1"},
      {"charm at the top stays there", "gift charm: granted 1"},
      {"a kid, named", "gift kids: granted 1"},
      {"a girl", "gift kids: granted 1"},
      {"kid refused", "gift kids: refused"},
      {"friendship brings a horse", "gift friendship: granted a horse"},
      {"friendship for a rider", "gift friendship: granted (a horse already)"},
      {"friendship refused", "gift friendship: refused"},
      {"vibration, fairy caught", "gift vibration: granted a fairy"},
      {"vibration, fairy not caught", "gift vibration: refused"},
      {"vibration with a fairy carried", "gift vibration: refused"},
      {"nothing earns respect", "gift nothing: granted 1"},
      {"Enter is nothing; without respect the visit stays", "gift nothing: refused"},
  };
  for (const GiftCase& c : GiftCases()) {
    SCOPED_TRACE(c.label);
    // Fails with a clear message before logged.at would throw for a label that is not in the map.
    ASSERT_EQ(logged.count(c.label), 1u) << "no log line given for this case";
    SceneRun run;
    RecordingLog log;
    // Attached before the visit runs, since the start of the call is itself one of the expected
    // events.
    run.door.log = &log;
    if (c.setup) c.setup(run);
    run.random.Push(0);
    for (int32_t d : c.draws) run.random.Push(d);
    run.Run(std::string(kToGiftMenu) + c.keys);
    // The list is exact: one line for the start and one for the gift. A refusal logged twice, or a
    // gift logged both as granted and as refused, would fail.
    EXPECT_THAT(log.Events(), ElementsAre("start: local", logged.at(c.label)));
  }
}

TEST(BegMenu, ThePleaNamesTheGift) {
  SceneRun run;
  // The two draws are the departer and the odds, so the gold is granted.
  run.Run(std::string(kToGiftMenu) + "G ", {0, 0});
  EXPECT_TRUE(run.Shown("\"Please, please oh Quorvin, may I have some gold\""));
  EXPECT_TRUE(run.Shown("Begging the Quorvin for a gift"));
  EXPECT_TRUE(run.Shown("(V)ibration               (N)othing"));
}

TEST(BegMenu, TheRefusalSpeechHasThreeLines) {
  SceneRun run;
  // The draws are the departer, the refusal and speech number 3, the only one that runs over three
  // lines.
  run.Run(std::string(kToGiftMenu) + "E ", {0, 1, 3});
  std::string screen = ScreenText(run.screen);
  size_t first = screen.find("  \"Gifts are for those");
  ASSERT_NE(first, std::string::npos) << screen;
  // Searching from the first line onward, with the line break and two blanks in front, proves that
  // the speech goes on below it on lines of its own and is not wrapped by the screen.
  EXPECT_NE(screen.find("\n  Go and swing your sword", first), std::string::npos);
  EXPECT_NE(screen.find("\n  the fates will remember your name before I do.\"", first), std::string::npos);
}

// `typed` holds the keys given at the name prompt, and `expected` the name as the news carries it,
// colour codes included.
struct KidNameCase {
  const char* label;
  int16_t kids_before;
  std::string typed;
  std::string expected;
};

TEST(GiftKids, TheKidsName) {
  // The default number is the count after the gift, so 999 children before give "Number 1,000". In
  // the DEL case "Bob" loses two letters and "ill" follows, giving "Bill". In the long one the
  // first nineteen letters stay, and each further key replaces the twentieth, which ends as "y".
  const KidNameCase cases[] = {
      {"Enter keeps the default", 0, "\r", "Number 1"},
      {"a first key clears the default", 0, "Ada\r", "Ada"},
      {"backspace as the first key clears it too", 2, "\bX\r", "X"},
      // DEL erases: no DEL byte reaches the news every later caller reads.
      {"DEL erases as backspace does", 0, "\x7f" "Bob\x7f\x7f" "ill\r", "Bill"},
      {"colour codes only give the default", 0, "`4`2\r", "Number 1"},
      {"coloured names are kept", 0, "`4Red\r", "`4Red"},
      {"at most 20 characters, the last typed last", 0, "abcdefghijklmnopqrstuvwxy\r", "abcdefghijklmnopqrsy"},
      {"the count carries thousands separators", 999, "\r", "Number 1,000"},
  };
  for (const KidNameCase& c : cases) {
    SCOPED_TRACE(c.label);
    SceneRun run;
    run.player().kids = c.kids_before;
    // Four draws are needed: the departer, the odds, boy or girl, and the number the child bears
    // before it is named. The blank after the name answers the leaving pause.
    run.Run(std::string(kToGiftMenu) + "K" + c.typed + " ", {0, 0, 0, 0});
    std::vector<std::string> news = run.NewsAdded();
    // The gift, the name and the separator. The count is asserted first because the name is then
    // read by its index.
    ASSERT_EQ(news.size(), 3u);
    EXPECT_EQ(news[1], "  `0`%Brannoc`2 names it `0\"`2" + c.expected + "`0\"`2");
  }
}

TEST(AddNews, AMissingNewsFileIsCreatedWithTheGoldLines) {
  SceneRun run;
  run.layout.news.clear();
  // The host's files are set up first and the news file is then removed, so the visit itself
  // starts without one.
  run.Prepare();
  std::remove((run.host + "/LOGNOW.TXT").c_str());
  run.Run(std::string(kToGiftMenu) + "G ", {0, 0});
  // Exactly two lines, so the new file begins with the gold line and has no heading or blank line
  // before it.
  EXPECT_THAT(hostfix::ReadLines(run.host + "/LOGNOW.TXT"),
              ElementsAreArray({std::string("  `2The `0Quorvin `2gives `0`%Brannoc `2some gold!"),
                                std::string(kSeparator)}));
  EXPECT_EQ(run.VisitFlagOnDisk(0), 0);
}

TEST(AddNews, AFailedWriteEndsTheVisitWithTheGiftAndTheVisitBothSaved) {
  SceneRun run;
  run.Prepare();
  // Fails only writes to a path containing LOGNOW, as if the disk were full; 0 lets every other
  // file operation through, so the player's record can still be saved.
  SetFileFaultHook([](FileOp op, std::string_view path) {
    return op == FileOp::kWrite && path.find("LOGNOW") != std::string_view::npos ? ENOSPC : 0;
  });
  run.Run(std::string(kToGiftMenu) + "G ", {0, 0});
  // Taken away before the checks, so the fault reaches neither the files read below nor the tests
  // that run later.
  SetFileFaultHook(nullptr);
  EXPECT_EQ(run.exit_code, 0);
  // The gold gift at level 1 is 4,000,000 halved eleven times, 1953, which makes 2053 of 100. Both
  // changes on disk show that the save came before the failed news line.
  EXPECT_THAT(run.ChangeTexts(), ElementsAreArray({"gold 100 -> 2053", "status 1 -> 0"}));
  EXPECT_THAT(run.NewsAdded(), IsEmpty());
  // The gift is not given twice: its visit is spent on disk too. The
  // hand-off file is rewritten only at a normal end.
  EXPECT_EQ(run.DayFile()[0], 0);
  EXPECT_EQ(run.InfoFile(), run.info_before);
  // The one key left is the final blank of the script, meant for the pause on leaving.
  EXPECT_EQ(run.keyboard.pending(), 1u) << "the leaving pause was never reached";
}

}  // namespace
