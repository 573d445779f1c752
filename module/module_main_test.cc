#include "module/module_main.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

#include "door/door.h"
#include "door/node_log.h"
#include "door/recording_log.h"
#include "platform/files.h"
#include "module/scene_test_support.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

namespace fs = std::filesystem;

// Every file under dir with its bytes, to prove a run touched nothing.
std::map<std::string, std::vector<uint8_t>> Snapshot(const std::string& dir) {
  // The map sorts by path, so two snapshots compare equal whatever order the directory is walked
  // in. An added, removed or altered regular file makes them differ; an empty directory does not
  // show.
  std::map<std::string, std::vector<uint8_t>> files;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) files[e.path().string()] = hostfix::ReadBytes(e.path().string());
  return files;
}

// A QUORVIN.DAT image: every flag 1 but the given ones 0, the given day.
std::vector<uint8_t> DayFileImage(int32_t day, std::vector<int> used, uint8_t further = 1) {
  // The image is 1322 bytes, the size below which the module calls QUORVIN.DAT too short. Whatever
  // the loops below do not set stays 0 and is compared as well, since the tests check the whole
  // file.
  std::vector<uint8_t> b(1322, 0);
  // Entries 0 to 150 are the visit flags, one for each valid player index; 1 means the visit is
  // still to be had, 0 that it is spent.
  for (int i = 0; i < 151; ++i) b[i] = 1;
  // Bytes 151 to 603 take a value of the test's choosing, so that a test can tell whether a day
  // reset leaves them alone.
  for (int i = 151; i < 604; ++i) b[i] = further;
  for (int i : used) b[i] = 0;
  // The day is stored low byte first at offsets 1057 to 1060: day 100 gives 100, 0, 0, 0. The cast
  // to unsigned makes the bytes of a negative day well defined too.
  for (int k = 0; k < 4; ++k) b[1057 + k] = static_cast<uint8_t>(static_cast<uint32_t>(day) >> (8 * k));
  return b;
}

TEST(ModuleMain, WithoutArgumentsOnlyTheNoticeAndNoFileTouched) {
  SceneRun run;
  run.args.clear();
  run.Prepare();
  auto before = Snapshot(run.temp.path());
  run.Run("Y Q");
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.console.str(),
            "\n"
            "Quorvin is a VARN IGM and can only be called from inside VARN!\n"
            "\n"
            "Use QUORCFG.EXE to install it, then just run VARN normally and visit the\n"
            "\"other places\" area to see it!\n"
            "\n");
  EXPECT_EQ(Snapshot(run.temp.path()), before);
  // "Y Q" is three keys, the space included, so three still pending means that the run never read
  // the keyboard.
  EXPECT_EQ(run.keyboard.pending(), 3u);
  // The notice goes through g.console alone; the local screen keeps its 25 empty rows.
  EXPECT_EQ(ScreenText(run.screen), std::string(25, '\n'));
}

TEST(ModuleMain, InASystemProgramDirectoryOnlyTheWayToAModuleDirectory) {
  SceneRun run;
  RecordingLog log;
  run.door.log = &log;
  run.game.in_system_directory = true;
  run.Prepare();
  auto before = Snapshot(run.temp.path());
  run.Run("Y Q");
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_THAT(run.console.str(), HasSubstr("that would be " + run.module + "/,\na system program directory"));
  EXPECT_THAT(run.console.str(), HasSubstr("    quorcfg install VARN_DIR MODULE_DIR\n"));
  EXPECT_EQ(Snapshot(run.temp.path()), before);
  // A log is attached here, yet ModuleMain returns before its first LogEvent, so even the start
  // event is absent.
  EXPECT_TRUE(log.lines.empty());
  EXPECT_EQ(run.keyboard.pending(), 3u);
}

