/*
 * Checks the host fixture against literal offsets, sizes and texts, so that a mistake in its field
 * table cannot hide behind its own reader. Sample() supplies the player for the record, directory
 * and comparison tests, which encode it and then look at raw bytes, at decoded fields or at the
 * reported differences. The tests share no state, and those that touch the disk work in a TempDir
 * of their own.
 */
#include "tools/hostfix/host_fixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace hostfix;

// A separate reader on purpose of independence from ReadLe; two-byte and four-byte values come out
// signed.
int32_t Le(const std::vector<uint8_t>& b, size_t at, int width) {
  uint32_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = (v << 8) | b[at + i];
  return width == 2 ? static_cast<int16_t>(v) : static_cast<int32_t>(v);
}

// Several numbers equal the offset of their own field (78, 117, 119, 121, 210), and the experience
// is minus its offset, so a swapped field shows at once in a failed check.
Player Sample() {
  Player p;
  p.index = 3;
  p.name = "`%Brandt";
  p.hit_points = 71;
  p.hit_points_max = 78;
  p.gold = 123456789;
  p.defense = 117;
  p.strength = 119;
  p.charm = 121;
  p.level = 12;
  p.armour = "Chain Mail";
  p.experience = -158;
  p.sex = 5;
  p.status = 1;
  p.horse = 1;
  p.kids = 210;
  return p;
}

TEST(HostFixture, RecordHoldsEveryFieldAtItsOffset) {
  std::vector<uint8_t> r = EncodePlayer(Sample(), 3);
  ASSERT_EQ(r.size(), 236u);
  // The length byte: eight characters follow at 1 to 8, the colour code counted as two of them.
  EXPECT_EQ(r[0], 8);
  EXPECT_EQ(std::string(r.begin() + 1, r.begin() + 9), "`%Brandt");
  EXPECT_EQ(Le(r, 72, 2), 71);
  EXPECT_EQ(Le(r, 78, 2), 78);
  EXPECT_EQ(Le(r, 109, 4), 123456789);
  EXPECT_EQ(Le(r, 117, 2), 117);
  EXPECT_EQ(Le(r, 119, 2), 119);
  EXPECT_EQ(Le(r, 121, 2), 121);
  EXPECT_EQ(Le(r, 127, 2), 12);
  EXPECT_EQ(r[131], 10);
  EXPECT_EQ(std::string(r.begin() + 132, r.begin() + 142), "Chain Mail");
  EXPECT_EQ(Le(r, 158, 4), -158);
  EXPECT_EQ(r[162], 5);
  EXPECT_EQ(r[170], 1);
  EXPECT_EQ(Le(r, 180, 2), 1);
  EXPECT_EQ(Le(r, 210, 2), 210);
  // Every byte that no field uses holds the filler, which is never 0 and
  // differs from its neighbours.
  std::vector<bool> used(236, false);
  auto mark = [&](int from, int n) {
    for (int i = from; i < from + n; ++i) used[i] = true;
  };
  // Only the length byte and the eight characters are marked, so the rest of the name's 72 bytes
  // must still be filler.
  mark(0, 9), mark(72, 2), mark(78, 2), mark(109, 4), mark(117, 2), mark(119, 2), mark(121, 2),
      mark(127, 2);
  // For the armour that is the length byte plus the ten characters of "Chain Mail".
  mark(131, 11), mark(158, 4), mark(162, 1), mark(170, 1), mark(180, 2), mark(210, 2);
  for (int i = 0; i < 236; ++i) {
    if (used[i]) continue;
    EXPECT_EQ(r[i], FillerByte(3, i)) << i;
    EXPECT_NE(r[i], 0) << i;
    if (i > 0) {
      EXPECT_NE(FillerByte(3, i), FillerByte(3, i - 1));
    }
  }
  // The same offset differs between records too, 0x8B against 0x96, so a record written to the
  // wrong place is noticed.
  EXPECT_NE(FillerByte(3, 20), FillerByte(4, 20));
}

TEST(HostFixture, DecodeReadsBackWhatEncodeWrote) {
  Player p = Sample();
  Player q = DecodePlayer(EncodePlayer(p, 3), 3);
  EXPECT_EQ(q.name, p.name);
  EXPECT_EQ(q.armour, p.armour);
  EXPECT_EQ(q.gold, p.gold);
  EXPECT_EQ(q.experience, p.experience);
  EXPECT_EQ(q.kids, p.kids);
  EXPECT_EQ(q.sex, p.sex);
}

