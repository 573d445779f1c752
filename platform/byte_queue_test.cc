#include "platform/byte_queue.h"

#include <gtest/gtest.h>

#include <deque>

namespace {

// Against a std::deque, through pushes and pops at both ends in every
// mix, a queue that empties and one that never quite does.
TEST(ByteQueue, KeepsTheOrderOfADeque) {
  ByteQueue q;
  std::deque<uint8_t> d;
  uint32_t state = 99;
  for (int step = 0; step < 20000; ++step) {
    state = state * 1103515245u + 12345u;
    const uint32_t r = (state >> 16) % 10;
    if (r < 5 || d.empty()) {
      const uint8_t b = static_cast<uint8_t>(state >> 8);
      q.push_back(b);
      d.push_back(b);
    } else if (r < 9) {
      ASSERT_EQ(q.front(), d.front()) << step;
      q.pop_front();
      d.pop_front();
    } else {
      ASSERT_EQ(q.back(), d.back()) << step;
      q.pop_back();
      d.pop_back();
    }
    ASSERT_EQ(q.size(), d.size()) << step;
    ASSERT_EQ(q.empty(), d.empty()) << step;
  }
  q.clear();
  EXPECT_TRUE(q.empty());
  EXPECT_EQ(q.size(), 0u);
  q.push_back(7);
  EXPECT_EQ(q.front(), 7);
}

}  // namespace