TEST(ModuleMain, ARepeatVisitLeavesTheHandOffAndTheVisitFlagsAlone) {
  SceneRun run;
  run.Prepare();
  hostfix::WriteBytes(run.host + "/QUORVIN.DAT", DayFileImage(100, {0}));
  run.day_before = run.DayFile();
  run.MarkHandOff();
  run.Run(" ");
  EXPECT_EQ(run.keyboard.pending(), 0u);
  EXPECT_TRUE(run.Shown("You are about walk back into the bar when you realize it wouldn't"));
  EXPECT_TRUE(run.Shown("be fun to have the quorvin go medievel on your hiney."));
  EXPECT_EQ(run.InfoFile(), run.info_before);
  EXPECT_EQ(run.DayFile(), run.day_before);
  EXPECT_THAT(run.ChangeTexts(), ElementsAre("status 1 -> 0"));
  // A normal end of its own kind, which the log tells apart.
  EXPECT_EQ(run.door.end.kind, EndKind::kRepeatVisit);
  EXPECT_EQ(EndText(run.door.end), "repeat visit");
}

TEST(ModuleMain, NoAtTheDoorStillEndsTheVisitNormally) {
  SceneRun run;
  // The space answers the pause in Leaving. After a No the bar menu never runs, last_menu_key
  // keeps its initial 'X', and only 'Q' skips that pause.
  run.Run("N ");
  EXPECT_EQ(run.keyboard.pending(), 0u) << "the pause after No";
  EXPECT_TRUE(run.Shown("He was probably busy with someone else anyway."));
  EXPECT_THAT(run.ChangeTexts(), ElementsAre("status 1 -> 0"));
  std::vector<std::string> handoff = run.HandOff();
  ASSERT_EQ(handoff.size(), 14u);
  EXPECT_EQ(handoff[3], "FAIRY NO");
  EXPECT_EQ(handoff[4], "60");  // the minutes left
  // Declining does not spend the visit, so the caller may come back the same day.
  EXPECT_EQ(run.VisitFlagOnDisk(0), 1);
  EXPECT_EQ(run.DayFile(), DayFileImage(100, {}, 1));  // a new file for today
}

TEST(ModuleMain, EnterIsYesAndOtherKeysAreIgnored) {
  SceneRun run;
  // ChooseKey accepts only Y, N and Enter, so x and q are passed over. Enter is not 'N' and
  // therefore takes the yes branch; the space passes the pause, Q leaves the bar, and draw 2 names
  // Vornek.
  run.Run("xq\r Q", {2});
  EXPECT_EQ(run.keyboard.pending(), 0u);
  EXPECT_TRUE(run.Shown("As you enter Lefty's, you see Vornek depart through a back door."));
  EXPECT_TRUE(run.Shown("Hurry, he is staring [B]:"));
}

TEST(ModuleMain, QuitLeavesWithoutAPause) {
  SceneRun run;
  run.MarkHandOff();
  run.Run("Y Q");
  // With a pause and no key left the wait would have ended for inactivity,
  // before the hand-off file was written.
  EXPECT_NE(run.InfoFile(), run.info_before);
  EXPECT_EQ(run.HandOff()[3], "FAIRY NO");
  // The limit is on the run's own clock, which counts the waits; a pause left without a key would
  // have pushed it past a minute.
  EXPECT_LT(run.clock.waited_ms(), 60000);
}

TEST(ModuleMain, EnterAtTheBarMenuBegs) {
  SceneRun run;
  run.Run("Y \r N ");
  EXPECT_TRUE(run.Shown("\"Ok.  I'll listen,\" says the Quorvin"));
  // The charm is the visit's doing, while the status is cleared by ModuleExit; both reach the disk
  // in the one record written at the end.
  EXPECT_THAT(run.ChangeTexts(), ElementsAre("charm 10 -> 11", "status 1 -> 0"));
}

TEST(ModuleMain, TheDeparters) {
  const char* names[] = {"Pellard", "Tobrenn", "Vornek", "Ostrel", "Marisel"};
  for (int i = 0; i < 5; ++i) {
    SceneRun run;
    // The scripted draw is the index into the departers: draw 3 must show Ostrel. Reordering the
    // names in the scene would fail here, and each draw gets a new SceneRun because a visit leaves
    // changed files behind.
    run.Run("Y Q", {i});
    EXPECT_TRUE(run.Shown(std::string("you see ") + names[i] + " depart through a back door.")) << names[i];
  }
}

