// A first-in, first-out queue of bytes (keys waiting to be read) that takes
// no memory until it holds more than a few bytes: an empty std::deque takes
// a block of half a kilobyte at construction, in every node for every queue.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class ByteQueue {
 public:
  bool empty() const { return head_ == bytes_.size(); }
  size_t size() const { return bytes_.size() - head_; }
  uint8_t front() const { return static_cast<uint8_t>(bytes_[head_]); }
  uint8_t back() const { return static_cast<uint8_t>(bytes_.back()); }
  void push_back(uint8_t b) { bytes_.push_back(static_cast<char>(b)); }
  void pop_front() {
    ++head_;
    // The bytes read are dropped once they are the larger part, so a queue
    // that never quite empties does not grow.
    if (head_ == bytes_.size()) {
      clear();
    } else if (head_ >= 64 && head_ * 2 >= bytes_.size()) {
      bytes_.erase(0, head_);
      head_ = 0;
    }
  }
  void pop_back() {
    bytes_.pop_back();
    if (head_ == bytes_.size()) clear();
  }
  void clear() {
    bytes_.clear();
    head_ = 0;
  }

 private:
  std::string bytes_;  // the bytes from head_ on are queued
  size_t head_ = 0;
};
