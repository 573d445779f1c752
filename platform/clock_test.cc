/*
 * Checks that FakeClock sleeps carry the time of day past midnight: 23:59:59.50 plus 2000 ms reads
 * 00:00:01.50.
 */
#include "platform/clock.h"

#include <gtest/gtest.h>

namespace {

TEST(FakeClock, SleepsAdvanceTimeAcrossMidnight) {
  FakeClock c;
  c.Set(23, 59, 59, 50);
  c.SleepMs(2000);
  TimeOfDay t = c.Now();
  EXPECT_EQ(t.hours, 0);
  EXPECT_EQ(t.minutes, 0);
  EXPECT_EQ(t.seconds, 1);
  EXPECT_EQ(t.hundredths, 50);
  EXPECT_EQ(c.waited_ms(), 2000);
}

}  // namespace
