/*
 * Checks the module's host file operations against real files, comparing whole files byte by byte
 * where a stray change would matter. A file test works in its own temporary directory: it lays
 * down the files, loads through a Door, changes the copy in memory, saves, and reads the disk
 * again. Failures are caused by cut or missing files, by a lock held through a second handle, or
 * by a fault hook that answers chosen file operations with an error. What a failed call leaves
 * behind counts as much as its result: old contents kept, and no flag or temporary file in the
 * directory.
 */
#include "module/player_files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "door/door.h"
#include "platform/files.h"
#include "platform/program_end.h"
#include "platform/test_support.h"
#include "tools/hostfix/host_fixture.h"

namespace {

// A door in local mode on a screen in memory, a fake clock and a fake keyboard. The door takes the
// other three in its initialiser and members are built in declaration order, so it has to stay
// declared after them.
struct Fixture {
  Fixture() { door.call.LocalMode = true; }
  ScreenMemory screen;
  FakeClock clock;
  FakeKeyboard keyboard;
  Door door{screen, clock, keyboard};

  // Joins rows 1 to 25 with a line break after each, so a search finds a message only when it lies
  // within one row.
  std::string ScreenText() const {
    std::string all;
    for (int row = 1; row <= 25; ++row) all += screen.RowText(row) + "\n";
    return all;
  }
};

// Takes the fault hook away however the test ends, since a failed ASSERT returns at once and the
// hook would stay set for the next test. Declared after the temporary directory, it is destroyed
// first, so the directory is cleaned up with no faults injected.
struct HookGuard {
  ~HookGuard() { SetFileFaultHook(nullptr); }
};

// Reads at most 16 MB (1 << 24), enough for the 10 MB contents used below. It returns a value, so
// it can only use EXPECT: after a failed read the test goes on with whatever the string holds.
std::string Slurp(const std::string& name) {
  std::string s;
  EXPECT_EQ(ReadWholeFile(name, &s, 1 << 24), kDosOk) << name;
  return s;
}

// The same contents as unsigned bytes, the form in which the fixture's comparison and the record's
// array hold them.
std::vector<uint8_t> Bytes(const std::string& name) {
  std::string s = Slurp(name);
  return std::vector<uint8_t>(s.begin(), s.end());
}

// A failed ASSERT here leaves only this helper: the calling test is marked as failed but runs on.
void Put(const std::string& name, const std::string& bytes) {
  ASSERT_EQ(WriteWholeFile(name, bytes), kDosOk);
}

// Lists every difference, one to a line, so that a failed comparison shows which fields moved.
std::string DescribeAll(const std::vector<hostfix::Difference>& diffs) {
  std::string s;
  for (const auto& d : diffs) s += hostfix::DescribeDifference(d) + "\n";
  return s;
}

// Every number differs from the others, so a getter that reads a neighbour's offset gives a wrong
// answer. Gold and experience are too large for 16 bits, and the name carries colour codes, which
// have to come through untouched.
hostfix::Player SamplePlayer(int index) {
  hostfix::Player p;
  p.index = index;
  p.name = "`%Gr`#im`0ble";
  p.hit_points = 31;
  p.hit_points_max = 45;
  p.gold = 1234567;
  p.defense = 12;
  p.strength = 17;
  p.charm = 8;
  p.level = 6;
  p.armour = "Chain Mail";
  p.experience = 98765;
  p.sex = 5;
  p.status = 3;
  p.horse = 1;
  p.kids = 2;
  return p;
}

// A host directory in the current temporary directory.
void WriteHost(const hostfix::HostLayout& layout) { ASSERT_EQ(hostfix::WriteHostDir(".", layout), ""); }

// Fills the first and last index the module accepts and one between them. The 151 records make
// index 150 the last record of the file, and the different name of record 0 tells it from the
// other two.
hostfix::HostLayout ThreePlayers() {
  hostfix::HostLayout layout;
  layout.players = {SamplePlayer(0), SamplePlayer(7), SamplePlayer(150)};
  layout.players[0].name = "First";
  layout.records = 151;
  return layout;
}

// ---------------------------------------------------------------- records

TEST(PlayerRecord, FieldsReadFromTheirOffsets) {
  // The bytes come from the fixture's own encoder, not from the setters, so an offset that is
  // wrong in both getter and setter cannot cancel itself out.
  std::vector<uint8_t> raw = hostfix::EncodePlayer(SamplePlayer(7), 7);
  PlayerRecord r;
  std::copy(raw.begin(), raw.end(), r.bytes.begin());
  EXPECT_EQ(r.Name(), "`%Gr`#im`0ble");
  EXPECT_EQ(r.HitPoints(), 31);
  EXPECT_EQ(r.MaxHitPoints(), 45);
  EXPECT_EQ(r.Gold(), 1234567);
  EXPECT_EQ(r.Defense(), 12);
  EXPECT_EQ(r.Strength(), 17);
  EXPECT_EQ(r.Charm(), 8);
  EXPECT_EQ(r.Level(), 6);
  EXPECT_EQ(r.ArmourName(), "Chain Mail");
  EXPECT_EQ(r.Experience(), 98765);
  EXPECT_TRUE(r.IsFemale());
  EXPECT_EQ(r.Status(), 3);
  EXPECT_TRUE(r.HasHorse());
  EXPECT_EQ(r.Kids(), 2);
}

TEST(PlayerRecord, SettersChangeOnlyTheirField) {
  std::vector<uint8_t> raw = hostfix::EncodePlayer(SamplePlayer(7), 7);
  PlayerRecord r;
  std::copy(raw.begin(), raw.end(), r.bytes.begin());
  // Each new value differs from the sample's, because a field set to its old value would be
  // missing from the list of differences below. Negative and large values exercise the sign and
  // the full width of the fields.
  r.SetHitPoints(-2);
  r.SetMaxHitPoints(32000);
  r.SetGold(-5);
  r.SetDefense(13);
  r.SetStrength(18);
  r.SetCharm(9);
  r.SetLevel(7);
  r.SetArmourName("Plate");
  r.SetExperience(2000000000);
  r.SetStatus(0);
  r.SetHorse(0);
  r.SetKids(3);
  std::vector<uint8_t> after(r.bytes.begin(), r.bytes.end());
  std::vector<hostfix::Difference> diffs = hostfix::ComparePlayerFiles(raw, after);
  std::vector<std::string> changed;
  for (const auto& d : diffs) changed.push_back(d.what);
  EXPECT_EQ(changed,
            (std::vector<std::string>{"hp", "hpmax", "gold", "defense", "strength", "charm",
                                      "level", "armour", "exp", "status", "horse", "kids"}))
      << DescribeAll(diffs);
  // Read back with the fixture's decoder for the same reason: it does not depend on the getters of
  // the type under test.
  hostfix::Player back = hostfix::DecodePlayer(after, 7);
  EXPECT_EQ(back.gold, -5);
  EXPECT_EQ(back.experience, 2000000000);
  EXPECT_EQ(back.armour, "Plate");
  EXPECT_EQ(back.hit_points_max, 32000);
}

TEST(PlayerRecord, TextsStayWithinTheirRoom) {
  PlayerRecord r;
  // Every length byte now says 238 (0xEE), far more than either field has room for, and the same
  // value marks the bytes behind the fields.
  r.bytes.fill(0xEE);
  // A length byte larger than the room reads only the room.
  EXPECT_EQ(r.Name().size(), 71u);
  // The armour's length byte is at 131 and its text at 132 to 157, which makes 26 characters. The
  // name's length byte is at 0 and its 71 characters at 1 to 71.
  EXPECT_EQ(r.ArmourName().size(), 26u);
  r.SetName(std::string(200, 'n'));
  r.SetArmourName(std::string(200, 'a'));
  // The length stored is the cut length, not the 200 asked for, and the byte just behind the room
  // (72 for the name, 158 for the armour) still holds its 0xEE.
  EXPECT_EQ(r.bytes[0], 71);
  EXPECT_EQ(r.bytes[72], 0xEE);
  EXPECT_EQ(r.bytes[131], 26);
  EXPECT_EQ(r.bytes[158], 0xEE);
  EXPECT_EQ(r.Name(), std::string(71, 'n'));
}

// ------------------------------------------------------------- PLAYER.DAT

TEST(LoadPlayer, ReadsTheRecordAtTheIndex) {
  ScopedTempDir dir;
  WriteHost(ThreePlayers());
  Fixture f;
  PlayerRecord r;
  ASSERT_TRUE(LoadPlayer(f.door, 7, r));
  EXPECT_EQ(r.Name(), "`%Gr`#im`0ble");
  std::vector<uint8_t> file = Bytes("PLAYER.DAT");
  // Record 7 begins at byte 7 * 236 = 1652. The whole record is compared, because the bytes
  // without a named field have to arrive too if a later save is to put them back.
  EXPECT_TRUE(std::equal(r.bytes.begin(), r.bytes.end(), file.begin() + 7 * 236));
  ASSERT_TRUE(LoadPlayer(f.door, 150, r));
  EXPECT_TRUE(std::equal(r.bytes.begin(), r.bytes.end(), file.begin() + 150 * 236));
  ASSERT_TRUE(LoadPlayer(f.door, 0, r));
  EXPECT_EQ(r.Name(), "First");
  // A free record is read at the first try, without any wait.
  EXPECT_EQ(f.clock.waited_ms(), 0);
}

TEST(SavePlayer, ChangesOnlyTheChangedFieldsOfTheOneRecord) {
  ScopedTempDir dir;
  WriteHost(ThreePlayers());
  Fixture f;
  // The file is asked for in lower case here and in capitals further down: the lookup ignores the
  // case of the name.
  std::vector<uint8_t> before = Bytes("player.dat");
  PlayerRecord r;
  ASSERT_TRUE(LoadPlayer(f.door, 7, r));
  r.SetGold(r.Gold() + 500);
  r.SetExperience(r.Experience() + 10);
  r.SetKids(3);
  r.SetStatus(0);
  ASSERT_TRUE(SavePlayer(f.door, 7, r));
  // The comparison covers all 151 records, so a write at a wrong offset would show up as a
  // difference in another record. Gold goes from 1234567 to 1235067.
  std::vector<hostfix::Difference> diffs = hostfix::ComparePlayerFiles(before, Bytes("PLAYER.DAT"));
  ASSERT_EQ(diffs.size(), 4u) << DescribeAll(diffs);
  for (const auto& d : diffs) EXPECT_EQ(d.record, 7) << hostfix::DescribeDifference(d);
  EXPECT_EQ(diffs[0].what, "gold");
  EXPECT_EQ(diffs[0].after, "1235067");
  EXPECT_EQ(diffs[1].what, "exp");
  EXPECT_EQ(diffs[2].what, "status");
  EXPECT_EQ(diffs[2].after, "0");
  EXPECT_EQ(diffs[3].what, "kids");
}

TEST(PlayerFiles, IndexOutsideTheTableTouchesNothing) {
  ScopedTempDir dir;
  WriteHost(ThreePlayers());
  Fixture f;
  std::vector<uint8_t> before = Bytes("PLAYER.DAT");
  PlayerRecord r;
  r.bytes.fill(0x42);
  // The values are the nearest ones outside 0 to 150 and the two ends of int16_t.
  for (int16_t index : {int16_t{-1}, int16_t{-32768}, int16_t{151}, int16_t{32767}}) {
    EXPECT_FALSE(LoadPlayer(f.door, index, r)) << index;
    EXPECT_FALSE(SavePlayer(f.door, index, r)) << index;
  }
  // A refused load leaves the caller's record as it was, not cleared or half filled.
  EXPECT_EQ(r.bytes[0], 0x42);
  EXPECT_EQ(Bytes("PLAYER.DAT"), before);

  // The visit flags keep the same range: a refused index must not reach a neighbouring byte, so
  // the whole block is compared. Reading such an index gives 0, the value of a used visit, while
  // index 150 still gives its stored byte.
  DayBlock block;
  block.bytes.fill(9);
  block.SetVisitFlag(-1, 0);
  block.SetVisitFlag(151, 0);
  block.SetVisitFlag(1000, 0);
  std::array<uint8_t, kDayBlockSize> nines;
  nines.fill(9);
  EXPECT_EQ(block.bytes, nines);
  EXPECT_EQ(block.VisitFlag(-1), 0);
  EXPECT_EQ(block.VisitFlag(151), 0);
  EXPECT_EQ(block.VisitFlag(150), 9);
}

TEST(LoadPlayer, RecordBeyondTheEndGivesTheErrorLines) {
  ScopedTempDir dir;
  hostfix::HostLayout layout;
  layout.players = {SamplePlayer(0)};
  layout.records = 5;
  WriteHost(layout);
  // A last record cut short as well.
  std::string file = Slurp("PLAYER.DAT");
  // Record 4 now lacks its last 10 bytes, while record 7 lies wholly beyond the end. Both are
  // valid player indices, so the index check lets them through and it is the read that has to
  // fail.
  Put("PLAYER.DAT", file.substr(0, file.size() - 10));
  for (int16_t index : {int16_t{4}, int16_t{7}}) {
    Fixture f;
    PlayerRecord r;
    r.bytes.fill(0x42);
    EXPECT_THROW(LoadPlayer(f.door, index, r), ProgramEnd);
    EXPECT_NE(f.ScreenText().find("An error occurred reading PLAYER.DAT!"), std::string::npos);
    EXPECT_NE(f.ScreenText().find("Halting!!!"), std::string::npos);
    // The bytes that could be read of the cut record are not handed over: the caller's copy is
    // unchanged.
    EXPECT_EQ(r.bytes[0], 0x42);
  }
}

TEST(SavePlayer, NeverExtendsTheFile) {
  ScopedTempDir dir;
  hostfix::HostLayout layout;
  layout.players = {SamplePlayer(0)};
  layout.records = 5;
  WriteHost(layout);
  std::vector<uint8_t> before = Bytes("PLAYER.DAT");
  Fixture f;
  PlayerRecord r;
  // Index 9 is within 0 to 150 but the file has only 5 records. The save has to find this out
  // before it writes, or the write would make the file longer.
  EXPECT_FALSE(SavePlayer(f.door, 9, r));
  EXPECT_NE(f.ScreenText().find("An error occurred reading PLAYER.DAT!"), std::string::npos);
  EXPECT_EQ(Bytes("PLAYER.DAT"), before);
}

TEST(PlayerFiles, MissingPlayerFileGivesTheErrorLines) {
  ScopedTempDir dir;
  Fixture f;
  PlayerRecord r;
  // The same missing file ends the program on a load, but a save only returns false, because its
  // caller still has the door to close. The two also print different lines.
  EXPECT_THROW(LoadPlayer(f.door, 3, r), ProgramEnd);
  EXPECT_NE(f.ScreenText().find("** ERROR!  Can't open player.dat file, man. **"),
            std::string::npos);
  EXPECT_FALSE(SavePlayer(f.door, 3, r));
  EXPECT_NE(f.ScreenText().find("PLAYER.DAT not found!"), std::string::npos);
  EXPECT_NE(f.ScreenText().find("Halting!"), std::string::npos);
  EXPECT_EQ(f.clock.waited_ms(), 0);   // only "access denied" is retried
  EXPECT_TRUE(dir.Entries().empty());  // and nothing is created
}

TEST(PlayerFiles, HugePlayerFileIsReadAndWrittenInPlace) {
  ScopedTempDir dir;
  WriteHost(ThreePlayers());
  FileHandle h;
  ASSERT_EQ(FileOpen("PLAYER.DAT", FileAccess::kReadWrite, FileSharing::kCompatible, &h), kDosOk);
  // 3 GB is more than a signed 32-bit size can hold, so sizes have to be handled in 64 bits. The
  // file is sparse and takes up little real disk space.
  ASSERT_EQ(FileTruncate(h, int64_t{3} << 30), kDosOk);  // sparse: 3 GB
  FileClose(h);
  Fixture f;
  PlayerRecord r;
  ASSERT_TRUE(LoadPlayer(f.door, 150, r));
  EXPECT_EQ(r.Gold(), 1234567);
  r.SetGold(1);
  ASSERT_TRUE(SavePlayer(f.door, 150, r));
  ASSERT_TRUE(LoadPlayer(f.door, 150, r));
  EXPECT_EQ(r.Gold(), 1);
  // The size is asked for instead of reading the file, which is far beyond what Slurp accepts. It
  // is unchanged, so the save neither cut nor rebuilt the file.
  ASSERT_EQ(FileOpen("PLAYER.DAT", FileAccess::kRead, FileSharing::kCompatible, &h), kDosOk);
  int64_t size = 0;
  FileSize(h, &size);
  FileClose(h);
  EXPECT_EQ(size, int64_t{3} << 30);
}

// Another node holding the record (here: another open in this process) is
// waited for, by the fake clock, for 10 seconds; other records stay free.
TEST(PlayerFiles, RecordHeldByAnotherNodeIsRetriedForTenSeconds) {
  ScopedTempDir dir;
  WriteHost(ThreePlayers());
  FileHandle holder;
  // Only the 236 bytes of record 7 are locked, which is why record 0 can be read below without a
  // wait.
  ASSERT_EQ(FileOpen("PLAYER.DAT", FileAccess::kWrite, FileSharing::kDenyAll, &holder,
                     LockRange{7 * 236, 236}),
            kDosOk);
  Fixture f;
  PlayerRecord r;
  ASSERT_TRUE(LoadPlayer(f.door, 0, r));
  EXPECT_EQ(f.clock.waited_ms(), 0);
  EXPECT_THROW(LoadPlayer(f.door, 7, r), ProgramEnd);
  EXPECT_EQ(f.clock.waited_ms(), 10000);
  EXPECT_NE(f.ScreenText().find("Can't open player.dat file, man."), std::string::npos);
  EXPECT_FALSE(SavePlayer(f.door, 7, r));
  // The clock adds up: 10000 ms for the load that gave up, then another 10000 for the save.
  EXPECT_EQ(f.clock.waited_ms(), 20000);
  EXPECT_NE(f.ScreenText().find("PLAYER.DAT not found!"), std::string::npos);
  FileClose(holder);
  // Once the holder has closed the file the same load succeeds, so the earlier failures came from
  // the lock alone.
  ASSERT_TRUE(LoadPlayer(f.door, 7, r));
}

// The parameter is the one file operation that fails during the save.
class SaveFault : public ::testing::TestWithParam<FileOp> {};

TEST_P(SaveFault, FailedWriteGivesTheErrorLines) {
  ScopedTempDir dir;
  HookGuard guard;
  WriteHost(ThreePlayers());
  Fixture f;
  PlayerRecord r;
  ASSERT_TRUE(LoadPlayer(f.door, 7, r));
  FileOp failing = GetParam();
  // Set only after the load, so that the fault hits the save alone. Returning 0 lets an operation
  // go ahead; any other value makes it fail with that error.
  SetFileFaultHook([failing](FileOp op, std::string_view) { return op == failing ? EIO : 0; });
  EXPECT_FALSE(SavePlayer(f.door, 7, r));
  EXPECT_NE(f.ScreenText().find("An error occurred writing PLAYER.DAT!"), std::string::npos);
  EXPECT_NE(f.ScreenText().find("Halting!!!"), std::string::npos);
  // An I/O error is final: the busy-file retries do not apply to it, so no time passes.
  EXPECT_EQ(f.clock.waited_ms(), 0);
}

// Turns the parameter into the last part of the test's name. The table is indexed by the numeric
// value of FileOp and must follow that order; a new value in the list below needs its name at its
// own position here.
std::string OpName(const ::testing::TestParamInfo<FileOp>& info) {
  static const char* const kNames[] = {"Write", "Sync", "Close", "Rename", "Lock"};
  return kNames[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Steps, SaveFault,
                         ::testing::Values(FileOp::kWrite, FileOp::kSync, FileOp::kClose), OpName);

// --------------------------------------------------------------- TIME.DAT

TEST(ReadToday, ReadsTheFirstNumber) {
  struct Case {
    std::string content;
    int32_t day;
  };
  // Blanks and line breaks before the number are skipped and text after it is ignored, so the
  // second case gives 12345 although the number stands on the second line. The last case is the
  // largest int32_t.
  const Case cases[] = {{"5\r\n", 5},
                        {"  \r\n\t 12345 is the day\r\n99\r\n", 12345},
                        {"-3", -3},
                        {"2147483647\r\n", 2147483647}};
  for (const Case& c : cases) {
    ScopedTempDir dir;
    Put("time.dat", c.content);
    Fixture f;
    EXPECT_EQ(ReadToday(f.door), c.day) << c.content;
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"time.dat"});  // the flag is gone again
  }
}