TEST(ModuleMain, ANewDayReArmsEveryFlagEvenForANo) {
  // One day behind and one day ahead: the reset depends on the stored day being different, not on
  // its being older.
  for (int32_t stored_day : {99, 101}) {
    SCOPED_TRACE(stored_day);
    SceneRun run;
    run.Prepare();
    // The spent flags are the caller's own, one in the middle and the last valid one, so a reset
    // loop that stops short or covers only the caller is noticed. The 9s mark the bytes after the
    // flags.
    hostfix::WriteBytes(run.host + "/QUORVIN.DAT", DayFileImage(stored_day, {0, 7, 150}, 9));
    run.Run("N ");
    EXPECT_TRUE(run.Shown("He was probably busy"));
    // All 151 flags are back to 1 and the day is 100, but the 9s are still there: the reset must
    // not run past index 150. Answering No still saves the file, because Leaving follows both
    // answers.
    EXPECT_EQ(run.DayFile(), DayFileImage(100, {}, 9));
  }
}

TEST(ReadNodeNumber, TheLowByteOfTheFirstArgument) {
  // Blanks before the number and a "$" for hexadecimal are accepted, but a blank after it makes
  // the whole text count as 0. The mask then keeps the low 8 bits: 257 is 0x101 and gives 1, -1 is
  // 0xFFFF and gives 255.
  const std::pair<const char*, int> cases[] = {{"1", 1}, {"257", 1}, {"  12", 12}, {"$1F", 31},
                                               {"abc", 0}, {"12 ", 0}, {"-1", 255}};
  for (auto [arg, node] : cases) {
    SceneRun run;
    run.door.args = {arg};
    EXPECT_EQ(ReadNodeNumber(run.door), node) << arg;
  }
}

TEST(ModuleMain, AMissingTimeFileEndsBeforeAnyFileIsWritten) {
  SceneRun run;
  run.Prepare();
  fs::remove(run.host + "/TIME.DAT");
  auto before = Snapshot(run.temp.path());
  run.Run("Y Q");
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_TRUE(run.Shown("ERROR: Time.dat does not exist."));
  // ReadToday comes after HoldNode, so equal snapshots also mean that the node's lock file is gone
  // again. The record was not loaded, so ModuleExit writes none.
  EXPECT_EQ(Snapshot(run.temp.path()), before);
}

TEST(ModuleMain, APlayerIndexWithoutAVisitFlagTouchesNoFile) {
  // The first index above the range, the first below it, and one far outside.
  for (int index : {151, -1, 500}) {
    SCOPED_TRACE(index);
    SceneRun run;
    run.layout.player_index = index;
    // With 160 records PLAYER.DAT does hold a record 151, so for that index the refusal can only
    // come from the range check, not from a record that is missing.
    run.layout.records = 160;
    run.Prepare();
    auto before = Snapshot(run.temp.path());
    run.Run("Y Q");
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_TRUE(run.Shown("ERROR: Player number " + std::to_string(index) +
                          " is out of range (0 to 150); nothing was changed."));
    EXPECT_EQ(Snapshot(run.temp.path()), before);
    EXPECT_EQ(run.keyboard.pending(), 3u);
  }
}

TEST(ModuleMain, AnIndexOutOfRangeIsToldToTheCallerToo) {
  SceneRun run;
  run.Remote();
  run.layout.player_index = 151;
  run.Run("Y Q");
  EXPECT_THAT(run.line.sent, HasSubstr("is out of range (0 to 150); nothing was changed."));
  // ModuleExit closes the line for a call that is not local even when the run was refused before
  // the record was loaded.
  EXPECT_GE(run.line.deinitialized, 1) << "the line is closed at the end";
}

TEST(ModuleMain, ACallOverTheStdioLineLetsGoOfTheTerminal) {
  SceneRun run;
  run.Remote();
  int calls = 0;
  run.door.on_stdio_line = [&] { ++calls; };
  run.Run("Y Q");
  EXPECT_EQ(calls, 1);
  // Black on black, a clear, the text, then green and a clear again.
  EXPECT_THAT(run.line.sent, HasSubstr("\x1b[0m\x1b[30m\x1b[2JINITIALIZING COLORS!\x1b[32m\x1b[2J"));
  EXPECT_THAT(run.line.sent, HasSubstr("Hurry, he is staring"));
  // The scripted keys arrive over the line in a remote call, and the visit has taken them all.
  EXPECT_EQ(run.line.input.size(), 0u);
  EXPECT_EQ(run.HandOff().size(), 14u);
  EXPECT_GE(run.line.flushed, 1) << "the output is drained at the end";
}

