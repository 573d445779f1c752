/*
 * Turns generator output or a test's queued values into draws from 0 to n - 1, and odds into a
 * draw.
 */
#include "module/random.h"

int32_t SeededRandom::Draw(int32_t n) {
  if (n <= 0) return 0;
  std::uniform_int_distribution<int32_t> dist(0, n - 1);
  return dist(engine_);
}

int32_t ScriptedRandom::Draw(int32_t n) {
  asked_.push_back(n);
  if (n <= 0) return 0;
  if (queue_.empty()) return 0;
  int32_t v = queue_.front();
  queue_.pop_front();
  // The remainder keeps the dividend's sign: -1 % 5 is -1, which the next line lifts to 4.
  v %= n;
  if (v < 0) v += n;
  return v;
}

bool OneIn(Random& random, int32_t n) {
  int32_t range = static_cast<uint16_t>(static_cast<uint32_t>(n) & 0xFFFFu);
  if (range == 0) range = 1;
  return random.Draw(range) == 0;
}