TEST(ReadToday, BadTimeFileEndsTheProgramAndReleasesTheLock) {
  // None of these gives a day: nothing at all, only line breaks, a word before the number, a
  // number beyond int32_t, and 10 MB of blanks that never reach a digit.
  for (const std::string& content : std::vector<std::string>{
           "", "\r\n\r\n", "day 5\r\n", "99999999999\r\n", std::string(10 << 20, ' ')}) {
    ScopedTempDir dir;
    Put("TIME.DAT", content);
    Fixture f;
    EXPECT_THROW(ReadToday(f.door), ProgramEnd) << content.substr(0, 20);
    // The program ends while ReadToday has its lock to give back. A flag file left here would keep
    // the other nodes waiting, so the directory must hold TIME.DAT alone.
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"TIME.DAT"});
    EXPECT_EQ(Slurp("TIME.DAT"), content);
  }
}

TEST(ReadToday, MissingTimeFileShowsTheErrorLine) {
  ScopedTempDir dir;
  Fixture f;
  EXPECT_THROW(ReadToday(f.door), ProgramEnd);
  EXPECT_NE(f.ScreenText().find("  ERROR: Time.dat does not exist."), std::string::npos);
  // A missing file is not created, and no flag file is left either.
  EXPECT_TRUE(dir.Entries().empty());
}

