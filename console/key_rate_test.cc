#include "console/key_rate.h"

#include <gtest/gtest.h>

namespace {

constexpr int64_t kStart = 1000000;

// Keys sent every `every_ms` (0: all at `start`) until `count` are sent:
// how many are admitted.
int Admitted(KeyRate& rate, int64_t start, int64_t every_ms, int count) {
  int admitted = 0;
  for (int i = 0; i < count; ++i) admitted += rate.Admit(start + i * every_ms) ? 1 : 0;
  return admitted;
}

TEST(KeyRate, APersonsTypingAndAHeldKeyPassWhole) {
  for (int64_t every_ms : {200, 60, 33, 25}) {  // 5, 16, 30 and 40 keys a second
    KeyRate rate;
    EXPECT_EQ(Admitted(rate, kStart, every_ms, 5000), 5000) << every_ms;
    EXPECT_EQ(rate.dropped(), 0u);
  }
}

TEST(KeyRate, APasteOfABurstPassesAndAFloodIsCutToTheRate) {
  KeyRate rate;
  EXPECT_EQ(Admitted(rate, kStart, 0, 500), KeyRate::kBurst);
  EXPECT_EQ(rate.dropped(), 500u - KeyRate::kBurst);
  // One more a key's time (25 ms) later, not before.
  EXPECT_FALSE(rate.Admit(kStart + 10));
  EXPECT_TRUE(rate.Admit(kStart + 25));
  // A key every millisecond for ten seconds: the rate's share of it.
  const int flood = Admitted(rate, kStart + 26, 1, 10000);
  EXPECT_GE(flood, 10 * KeyRate::kKeysPerSecond - 1);
  EXPECT_LE(flood, 10 * KeyRate::kKeysPerSecond + 1);
  // A quiet while gives a whole burst again; Reset starts the count afresh.
  EXPECT_EQ(Admitted(rate, kStart + 20000, 0, KeyRate::kBurst + 1), KeyRate::kBurst);
  rate.Reset();
  EXPECT_EQ(rate.dropped(), 0u);
}

}  // namespace
