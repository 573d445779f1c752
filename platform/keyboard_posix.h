// The sysop's keyboard: reads the terminal's bytes from a descriptor (the
// terminal's standard input) without blocking and turns them into PC key
// codes with KeyDecoder. Until it is attached, and after the terminal hung
// up, it has no keys.
#pragma once

#include <cstdint>

#include "platform/clock_posix.h"
#include "platform/keyboard.h"
#include "platform/keyboard_decoder.h"

class TerminalKeyboard : public LocalKeyboard {
 public:
  // The clock, when given, watches the descriptor while it is attached, so
  // the idle wait wakes up for a key.
  explicit TerminalKeyboard(Clock* clock = nullptr) : clock_(clock) {}

  void Attach(int fd);
  void Detach();
  bool attached() const { return fd_ >= 0; }

  bool KeyWaiting() override;
  uint8_t ReadKey() override;
  bool HungUp() override { return hung_up_; }
  int MsUntilDue() override;

 private:
  // Takes everything the terminal has sent so far.
  void Drain();

  Clock* clock_;
  int fd_ = -1;
  bool hung_up_ = false;
  KeyDecoder decoder_;
};