TEST(ModuleMain, ALocalCallNeverTellsOfAStdioLine) {
  SceneRun run;
  int calls = 0;
  run.door.on_stdio_line = [&] { ++calls; };
  run.Run("Y Q");
  EXPECT_EQ(calls, 0);
}

TEST(ModuleExit, ARecordThatCannotBeWrittenStillClosesTheLine) {
  SceneRun run;
  run.Remote();
  run.Prepare();
  // Only writes to a path containing PLAYER fail; opening and reading the record still work, so
  // the visit runs through and the fault strikes in ModuleExit's SavePlayer.
  SetFileFaultHook([](FileOp op, std::string_view path) {
    return op == FileOp::kWrite && path.find("PLAYER") != std::string_view::npos ? EIO : 0;
  });
  run.Run("Y Q");
  // Cleared before the checks, so that neither they nor the tests that follow meet the fault.
  SetFileFaultHook(nullptr);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_THAT(run.ChangeTexts(), IsEmpty());
  EXPECT_THAT(run.line.sent, HasSubstr("An error occurred writing PLAYER.DAT!"));
  // ExitStep catches the ProgramEnd raised by the failed write, which is why DoorClose still gets
  // its turn.
  EXPECT_GE(run.line.deinitialized, 1);
  EXPECT_EQ(run.HandOff().size(), 14u);  // the visit itself had ended normally
}

TEST(ModuleMain, HangingUpAfterAGiftKeepsTheGiftAndItsSpentVisit) {
  SceneRun run;
  run.Remote();
  // The line drops once the scripted keys are used up, so the length of the key string decides
  // where the caller hangs up.
  run.line.drop_when_empty = true;
  run.player().level = 12;
  run.MarkHandOff();
  run.Run("Y B G", {0, 0});  // and the caller hangs up before the last pause
  EXPECT_EQ(run.exit_code, 0);
  // The gift adds 4,000,000 to the 100 gold already there. Gift and cleared status are written
  // together, and only after the day file holds the spent visit.
  EXPECT_THAT(run.ChangeTexts(), ElementsAre("gold 100 -> 4000100", "status 1 -> 0"));
  EXPECT_EQ(run.NewsAdded().size(), 2u);
  EXPECT_EQ(run.VisitFlagOnDisk(0), 0);  // no second gift the same day
  // Only Leaving rewrites the hand-off file, and the hang-up ends the run before it gets there.
  EXPECT_EQ(run.InfoFile(), run.info_before);
  EXPECT_TRUE(run.Shown("Carrier Dropped, returning to BBS."));
}

// The spent visit reaches QUORVIN.DAT before the first byte that tells of
// the gift elsewhere: a kill between the two would otherwise leave the news
// (or the new darts record) with a visit the caller may spend again.
TEST(ModuleMain, TheSpentVisitIsOnDiskBeforeTheNewsAndTheNewDartsRecord) {
  // A single 10 at each throw: the departer, then per throw the starting
  // column (19 + 2), the multiplier kept and five drifts.
  std::vector<int32_t> darts{0};
  for (int i = 0; i < 3; ++i) darts.insert(darts.end(), {2, 7, 0, 1, 0, 1, 0});
  struct Case {
    const char* label;
    std::string keys;
    std::vector<int32_t> draws;
    const char* file;  // the file whose first write tells of the gift
  } cases[] = {
      {"gold", "Y B G ", {0, 0}, "LOGNOW"},
      {"kid", "Y B KBo\r ", {0, 0, 0, 0}, "LOGNOW"},
      {"darts record", "Y P Y \r \r \r Q", darts, "TOPDART"},
  };
  for (const Case& c : cases) {
    SceneRun run;
    run.Prepare();
    hostfix::WriteLines(run.module + "/TOPDART.DAT", {"Lefty", "20"});
    int flag_then = -2;
    SetFileFaultHook([&](FileOp op, std::string_view path) {
      if (op == FileOp::kWrite && flag_then == -2 && path.find(c.file) != std::string_view::npos)
        flag_then = run.VisitFlagOnDisk(0);
      return 0;
    });
    for (int32_t d : c.draws) run.random.Push(d);
    run.Run(c.keys);
    SetFileFaultHook(nullptr);
    EXPECT_EQ(run.door.end.kind, EndKind::kNormal) << c.label;
    EXPECT_EQ(flag_then, 0) << c.label << ": the visit was not spent on disk at the first write";
  }
}

