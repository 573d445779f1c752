/*
 * Checks the range, repeatability and spread of the seeded generator, and uses scripted draws to
 * see which range OneIn asks for and when it grants.
 */
#include "module/random.h"

#include <gtest/gtest.h>

#include <set>

namespace {

TEST(SeededRandom, StaysInRangeAndCoversIt) {
  SeededRandom r(12345);
  std::set<int32_t> seen;
  for (int i = 0; i < 2000; ++i) {
    int32_t v = r.Draw(5);
    ASSERT_GE(v, 0);
    ASSERT_LT(v, 5);
    seen.insert(v);
  }
  EXPECT_EQ(seen.size(), 5u);
  EXPECT_EQ(r.Draw(0), 0);
  EXPECT_EQ(r.Draw(1), 0);
}

TEST(SeededRandom, SameSeedSameDraws) {
  SeededRandom a(7), b(7);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(a.Draw(1000), b.Draw(1000));
}

TEST(SeededRandom, NeighbouringSeedsDrawApart) {
  // Nodes started a hundredth of a second apart are seeded one apart: their
  // first draws must not follow each other.
  std::set<int32_t> first;
  // A generator that carried the seed's closeness into its first output could give these hundred
  // seeds the same few values; all five must turn up.
  for (uint32_t seed = 4000000; seed < 4000100; ++seed) first.insert(SeededRandom(seed).Draw(5));
  EXPECT_EQ(first.size(), 5u);
  int same = 0;
  // Unrelated draws from 1000 values agree once in a thousand, so about 0.1 matches are expected
  // among these 100 pairs. The limit of 5 leaves ample room for chance.
  for (uint32_t seed = 4000000; seed < 4000100; ++seed)
    same += SeededRandom(seed).Draw(1000) == SeededRandom(seed + 1).Draw(1000);
  EXPECT_LT(same, 5);
}

TEST(SplitMix64, KnownOutputs) {
  // The generator's published outputs for seed 0.
  SplitMix64 g(0);
  EXPECT_EQ(g(), 0xE220A8397B1DCDAFULL);
  EXPECT_EQ(g(), 0x6E789E6AA1B965F4ULL);
  EXPECT_EQ(g(), 0x06C45D188009454FULL);
}

// For example, 70000 - 65536 leaves 4464, -1 has all low 16 bits set and gives 65535, and -65536
// has none set, so it counts as 1.
TEST(OneIn, RangeIsLow16BitsUnsignedAndZeroCountsAsOne) {
  struct Case {
    int32_t n;
    int32_t asked;
  } cases[] = {
      {0, 1},     {1, 1},     {2, 2},      {65535, 65535}, {65536, 1},
      {65537, 1}, {65538, 2}, {-1, 65535}, {70000, 4464},  {-65536, 1},
  };
  for (const Case& c : cases) {
    ScriptedRandom r;
    EXPECT_TRUE(OneIn(r, c.n)) << c.n;  // an empty script draws 0
    ASSERT_EQ(r.asked().size(), 1u);
    EXPECT_EQ(r.asked()[0], c.asked) << c.n;
  }
}

TEST(OneIn, GrantsOnlyOnAZeroDraw) {
  // All three values lie within 0 to 2, so folding leaves them as they are.
  ScriptedRandom r{0, 1, 2};
  EXPECT_TRUE(OneIn(r, 3));
  EXPECT_FALSE(OneIn(r, 3));
  EXPECT_FALSE(OneIn(r, 3));
  // N = 0 and N = 1 always grant.
  ScriptedRandom s{0, 0};
  EXPECT_TRUE(OneIn(s, 0));
  EXPECT_TRUE(OneIn(s, 1));
}

TEST(ScriptedRandom, FoldsValuesIntoRange) {
  ScriptedRandom r{7, -1};
  EXPECT_EQ(r.Draw(5), 2);
  EXPECT_EQ(r.Draw(5), 4);
  EXPECT_EQ(r.Draw(5), 0);  // empty
  EXPECT_EQ(r.Draw(0), 0);
}

}  // namespace