// ------------------------------------------------------------ QUORVIN.DAT

std::string NewBlockBytes(int32_t day) {
  // The expected new file, built by hand: 604 bytes of 1, of which the first 151 are the visit
  // flags, then zeros, with the day number at bytes 1057 to 1060, lowest byte first. Day
  // 0x01020304 is stored as 04 03 02 01.
  std::string b(kDayBlockSize, '\0');
  for (int i = 0; i < 604; ++i) b[static_cast<size_t>(i)] = 1;
  for (int i = 0; i < 4; ++i)
    b[static_cast<size_t>(1057 + i)] =
        static_cast<char>((static_cast<uint32_t>(day) >> (8 * i)) & 0xFF);
  return b;
}

// A block whose every byte outside the visit flags differs from a new one.
std::string PatternBlock(int32_t day) {
  // Flags whose index divides by 3 are 0 and the others 1. A test that wants to see a visit being
  // used must therefore pick an index such as 1, 2 or 4; clearing 3 would change nothing.
  std::string b(kDayBlockSize, '\0');
  for (int i = 0; i < kDayBlockSize; ++i)
    b[static_cast<size_t>(i)] = static_cast<char>(0x30 + (i * 7) % 200);
  for (int i = 0; i < kVisitFlagCount; ++i)
    b[static_cast<size_t>(i)] = static_cast<char>(i % 3 == 0 ? 0 : 1);
  for (int i = 0; i < 4; ++i)
    b[static_cast<size_t>(1057 + i)] =
        static_cast<char>((static_cast<uint32_t>(day) >> (8 * i)) & 0xFF);
  return b;
}