TEST(HostFixture, WritesTheHostDirectory) {
  TempDir dir;
  HostLayout layout;
  layout.node = 2;
  layout.player_index = 3;
  layout.com_port = 2;
  layout.fairy = true;
  layout.baud = 57600;
  layout.players = {Sample()};
  Player other;
  other.index = 0;
  other.name = "Ann";
  // Index 0 is listed after index 3, which shows that the index decides the place in the file.
  layout.players.push_back(other);
  layout.records = 6;
  layout.day = 42;
  layout.news = {"`2News line"};
  ASSERT_EQ(WriteHostDir(dir.path(), layout), "");

  std::vector<uint8_t> players = ReadBytes(dir.File("PLAYER.DAT"));
  ASSERT_EQ(players.size(), 6u * 236u);
  EXPECT_EQ(RecordAt(players, 3), EncodePlayer(Sample(), 3));
  EXPECT_EQ(DecodePlayer(RecordAt(players, 0), 0).name, "Ann");
  // Six records have the indices 0 to 5, so 6 is the first one past the end.
  EXPECT_TRUE(RecordAt(players, 6).empty());
  EXPECT_EQ(players[1 * 236 + 5], FillerByte(1, 5));  // an unused record is all filler

  std::vector<std::string> info = ReadLines(dir.File("INFO.2"));
  ASSERT_EQ(info.size(), 14u);
  EXPECT_EQ(info[0], "3");
  EXPECT_EQ(info[3], "FAIRY YES");
  EXPECT_EQ(info[8], "2");
  EXPECT_EQ(info[9], "57600");
  EXPECT_EQ(info[10], "0");
  // Lines end in CR LF.
  std::vector<uint8_t> raw = ReadBytes(dir.File("INFO.2"));
  // Read as raw bytes, because ReadLines strips the line ends.
  EXPECT_EQ(std::string(raw.begin(), raw.begin() + 3), "3\r\n");

  EXPECT_EQ(ReadLines(dir.File("TIME.DAT")), std::vector<std::string>{"42"});
  EXPECT_EQ(ReadLines(dir.File("LOGNOW.TXT")), std::vector<std::string>{"`2News line"});
  EXPECT_EQ(ReadLines(dir.File("NODE2.DAT")), DefaultNodeLines());
  EXPECT_TRUE(std::filesystem::exists(dir.File("VARN.EXE")));
}

TEST(HostFixture, CompareNamesChangedFieldsAndStrayBytes) {
  std::vector<uint8_t> a = EncodePlayer(Sample(), 0);
  std::vector<uint8_t> second = EncodePlayer(Sample(), 1);
  a.insert(a.end(), second.begin(), second.end());
  EXPECT_TRUE(ComparePlayerFiles(a, a).empty());

  std::vector<uint8_t> b = a;
  // Clears only the lowest byte, 0x15 = 21, so the gold falls from 123456789 to 123456768.
  b[109] = 0;         // gold of record 0
  b[236 + 170] = 0;   // status of record 1
  b[236 + 100] ^= 1;  // an unnamed byte
  b[60] ^= 1;         // in the name's room, past its text
  std::vector<Difference> d = ComparePlayerFiles(a, b);
  // Two per record, the field before the stray byte, hence byte 60 comes ahead of the status of
  // record 1.
  ASSERT_EQ(d.size(), 4u);
  EXPECT_EQ(DescribeDifference(d[0]), "record 0: gold 123456789 -> 123456768");
  EXPECT_EQ(d[1].what, "byte 60");
  EXPECT_EQ(DescribeDifference(d[2]), "record 1: status 1 -> 0");
  EXPECT_EQ(d[3].what, "byte 100");

  // A longer name counts as the name, not as stray bytes.
  std::vector<uint8_t> c = a;
  // Byte 9 was filler behind the eight characters; with length 9 it becomes the last character of
  // the name.
  c[0] = 9;
  c[9] = 'X';
  d = ComparePlayerFiles(a, c);
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].what, "name");

  // Leaves one whole record and 10 bytes, so the length entry leads the list.
  b.resize(236 + 10);
  d = ComparePlayerFiles(a, b);
  ASSERT_FALSE(d.empty());
  EXPECT_EQ(d[0].record, -1);
}

TEST(HostFixture, SetPlayerFieldChecksNamesAndValues) {
  Player p;
  EXPECT_TRUE(SetPlayerField(p, "gold", "500"));
  EXPECT_EQ(p.gold, 500);
  EXPECT_TRUE(SetPlayerField(p, "armour", "Plate"));
  EXPECT_EQ(p.armour, "Plate");
  // The digits before the x are not enough; the whole value must be a number.
  EXPECT_FALSE(SetPlayerField(p, "gold", "5x"));
  EXPECT_FALSE(SetPlayerField(p, "wings", "1"));
  // The armour field has 27 bytes, one of them for the length, so 26 characters is the limit.
  EXPECT_FALSE(SetPlayerField(p, "armour", std::string(27, 'a')));
}

TEST(ScopedCwd, RestoresTheDirectory) {
  const auto before = std::filesystem::current_path();
  {
    TempDir dir;
    // Declared after `dir`, so it is destroyed first and the process has left the directory before
    // it is removed.
    ScopedCwd cwd(dir.path());
    // The temporary path may go through a symbolic link, while the current directory is reported
    // resolved, so the expected path is resolved too.
    EXPECT_EQ(std::filesystem::current_path(), std::filesystem::canonical(dir.path()));
  }
  EXPECT_EQ(std::filesystem::current_path(), before);
}

}  // namespace
