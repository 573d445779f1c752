// The sysop's local keyboard as PC key codes: ordinary bytes as they are, an
// extended key (cursor keys, Insert, F1-F10, ALT and a letter) as 0 followed
// by its scan code.
#pragma once

#include <cstdint>
#include <deque>
#include <string_view>

class LocalKeyboard {
 public:
  virtual ~LocalKeyboard() = default;
  // True when a key code waits (without blocking).
  virtual bool KeyWaiting() = 0;
  // Takes the next key code; 0 when none waits (callers ask KeyWaiting first).
  virtual uint8_t ReadKey() = 0;
  // True once the terminal the keys came from has hung up.
  virtual bool HungUp() { return false; }
  // Milliseconds until a key may come without new input (an ESC waiting to
  // be told apart from ALT and a letter); -1 when nothing is due.
  virtual int MsUntilDue() { return -1; }
  // True while a sysop is there to type: the sysop's screens that wait for
  // the local keyboard (the chat, the help and information screens) end
  // when the sysop has gone, as their own key would end them.
  virtual bool SysopPresent() { return true; }
};

// A keyboard for tests: the test queues key codes.
class FakeKeyboard : public LocalKeyboard {
 public:
  void Type(std::string_view codes) {
    for (char c : codes) keys_.push_back(static_cast<uint8_t>(c));
  }
  void TypeExtended(uint8_t scan) {
    keys_.push_back(0);
    keys_.push_back(scan);
  }
  bool KeyWaiting() override { return !keys_.empty(); }
  uint8_t ReadKey() override {
    if (keys_.empty()) return 0;
    uint8_t k = keys_.front();
    keys_.pop_front();
    return k;
  }
  size_t pending() const { return keys_.size(); }
  bool HungUp() override { return hung_up; }
  bool SysopPresent() override { return present; }
  bool hung_up = false;
  bool present = true;

 private:
  std::deque<uint8_t> keys_;
};

// No keyboard at all (no terminal, or the terminal carries the caller).
class NoKeyboard : public LocalKeyboard {
 public:
  bool KeyWaiting() override { return false; }
  uint8_t ReadKey() override { return 0; }
  bool SysopPresent() override { return false; }
};