// The pattern's day block on disk, loaded, and one of its flags cleared as
// a visit clears its caller's.
DayBlock LoadedWithFlagCleared(Fixture& f, int index) {
  // The file's day and today are both 100, so no new day begins and the cleared flag is the run's
  // only change. The index must not divide by 3, or there is no change to save.
  Put("QUORVIN.DAT", PatternBlock(100));
  DayBlock block;
  LoadDayBlock(f.door, block, 100);
  block.SetVisitFlag(index, 0);
  return block;
}

TEST(LoadDayBlock, NewFileHasExactlyTheListedBytes) {
  ScopedTempDir dir;
  Fixture f;
  DayBlock block;
  // The four bytes of this day all differ, so a wrong byte order would be seen.
  LoadDayBlock(f.door, block, 0x01020304);
  EXPECT_EQ(Slurp("QUORVIN.DAT"), NewBlockBytes(0x01020304));
  EXPECT_EQ(std::string(block.bytes.begin(), block.bytes.end()), NewBlockBytes(0x01020304));
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"QUORVIN.DAT"});
  EXPECT_EQ(block.DayNumber(), 0x01020304);
}

TEST(LoadDayBlock, ChangedDayReArmsTheFlagsAndNothingElse) {
  // A new day is any day other than the stored one: later, earlier or negative.
  for (int32_t today : {101, 99, -7}) {
    ScopedTempDir dir;
    Put("quorvin.dat", PatternBlock(100));
    Fixture f;
    DayBlock block;
    LoadDayBlock(f.door, block, today);
    // Loading does not re-arm anything. The block still has the file's day, and the caller
    // compares it with today and calls ResetDay.
    ASSERT_NE(block.DayNumber(), today);
    ResetDay(block, today);
    for (int i = 0; i < kVisitFlagCount; ++i) EXPECT_EQ(block.VisitFlag(i), 1);
    EXPECT_EQ(Slurp("quorvin.dat"), PatternBlock(100));  // memory only
    SaveDayBlock(f.door, block);
    std::string expected = PatternBlock(today);
    for (int i = 0; i < kVisitFlagCount; ++i) expected[static_cast<size_t>(i)] = 1;
    EXPECT_EQ(Slurp("quorvin.dat"), expected) << today;
    // The file keeps its lower-case name: the save replaces the file it finds and does not put a
    // second one in capitals beside it.
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"quorvin.dat"});
  }
}