TEST(ModuleMain, HangingUpWhileNamingAKidKeepsTheKid) {
  SceneRun run;
  run.Remote();
  run.line.drop_when_empty = true;
  run.MarkHandOff();
  run.Run("Y B K", {0, 0, 0, 0});
  // The name prompt watches the carrier like every prompt: the hang-up ends
  // the call there, not the prompt's idle limit.
  EXPECT_THAT(run.line.sent, HasSubstr("What will you name "));
  EXPECT_TRUE(run.Shown("Carrier Dropped, returning to BBS."));
  EXPECT_FALSE(run.Shown("You have done nothing for way too long."));
  EXPECT_EQ(run.door.end.kind, EndKind::kHangUp);
  // The kid counts from the moment it is given, not from its naming. The list's order is not the
  // order of events: ModuleExit clears the status last.
  EXPECT_THAT(run.ChangeTexts(), ElementsAre("status 1 -> 0", "kids 0 -> 1"));
  // The hang-up at the name prompt comes before any news line is written.
  EXPECT_THAT(run.NewsAdded(), IsEmpty());
  EXPECT_EQ(run.VisitFlagOnDisk(0), 0);
  EXPECT_EQ(run.InfoFile(), run.info_before);
}

// A start-up file whose reading fails after its first block: the read error
// is no end of the file, so the settings after it are not silently lost.
struct ReadFaultCase {
  const char* file;
  const char* shown;  // what the local screen says
};

class StartUpReadFault : public ::testing::TestWithParam<ReadFaultCase> {};

TEST_P(StartUpReadFault, EndsTheStartUpNamingTheFile) {
  const ReadFaultCase& c = GetParam();
  SceneRun run;
  // Each file is longer than one 128-byte block, so the error falls in its
  // middle.
  run.layout.node_lines = hostfix::DefaultNodeLines();
  // The line is 152 characters long and goes first, so every real setting lies beyond the first
  // 128-byte block, where a read error taken for the end of the file would lose it.
  run.layout.node_lines.insert(run.layout.node_lines.begin(), "; " + std::string(150, '-'));
  run.layout.line6 = std::string(120, 'x');
  run.write_rat = true;
  // The setting stands after the long line for the same reason: it can only be seen if the second
  // block is read.
  run.rat_lines = {"; " + std::string(150, '-'), "GOLDCHANCE=0"};
  run.Prepare();
  auto before = Snapshot(run.temp.path());
  int reads = 0;
  const std::string file = c.file;
  SetFileFaultHook([&](FileOp op, std::string_view path) {
    // The size test comes first because the subtraction would wrap round for a path shorter than
    // the file's name, and substr would then throw.
    bool ours = path.size() >= file.size() && path.substr(path.size() - file.size()) == file;
    // The order of the conditions matters: reads is counted up only for a read of the file under
    // test. Its first read returns 0 and succeeds, the second returns EIO.
    return op == FileOp::kRead && ours && ++reads == 2 ? EIO : 0;
  });
  run.Run("Y B G Q", {0});
  SetFileFaultHook(nullptr);
  EXPECT_EQ(run.exit_code, 0);
  // Exactly 2 also means that the failed read was not tried again.
  EXPECT_EQ(reads, 2) << "the second block was never asked for";
  EXPECT_TRUE(run.Shown(c.shown)) << ScreenText(run.screen);
  EXPECT_EQ(run.door.end.kind, EndKind::kConfigError);
  // The parent of the host directory is compared, because QUORVIN.RAT is loaded from the module
  // directory and the other two files belong to the host.
  EXPECT_THAT(run.door.end.reason, HasSubstr(run.host.substr(0, run.host.rfind('/'))));
  EXPECT_THAT(run.door.end.reason, HasSubstr(file));
  EXPECT_THAT(run.door.end.reason, HasSubstr("Input/output error"));
  // This holds for QUORVIN.RAT too, although it is read only after the node's lock has been taken.
  EXPECT_EQ(Snapshot(run.temp.path()), before);
}

