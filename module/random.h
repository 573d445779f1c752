// The run's random number generator behind a small interface, so the scene
// can be driven by a seeded generator in play and by scripted draws in tests.
#pragma once

#include <cstdint>
#include <deque>
#include <random>
#include <vector>

class Random {
 public:
  virtual ~Random() = default;
  // A uniform integer from 0 to n - 1; 0 when n is 0 (or negative).
  virtual int32_t Draw(int32_t n) = 0;
};

// SplitMix64: one 64-bit word of state (a Mersenne twister's 5 kB would be
// dirty memory in every node), and each output a thorough mix of it, so
// seeds a hundredth of a second apart give unrelated draws.
class SplitMix64 {
 public:
  using result_type = uint64_t;
  explicit SplitMix64(uint64_t seed) : state_(seed) {}
  static constexpr result_type min() { return 0; }
  static constexpr result_type max() { return UINT64_MAX; }
  result_type operator()() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }

 private:
  uint64_t state_;
};

// The generator of a real run: seeded once (from the clock, at start-up).
class SeededRandom : public Random {
 public:
  explicit SeededRandom(uint32_t seed) : engine_(seed) {}
  int32_t Draw(int32_t n) override;

 private:
  SplitMix64 engine_;
};

// Draws for tests: each Draw(n) with n > 0 takes the next queued value (0
// once the queue is empty); a queued value outside 0..n-1 is folded into the
// range so a draw never leaves it. Every call records its n, so a test can
// check which range the code asked for.
class ScriptedRandom : public Random {
 public:
  ScriptedRandom() = default;
  ScriptedRandom(std::initializer_list<int32_t> draws) : queue_(draws) {}
  void Push(int32_t value) { queue_.push_back(value); }
  int32_t Draw(int32_t n) override;
  const std::vector<int32_t>& asked() const { return asked_; }
  size_t pending() const { return queue_.size(); }

 private:
  std::deque<int32_t> queue_;
  std::vector<int32_t> asked_;
};

// Odds of 1 in n: a draw from 0 to N - 1 must give 0, where N is n's low 16
// bits taken unsigned and N = 0 counts as 1 (so 0 and 1 always grant).
bool OneIn(Random& random, int32_t n);