TEST(LoadDayBlock, UsedVisitIsSeenOnTheSecondVisit) {
  ScopedTempDir dir;
  Fixture f;
  DayBlock block;
  LoadDayBlock(f.door, block, 100);
  // The index is also the byte's offset in the file, as the check of byte 7 at the end shows.
  block.SetVisitFlag(7, 0);
  SaveDayBlock(f.door, block);
  DayBlock again;
  LoadDayBlock(f.door, again, 100);
  EXPECT_EQ(again.VisitFlag(7), 0);
  EXPECT_EQ(again.VisitFlag(6), 1);
  EXPECT_EQ(Bytes("QUORVIN.DAT")[7], 0);
}

TEST(LoadDayBlock, ShortOrHeldFileEndsTheProgramUntouched) {
  ScopedTempDir dir;
  // 1000 of the 1322 bytes. A short file is left as it is and not taken for a missing one, which
  // would be created anew.
  std::string short_block = PatternBlock(100).substr(0, 1000);
  Put("QUORVIN.DAT", short_block);
  Fixture f;
  DayBlock block;
  EXPECT_THROW(LoadDayBlock(f.door, block, 100), ProgramEnd);
  EXPECT_EQ(Slurp("QUORVIN.DAT"), short_block);
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"QUORVIN.DAT"});
}

// Overlapping visits on two nodes keep each other's flags.
TEST(SaveDayBlock, OverlappingRunsKeepEachOthersChanges) {
  ScopedTempDir dir;
  Put("QUORVIN.DAT", PatternBlock(100));
  Fixture a, b;
  // Both runs load before either saves, so each holds a copy in which the other's flag is still 1.
  DayBlock block_a, block_b;
  LoadDayBlock(a.door, block_a, 100);
  LoadDayBlock(b.door, block_b, 100);
  block_a.SetVisitFlag(4, 0);
  block_b.SetVisitFlag(5, 0);
  SaveDayBlock(a.door, block_a);
  SaveDayBlock(b.door, block_b);
  std::string expected = PatternBlock(100);
  expected[4] = 0;
  expected[5] = 0;
  EXPECT_EQ(Slurp("QUORVIN.DAT"), expected);
  // The merge also goes back into the caller's block: after its save, run b has flag 4 cleared as
  // well, though it never cleared it itself.
  EXPECT_EQ(std::string(block_b.bytes.begin(), block_b.bytes.end()), expected);
}

TEST(SaveDayBlock, TwoRunsBeginningTheSameNewDay) {
  ScopedTempDir dir;
  Put("QUORVIN.DAT", PatternBlock(100));
  Fixture a, b;
  DayBlock block_a, block_b;
  LoadDayBlock(a.door, block_a, 101);
  LoadDayBlock(b.door, block_b, 101);
  ResetDay(block_a, 101);
  ResetDay(block_b, 101);
  // ResetDay made the flag 1 in both the block and its loaded copy, so this 0 counts as a change
  // of the run. Compared with the old day's bytes, where flag 3 was already 0, it would be lost.
  block_b.SetVisitFlag(3, 0);  // flag 3 was 0 on the old day too
  block_b.SetVisitFlag(4, 0);
  SaveDayBlock(b.door, block_b);
  block_a.SetVisitFlag(8, 0);
  // By now the file already carries day 101, so this run adds only its flag 8. Writing its
  // re-armed flags as well would give two callers a second visit on the same day.
  SaveDayBlock(a.door, block_a);  // must not re-arm 3 and 4 again
  std::string expected = PatternBlock(101);
  for (int i = 0; i < kVisitFlagCount; ++i) expected[static_cast<size_t>(i)] = 1;
  expected[3] = expected[4] = expected[8] = 0;
  EXPECT_EQ(Slurp("QUORVIN.DAT"), expected);
}

TEST(SaveDayBlock, RunOfAnOldDayDoesNotUndoANewDay) {
  ScopedTempDir dir;
  Put("QUORVIN.DAT", PatternBlock(100));
  Fixture a, b;
  DayBlock old_run, new_run;
  LoadDayBlock(a.door, old_run, 100);
  LoadDayBlock(b.door, new_run, 101);
  ResetDay(new_run, 101);
  SaveDayBlock(b.door, new_run);
  // Flag 2 was 1 on day 100, so this is a real change, but it belongs to a day the file has left
  // behind. The save drops it, and flag 2 stays 1 for day 101.
  old_run.SetVisitFlag(2, 0);  // yesterday's visit
  SaveDayBlock(a.door, old_run);
  std::string expected = PatternBlock(101);
  for (int i = 0; i < kVisitFlagCount; ++i) expected[static_cast<size_t>(i)] = 1;
  EXPECT_EQ(Slurp("QUORVIN.DAT"), expected);
}

TEST(SaveDayBlock, FileGoneOrCutShortIsWrittenWhole) {
  ScopedTempDir dir;
  Put("QUORVIN.DAT", PatternBlock(100));
  Fixture f;
  DayBlock block;
  LoadDayBlock(f.door, block, 100);
  block.SetVisitFlag(9, 0);
  std::string expected = PatternBlock(100);
  expected[9] = 0;
  // With the file gone there is nothing to merge with, and the block in memory is the complete
  // copy to write. A file too short to be a block is treated the same way on saving, though on
  // loading it ends the program.
  FileDelete("QUORVIN.DAT");
  SaveDayBlock(f.door, block);
  EXPECT_EQ(Slurp("QUORVIN.DAT"), expected);
  Put("QUORVIN.DAT", "short");
  SaveDayBlock(f.door, block);
  EXPECT_EQ(Slurp("QUORVIN.DAT"), expected);
}

