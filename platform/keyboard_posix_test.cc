#include "platform/keyboard_posix.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>
#include <vector>

namespace {

std::vector<int> TakeAll(TerminalKeyboard& k) {
  std::vector<int> out;
  while (k.KeyWaiting()) out.push_back(k.ReadKey());
  return out;
}

}  // namespace

TEST(TerminalKeyboard, ReadsAndDecodesWhatTheTerminalSent) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  SystemClock clock;
  TerminalKeyboard k(&clock);
  EXPECT_FALSE(k.KeyWaiting());  // not attached: no keys
  EXPECT_FALSE(k.HungUp());
  k.Attach(p[0]);
  EXPECT_EQ(clock.watched(), std::vector<int>{p[0]});
  EXPECT_FALSE(k.KeyWaiting());

  ASSERT_EQ(write(p[1], "a\033[Ax\033[2~", 9), 9);
  EXPECT_EQ(TakeAll(k), (std::vector<int>{'a', 0, 72, 'x', 0, 82}));

  // A lone ESC shows once its window has passed.
  ASSERT_EQ(write(p[1], "\033", 1), 1);
  EXPECT_FALSE(k.KeyWaiting());
  std::this_thread::sleep_for(std::chrono::milliseconds(KeyDecoder::kAltWindowMs + 20));
  EXPECT_EQ(TakeAll(k), std::vector<int>{27});

  // The terminal going away ends the keys and the watch (no busy wake-ups).
  ASSERT_EQ(write(p[1], "z", 1), 1);
  close(p[1]);
  EXPECT_EQ(TakeAll(k), std::vector<int>{'z'});
  EXPECT_FALSE(k.KeyWaiting());
  EXPECT_FALSE(k.attached());
  EXPECT_TRUE(k.HungUp());
  EXPECT_TRUE(clock.watched().empty());
  close(p[0]);
}
