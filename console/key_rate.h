// How fast a sysop's console may send keys. A person types a few keys a
// second, a held key repeats some 30 times a second, and a paste arrives as
// one burst; keys beyond kKeysPerSecond on average, once a burst of kBurst
// is spent, are no person's and are dropped. Pure: it is given the time.
#pragma once

#include <algorithm>
#include <cstdint>

class KeyRate {
 public:
  static constexpr int kKeysPerSecond = 40;
  static constexpr int kBurst = 64;

  // True when a key arriving at now_ms (a monotonic clock) is within the
  // rate; false when it is to be dropped, and then counted.
  bool Admit(int64_t now_ms) {
    // The moment by which the keys admitted so far have been paid for at
    // the rate: at most kBurst - 1 keys' time ahead of now.
    const int64_t paid = std::max(paid_until_ms_, now_ms);
    if (paid - now_ms > (kBurst - 1) * kKeyMs) {
      ++dropped_;
      return false;
    }
    paid_until_ms_ = paid + kKeyMs;
    return true;
  }
  // Keys dropped since the last Reset.
  uint64_t dropped() const { return dropped_; }
  // A new console: a whole burst again, nothing dropped.
  void Reset() { *this = KeyRate(); }

 private:
  static constexpr int64_t kKeyMs = 1000 / kKeysPerSecond;
  int64_t paid_until_ms_ = 0;
  uint64_t dropped_ = 0;
};