// The save writes the block and nothing else: bytes beyond it go, with or
// without a change of this run's own.
TEST(SaveDayBlock, ALongerFileIsWrittenAsTheBlockAlone) {
  for (bool change : {false, true}) {
    SCOPED_TRACE(change);
    ScopedTempDir dir;
    // The file is 1622 bytes long. Loading accepts it and takes the first 1322.
    Put("QUORVIN.DAT", PatternBlock(100) + std::string(300, 'T'));
    Fixture f;
    DayBlock block;
    LoadDayBlock(f.door, block, 100);
    std::string expected = PatternBlock(100);
    if (change) {
      block.SetVisitFlag(4, 0);
      expected[4] = 0;
    }
    SaveDayBlock(f.door, block);
    EXPECT_EQ(Slurp("QUORVIN.DAT"), expected);
  }
}

// Each of the module's rewrites keeps a link to its file in place and
// replaces the file it leads to.
TEST(Rewrites, KeepALinkedFileLinked) {
  ScopedTempDir dir;
  std::filesystem::create_directory("shared");
  Put("shared/QUORVIN.DAT", PatternBlock(100));
  Put("shared/INFO.1", "3\r\n");
  std::filesystem::create_symlink("shared/QUORVIN.DAT", "QUORVIN.DAT");
  std::filesystem::create_symlink("shared/INFO.1", "INFO.1");
  Fixture f;
  DayBlock block;
  LoadDayBlock(f.door, block, 100);
  block.SetVisitFlag(6, 0);
  SaveDayBlock(f.door, block);
  HandOffLines handoff;
  ReadHandOff(f.door, 1, handoff);
  handoff.Fairy = true;
  WriteHandOff(f.door, 1, handoff);
  // A rename straight over the link would leave an ordinary file in its place and the shared one
  // unchanged. So both are checked: the links are still links, and the new contents are behind
  // them.
  for (const char* name : {"QUORVIN.DAT", "INFO.1"})
    EXPECT_TRUE(std::filesystem::is_symlink(name)) << name;
  EXPECT_EQ(Slurp("shared/QUORVIN.DAT")[6], 0);
  EXPECT_EQ(hostfix::ReadLines("shared/INFO.1")[3], "FAIRY YES");
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"INFO.1", "QUORVIN.DAT", "shared"}));
}

TEST(SaveDayBlock, FullDiskEndsTheProgramAndKeepsTheFile) {
  ScopedTempDir dir;
  HookGuard guard;
  Put("QUORVIN.DAT", PatternBlock(100));
  Fixture f;
  DayBlock block;
  LoadDayBlock(f.door, block, 100);
  block.SetVisitFlag(1, 0);
  SetFileFaultHook([](FileOp op, std::string_view path) {
    // Only writes to this very name fail; those to any other file, such as a lock flag, go
    // through.
    return op == FileOp::kWrite && path == "QUORVIN.DAT" ? ENOSPC : 0;
  });
  EXPECT_THROW(SaveDayBlock(f.door, block), ProgramEnd);
  SetFileFaultHook(nullptr);
  EXPECT_EQ(Slurp("QUORVIN.DAT"), PatternBlock(100));
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"QUORVIN.DAT"});  // no flag, no temporary file
}

// Twenty nodes at once, each clearing its own caller's flag.
TEST(SaveDayBlock, TwentyProcessesEachClearingADifferentFlag) {
  ScopedTempDir dir;
  Put("QUORVIN.DAT", PatternBlock(100));
  constexpr int kProcesses = 20;
  // Gives 1, 4, 7 and so on up to 58. Each leaves a remainder of 1 when divided by 3.
  auto index_of = [](int p) { return 1 + p * 3; };  // flags that are 1 in the pattern
  std::vector<int> pids;
  for (int p = 0; p < kProcesses; ++p) {
    pids.push_back(StartChild([&, p] {
      ScreenMemory screen;
      // The nodes are real processes waiting for one another's lock, so they need a clock on which
      // time really passes.
      SteadyTestClock clock;
      FakeKeyboard keyboard;
      Door door{screen, clock, keyboard};
      door.call.LocalMode = true;
      DayBlock block;
      LoadDayBlock(door, block, 100);
      block.SetVisitFlag(index_of(p), 0);
      SaveDayBlock(door, block);
      return 0;
    }));
  }
  for (int pid : pids) EXPECT_EQ(WaitChild(pid), 0);
  std::string expected = PatternBlock(100);
  for (int p = 0; p < kProcesses; ++p) {
    ASSERT_EQ(expected[static_cast<size_t>(index_of(p))], 1);
    expected[static_cast<size_t>(index_of(p))] = 0;
  }
  // A single save based on a stale copy would bring back another process's flag, and the bytes
  // would differ here.
  EXPECT_EQ(Slurp("QUORVIN.DAT"), expected);
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"QUORVIN.DAT"});
}

// --------------------------------------------------------------- INFO.<n>

TEST(HandOff, VisitRewritesFourteenLines) {
  ScopedTempDir dir;
  hostfix::HostLayout layout;
  layout.node = 3;
  layout.baud = 38400;
  layout.locked_baud = 57600;
  layout.time_left = 60;
  layout.info_tail = {"twelve", "thirteen", "fourteen"};
  WriteHost(layout);
  Fixture f;
  f.door.call.TimeLeft = 45;
  f.clock.Set(12, 0, 0);
  f.door.status.CallStart = f.clock.Now();
  HandOffLines h;
  ReadHandOff(f.door, 3, h);
  EXPECT_FALSE(h.Fairy);
  EXPECT_EQ(h.lines[9], "38400");
  h.Fairy = true;  // a caught fairy
  f.clock.Set(12, 7, 30);
  WriteHandOff(f.door, 3, h);
  std::vector<std::string> lines = hostfix::ReadLines("INFO.3");
  ASSERT_EQ(lines.size(), 14u);
  // Line 5 is the minutes left now: 45 less the 7 minutes of the call.
  std::vector<std::string> expected = {"0",     "3",      "RIP NO",   "FAIRY YES", "38",
                                       "",      "Test",   "Caller",   "0",         "38400",
                                       "57600", "twelve", "thirteen", "fourteen"};
  EXPECT_EQ(lines, expected);
  std::string raw = Slurp("INFO.3");
  // The last line is ended with CR LF like the others: "fourteen" and the two characters make up
  // the 10 compared.
  EXPECT_EQ(raw.substr(raw.size() - 10), "fourteen\r\n");
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"INFO.3", "LOGNOW.TXT", "NODE3.DAT",
                                                     "PLAYER.DAT", "TIME.DAT", "VARN.EXE"}));
}