INSTANTIATE_TEST_SUITE_P(
    Files, StartUpReadFault,
    ::testing::Values(
        ReadFaultCase{"NODE1.DAT",
                      "ERROR: Configuration file, NODE1.DAT, cannot be read: Input/output error"},
        ReadFaultCase{"INFO.1", "ERROR: INFO.1 cannot be read: Input/output error while reading."},
        ReadFaultCase{"QUORVIN.RAT",
                      "ERROR: QUORVIN.RAT cannot be read: Input/output error while reading."}),
    [](const ::testing::TestParamInfo<ReadFaultCase>& info) {
      // GoogleTest allows only letters, digits and underscores in a parameter name, so the dots
      // are dropped: NODE1.DAT becomes NODE1DAT.
      std::string name = info.param.file;
      name.erase(std::remove(name.begin(), name.end(), '.'), name.end());
      return name;
    });

// A hand-off file without the player's record number ends the start-up as a
// missing one does: the caller is not taken for player 0, whose record (its
// status byte 1 included) and every other file stay as they were.
TEST(ModuleMain, AHandOffWithoutAPlayerNumberTouchesNoFile) {
  // A file with no lines, one with only blank lines, and one whose first line is not a number,
  // though its second line is.
  const std::vector<std::vector<std::string>> cases = {
      {}, {"", "  "}, {"abc", "3", "RIP NO"}};
  for (const std::vector<std::string>& lines : cases) {
    SCOPED_TRACE(lines.size());
    SceneRun run;
    hostfix::Player other = run.player();
    other.index = 1;
    other.name = "Other";
    run.layout.players.push_back(other);
    // The hand-off is laid out for player 1, with a second record to match, so taking an
    // unreadable number as 0 would alter a record that is not the caller's.
    run.layout.player_index = 1;
    run.Prepare();
    // Written after Prepare, which would otherwise lay down a usable hand-off file.
    hostfix::WriteLines(run.host + "/INFO.1", lines);
    auto before = Snapshot(run.temp.path());
    run.Run("Y Q");
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_TRUE(run.Shown("ERROR: INFO.1 cannot be read: line 1 holds no player number."))
        << ScreenText(run.screen);
    EXPECT_EQ(run.door.end.kind, EndKind::kConfigError);
    EXPECT_THAT(run.door.end.reason, HasSubstr(run.host + "/INFO.1"));
    EXPECT_EQ(Snapshot(run.temp.path()), before);
  }
}

// A node whose lock another run holds: the second run says so to the caller
// and on the local screen, and ends before it reads or writes any file of
// the visit.
TEST(ModuleMain, ASecondRunOnABusyNodeEndsAtOnce) {
  SceneRun run;
  run.Remote();
  run.Prepare();
  RunLock first;
  long holder = 0;
  std::string why;
  // An ASSERT, because the rest means nothing unless the lock is really held. The name carries the
  // node number, so it is the file that the run for node 1 asks for.
  ASSERT_EQ(first.Take(run.host + "/QUORVIN1.LCK", &holder, &why), RunLockResult::kTaken);
  // Taken while the lock is held, so the lock file is part of the comparison: the refused run must
  // not remove a lock that belongs to another.
  auto before = Snapshot(run.temp.path());
  run.Run("Y B G ", {0, 0});
  EXPECT_EQ(run.exit_code, 0);
  const std::string told = "ERROR: Node 1 is in use: the Quorvin is already seeing a caller there.";
  EXPECT_TRUE(run.Shown(told)) << ScreenText(run.screen);
  // The seven characters dropped are "ERROR: "; only the text after them is looked for in the
  // bytes sent.
  EXPECT_THAT(run.line.sent, HasSubstr(told.substr(7)));
  // The holder's process id is for the sysop's log, not for the caller.
  EXPECT_THAT(run.line.sent, ::testing::Not(HasSubstr("process")));
  EXPECT_THAT(run.line.sent, ::testing::Not(HasSubstr("Shall you go")));
  EXPECT_EQ(run.door.end.kind, EndKind::kNodeBusy);
  // The holder is this test's own process, since both locks are taken in it; hence getpid().
  EXPECT_EQ(run.door.end.reason, run.host + "/QUORVIN1.LCK: node 1 is in use by process " +
                                     std::to_string(getpid()));
  EXPECT_EQ(Snapshot(run.temp.path()), before);
  EXPECT_GE(run.line.deinitialized, 1) << "the line is closed at the end";
  // Once the first run has let go, the node runs a visit again.
  first.Release();
  SceneRun next;
  next.Run("Y Q");
  EXPECT_TRUE(next.Shown("Hurry, he is staring"));
  EXPECT_FALSE(std::filesystem::exists(next.host + "/QUORVIN1.LCK")) << "the lock file stays";
}

