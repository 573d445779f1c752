// The sysop's terminal as the setup console sees it: bytes out, bytes in.
// console_posix.cc is the real one; tests use a scripted fake.
#pragma once

#include <string_view>

class Terminal {
 public:
  static constexpr int kNoByte = -1;

  virtual ~Terminal() = default;
  // Sends bytes to the terminal as they are.
  virtual void Send(std::string_view bytes) = 0;
  // The next byte typed, or kNoByte when none came within timeout_ms; a
  // negative timeout waits as long as it takes. Throws SetupEnd when the
  // terminal is gone or a signal asked the program to stop.
  virtual int ReadByte(int timeout_ms) = 0;
};