TEST(HandOff, FairyFlagIsTheLastLetterOfLineFour) {
  struct Case {
    const char* line4;
    bool fairy;
  };
  // The last character must be a capital S. "YES" alone is enough, while small letters or a blank
  // at the end give no fairy. Whatever the line was, it is written back in one of the two standard
  // forms.
  const Case cases[] = {{"FAIRY YES", true}, {"FAIRY NO", false},  {"", false},
                        {"YES", true},       {"fairy yes", false}, {"FAIRY YES ", false}};
  for (const Case& c : cases) {
    ScopedTempDir dir;
    Put("INFO.1", std::string("0\r\n3\r\nRIP NO\r\n") + c.line4 + "\r\n");
    Fixture f;
    HandOffLines h;
    ReadHandOff(f.door, 1, h);
    EXPECT_EQ(h.Fairy, c.fairy) << c.line4;
    WriteHandOff(f.door, 1, h);
    EXPECT_EQ(hostfix::ReadLines("INFO.1")[3], c.fairy ? "FAIRY YES" : "FAIRY NO");
  }
}

TEST(HandOff, NumberLinesAreWrittenAnew) {
  struct Case {
    const char* line;
    const char* written;
  };
  // The whole line has to be a number, unlike the day in TIME.DAT: "9600 baud" gives 0. Blanks in
  // front are accepted, a dollar sign means hexadecimal ("$10" is 16), and a value beyond 32 bits
  // gives 0.
  const Case cases[] = {{"57600", "57600"}, {"  19200", "19200"}, {"-5", "-5"},
                        {"$10", "16"},      {"abc", "0"},         {"", "0"},
                        {"9600 baud", "0"}, {"99999999999", "0"}, {"2147483647", "2147483647"}};
  for (const Case& c : cases) {
    ScopedTempDir dir;
    std::string content;
    for (int i = 1; i <= 14; ++i)
      content += (i >= 9 && i <= 11 ? std::string(c.line) : "L" + std::to_string(i)) + "\r\n";
    Put("INFO.2", content);
    Fixture f;
    HandOffLines h;
    ReadHandOff(f.door, 2, h);
    WriteHandOff(f.door, 2, h);
    std::vector<std::string> lines = hostfix::ReadLines("INFO.2");
    ASSERT_EQ(lines.size(), 14u);
    for (int i = 8; i <= 10; ++i) EXPECT_EQ(lines[static_cast<size_t>(i)], c.written) << c.line;
    EXPECT_EQ(lines[11], "L12");
  }
}

TEST(HandOff, ShortFileAndLongLines) {
  ScopedTempDir dir;
  Put("INFO.1",
      "0\r\n3\r\nRIP NO\r\nFAIRY NO\r\n60\r\n\r\n" + std::string(10 << 20, 'F') + "\r\nLast\r\n9");
  Fixture f;
  HandOffLines h;
  ReadHandOff(f.door, 1, h);
  EXPECT_EQ(h.lines[6], std::string(80, 'F'));
  EXPECT_EQ(h.lines[7], "Last");
  // The last line counts even without a line end. The lines that are not there read as empty.
  EXPECT_EQ(h.lines[8], "9");
  EXPECT_EQ(h.lines[9], "");
  WriteHandOff(f.door, 1, h);
  std::vector<std::string> lines = hostfix::ReadLines("INFO.1");
  ASSERT_EQ(lines.size(), 14u);
  EXPECT_EQ(lines[8], "9");
  EXPECT_EQ(lines[9], "0");
  EXPECT_EQ(lines[10], "0");
  EXPECT_EQ(lines[13], "");
}

TEST(HandOff, MissingFileOrFullDiskEndsTheProgram) {
  ScopedTempDir dir;
  HookGuard guard;
  Fixture f;
  HandOffLines h;
  EXPECT_THROW(ReadHandOff(f.door, 4, h), ProgramEnd);
  Put("INFO.4", "0\r\n");
  ReadHandOff(f.door, 4, h);
  SetFileFaultHook([](FileOp op, std::string_view) { return op == FileOp::kSync ? ENOSPC : 0; });
  EXPECT_THROW(WriteHandOff(f.door, 4, h), ProgramEnd);
  SetFileFaultHook(nullptr);
  // The flush fails before the new file takes the old one's place, so the one-line file is still
  // complete.
  EXPECT_EQ(Slurp("INFO.4"), "0\r\n");
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"INFO.4"});
}

// A record write that fails midway (a short write, then a full disk) puts
// the record's old bytes back: never half new and half old. When the old
// bytes cannot go back either, the end names the record that may be torn.
TEST(SavePlayer, AFailedWriteMidwayPutsTheOldRecordBack) {
  for (bool stays_full : {false, true}) {
    SCOPED_TRACE(stays_full);
    ScopedTempDir dir;
    HookGuard guard;
    WriteHost(ThreePlayers());
    const std::string before = Slurp("PLAYER.DAT");
    Fixture f;
    PlayerRecord r;
    ASSERT_TRUE(LoadPlayer(f.door, 1, r));
    r.SetGold(123456789);
    r.SetStatus(0);
    int writes = 0;
    SetFileFaultHook([&](FileOp op, std::string_view) {
      if (op != FileOp::kWrite) return 0;
      ++writes;
      // The first write is cut short and the second, for the rest of the record, finds the disk
      // full. From the third on it is the old bytes going back, which succeeds only when
      // stays_full is false.
      return writes == 1 ? kFaultShortWrite : (writes == 2 || stays_full) ? ENOSPC : 0;
    });
    EXPECT_FALSE(SavePlayer(f.door, 1, r));
    SetFileFaultHook(nullptr);
    EXPECT_NE(f.ScreenText().find("An error occurred writing PLAYER.DAT!"), std::string::npos);
    EXPECT_NE(f.door.end.reason.find("No space left on device while writing"), std::string::npos);
    if (!stays_full) {
      EXPECT_EQ(Slurp("PLAYER.DAT"), before);
      EXPECT_EQ(f.door.end.reason.find("torn"), std::string::npos);
    } else {
      // The player's index is in the reason, so that whoever reads it knows which record to look
      // at.
      EXPECT_NE(f.door.end.reason.find("; record 1 may be torn"), std::string::npos);
    }
  }
}