TEST(ModuleDirectoryOf, KeepsTheDirectoryWithItsSlash) {
  EXPECT_EQ(ModuleDirectoryOf("/opt/varn/quorvin/quorvin"), "/opt/varn/quorvin/");
  // The slash at position 0 is kept, which gives the root directory. Without a slash the result is
  // empty, so a file name appended to it is relative to the current directory.
  EXPECT_EQ(ModuleDirectoryOf("/quorvin"), "/");
  EXPECT_EQ(ModuleDirectoryOf("quorvin"), "");
}

}  // namespace

namespace {

// How each failing file ends the run: its kind and its reason, with the
// file's full path. What the caller sees is tested where each file is read.
TEST(ModuleMainEnd, EachFailingFileEndsWithItsPathAndWhy) {
  struct Case {
    const char* label;
    // Runs after Prepare, so each case starts from a complete set of files and damages just one.
    std::function<void(SceneRun&)> spoil;
    std::string keys;
    std::string reason;  // after "<host>/"
  } cases[] = {
      {"no TIME.DAT", [](SceneRun& r) { fs::remove(r.host + "/TIME.DAT"); }, "Y Q",
       "TIME.DAT: does not exist"},
      {"TIME.DAT without a number",
       [](SceneRun& r) { hostfix::WriteLines(r.host + "/TIME.DAT", {"tomorrow"}); }, "Y Q",
       "TIME.DAT: holds no day number"},
      {"empty TIME.DAT", [](SceneRun& r) { hostfix::WriteBytes(r.host + "/TIME.DAT", {}); }, "Y Q",
       "TIME.DAT: holds no day number"},
      {"short QUORVIN.DAT",
       [](SceneRun& r) { hostfix::WriteBytes(r.host + "/QUORVIN.DAT", std::vector<uint8_t>(100, 1)); },
       "Y Q", "QUORVIN.DAT: shorter than 1322 bytes"},
      {"no PLAYER.DAT", [](SceneRun& r) { fs::remove(r.host + "/PLAYER.DAT"); }, "Y Q",
       "PLAYER.DAT: No such file or directory while opening"},
      {"a record beyond the end",
       [](SceneRun& r) { hostfix::WriteBytes(r.host + "/PLAYER.DAT", std::vector<uint8_t>(100, 0)); },
       "Y Q", "PLAYER.DAT: holds no record 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    SceneRun run;
    run.Prepare();
    c.spoil(run);
    run.Run(c.keys);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.door.end.kind, EndKind::kFileError);
    // The reason gives the path with symbolic links resolved, so the expected text needs the
    // canonical host directory; a temporary directory reached through a link would not match
    // otherwise.
    EXPECT_EQ(run.door.end.reason, fs::canonical(run.host).string() + "/" + c.reason);
  }
}

// TIME.DAT and INFO.<n> that are there but cannot be used end the visit
// with the system's reason and the operation, never as "does not exist" or
// "holds no day number".
TEST(ModuleMainEnd, TimeAndHandOffFilesThatCannotBeUsedSayWhy) {
  struct Case {
    const char* file;
    // The operation that fails decides the last word of the reason: opening, locking or reading.
    FileOp op;
    int err;
    std::string reason;  // after "<host>/"
  } cases[] = {
      {"TIME.DAT", FileOp::kOpen, EIO, "TIME.DAT: Input/output error while opening"},
      {"TIME.DAT", FileOp::kOpen, EACCES, "TIME.DAT: Permission denied while opening"},
      {"TIME.DAT", FileOp::kLock, ENOLCK, "TIME.DAT: No locks available while locking"},
      {"TIME.DAT", FileOp::kRead, EIO, "TIME.DAT: Input/output error while reading"},
      {"INFO.1", FileOp::kOpen, EIO, "INFO.1: Input/output error while opening."},
      {"INFO.1", FileOp::kOpen, EACCES, "INFO.1: Permission denied while opening."},
      {"INFO.1", FileOp::kLock, ENOLCK, "INFO.1: No locks available while locking."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    SceneRun run;
    run.Prepare();
    SetFileFaultHook([&](FileOp op, std::string_view path) {
      // Every matching operation fails, not just the first, so a second attempt would not get
      // through either.
      return op == c.op && path.find(c.file) != std::string_view::npos ? c.err : 0;
    });
    run.Run("Y Q");
    SetFileFaultHook(nullptr);
    EXPECT_EQ(run.exit_code, 0);
    // The kind is left open because it differs by file: the tests above have an unusable INFO.1
    // end as kConfigError and an unusable TIME.DAT as kFileError.
    EXPECT_NE(run.door.end.kind, EndKind::kNormal);
    EXPECT_EQ(run.door.end.reason, fs::canonical(run.host).string() + "/" + c.reason);
    EXPECT_FALSE(run.Shown("Time.dat does not exist."));
    EXPECT_FALSE(run.Shown("CANNOT FIND INFO.1"));
  }
}

TEST(ModuleMainEnd, ARecordNotWrittenBackTurnsANormalEndIntoAFileError) {
  SceneRun run;
  run.Prepare();
  SetFileFaultHook([](FileOp op, std::string_view path) {
    return op == FileOp::kWrite && path.find("PLAYER") != std::string_view::npos ? EIO : 0;
  });
  run.Run("Y Q");
  SetFileFaultHook(nullptr);
  EXPECT_EQ(run.HandOff().size(), 14u);  // the visit itself had ended normally
  // The exit code stays 0 and ExitStep swallows the exception, so door.end is where the lost
  // record shows; main takes its log line and standard error text from there.
  EXPECT_EQ(run.door.end.kind, EndKind::kFileError);
  EXPECT_THAT(run.door.end.reason, HasSubstr("/PLAYER.DAT: Input/output error"));
}

TEST(ModuleMainEnd, ALocalCallWithoutATerminalEndsAtOnceTouchingNoFile) {
  SceneRun run;
  RecordingLog log;
  run.door.log = &log;
  run.game.no_terminal = "standard input is not a terminal";
  run.Prepare();
  auto before = Snapshot(run.temp.path());
  run.Run("Y Q");
  EXPECT_EQ(run.door.end.kind, EndKind::kRefused);
  EXPECT_EQ(run.door.end.reason, "local call without a terminal: standard input is not a terminal");
  EXPECT_TRUE(run.Shown("ERROR: A local call needs the sysop's terminal,"));
  EXPECT_TRUE(run.Shown("       but standard input is not a terminal."));
  // The refusal comes before HoldNode, so not even a lock file is made.
  EXPECT_EQ(Snapshot(run.temp.path()), before);
  EXPECT_EQ(run.keyboard.pending(), 3u);
  // The start is logged before the terminal is checked. The "end:" event is written by main after
  // the exit procedure, so it does not appear here.
  EXPECT_THAT(log.Events(), ElementsAre("start: local"));
}

TEST(ModuleMainEnd, ARemoteCallNeedsNoTerminal) {
  SceneRun run;
  RecordingLog log;
  run.door.log = &log;
  run.Remote();
  // The same field that refuses a local call is set, but ModuleMain looks at it only when
  // LocalMode is true.
  run.game.no_terminal = "standard input and output are not a terminal";
  run.Run("Y Q");
  EXPECT_EQ(run.door.end.kind, EndKind::kNormal);
  EXPECT_THAT(log.Events(), ElementsAre("start: stdio line"));
}

}  // namespace