// The check at the end of a visit reads the file as it is now; one that
// cannot be opened or read, or a change that cannot be written, ends the
// visit, and the visit another node recorded meanwhile stays (never the
// run's stale copy written whole).
TEST(SaveDayBlock, AFailingCheckKeepsAnotherNodesVisit) {
  for (FileOp failing : {FileOp::kOpen, FileOp::kRead, FileOp::kWrite}) {
    SCOPED_TRACE(FileOpVerb(failing));
    ScopedTempDir dir;
    HookGuard guard;
    Put("QUORVIN.DAT", PatternBlock(100));
    Fixture f;
    DayBlock block;
    LoadDayBlock(f.door, block, 100);
    block.SetVisitFlag(1, 0);
    // Another node spends its caller's visit meanwhile.
    std::string other = PatternBlock(100);
    other[4] = 0;
    Put("QUORVIN.DAT", other);
    // The hook is set once both versions of the file are in place, so it hits the save only. The
    // lock flag is called QUORVIN.DAX and does not match, so the lock itself still works.
    SetFileFaultHook([&](FileOp op, std::string_view path) {
      return op == failing && path.find("QUORVIN.DAT") != std::string_view::npos ? EIO : 0;
    });
    EXPECT_THROW(SaveDayBlock(f.door, block), ProgramEnd);
    SetFileFaultHook(nullptr);
    // Flag 4 is still cleared by the other node, and flag 1 is still set, as this run's change was
    // not written.
    EXPECT_EQ(Slurp("QUORVIN.DAT"), other);
  }
}

// Device and inode number together tell whether a name still leads to the same file. A file
// replaced through a rename has another inode, because the new file exists beside the old one
// until the rename.
struct FileIdentity {
  dev_t dev;
  ino_t ino;
  bool operator==(const FileIdentity&) const = default;
};

FileIdentity IdentityOf(const std::string& name) {
  struct stat st {};
  EXPECT_EQ(stat(name.c_str(), &st), 0) << name;
  return {st.st_dev, st.st_ino};
}

// A visit's own change, its caller's flag, is written where it lies in the
// file (the file stays the same file); a new day's flags and number, which
// lie sectors apart, replace the file whole, so that no crash can leave one
// without the other.
TEST(SaveDayBlock, AFlagIsWrittenInPlaceANewDayReplacesTheFile) {
  for (bool new_day : {false, true}) {
    SCOPED_TRACE(new_day);
    ScopedTempDir dir;
    Put("QUORVIN.DAT", PatternBlock(100));
    const FileIdentity before = IdentityOf("QUORVIN.DAT");
    Fixture f;
    DayBlock block;
    LoadDayBlock(f.door, block, 100);
    // The reset has to come before the flag is cleared, since it sets every flag to 1 and would
    // undo the visit.
    if (new_day) ResetDay(block, 101);
    block.SetVisitFlag(2, 0);
    SaveDayBlock(f.door, block);
    std::string want = PatternBlock(new_day ? 101 : 100);
    if (new_day) std::fill_n(want.begin(), kVisitFlagCount, '\1');
    want[2] = 0;
    EXPECT_EQ(Slurp("QUORVIN.DAT"), want);
    EXPECT_EQ(IdentityOf("QUORVIN.DAT") == before, !new_day);
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"QUORVIN.DAT"});
  }
}

// The change written in place is flushed once the flag is dropped, so the
// next node does not wait for the disk; a flush that fails still ends the
// visit before anything later is written, and leaves no flag behind.
TEST(SaveDayBlock, TheFlushComesAfterTheFlagAndItsFailureEndsTheVisit) {
  ScopedTempDir dir;
  HookGuard guard;
  Fixture f;
  DayBlock block = LoadedWithFlagCleared(f, 1);
  int flushes = 0;
  bool flag_there = false;
  SetFileFaultHook([&](FileOp op, std::string_view path) {
    if (op != FileOp::kSync || path != "QUORVIN.DAT") return 0;
    ++flushes;
    // Looks for the lock flag at the very moment of the flush, as it is gone after the save in any
    // case.
    flag_there = std::filesystem::exists("QUORVIN.DAX");
    return EIO;
  });
  EXPECT_THROW(SaveDayBlock(f.door, block), ProgramEnd);
  SetFileFaultHook(nullptr);
  // A failed flush is not tried a second time.
  EXPECT_EQ(flushes, 1);
  EXPECT_FALSE(flag_there);
  EXPECT_NE(LastFileFailureText().find("QUORVIN.DAT"), std::string::npos);
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"QUORVIN.DAT"});
}

// A file this user may read but not write is still saved, replaced whole
// as before (the directory is the user's): its open for writing is refused,
// the read-only open of the check is not.
TEST(SaveDayBlock, AFileThatCannotBeOpenedForWritingIsReplacedWhole) {
  ScopedTempDir dir;
  HookGuard guard;
  Fixture f;
  DayBlock block = LoadedWithFlagCleared(f, 1);
  const FileIdentity before = IdentityOf("QUORVIN.DAT");
  int opens = 0;
  SetFileFaultHook([&](FileOp op, std::string_view path) {
    // The counter goes up only for opens of this file, because the tests before it stop the
    // evaluation otherwise. The first open, for writing, is refused, and the later ones go
    // through. The load above took place before the hook was set and is not counted.
    return op == FileOp::kOpen && path == "QUORVIN.DAT" && ++opens == 1 ? EACCES : 0;
  });
  SaveDayBlock(f.door, block);
  SetFileFaultHook(nullptr);
  std::string want = PatternBlock(100);
  want[1] = 0;
  EXPECT_EQ(Slurp("QUORVIN.DAT"), want);
  // Another inode shows that the save took the way of replacing the file, although a single flag
  // would normally be written in place.
  EXPECT_FALSE(IdentityOf("QUORVIN.DAT") == before);
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"QUORVIN.DAT"});
}
}  // namespace
