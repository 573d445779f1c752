// A scripted terminal for tests: the test types bytes (and gaps, after which
// a timed read finds nothing) and reads back what was sent. A key wait with
// nothing left to read ends the program, as a closed terminal would.
#pragma once

#include <deque>
#include <string>
#include <string_view>

#include "setup/setup_end.h"
#include "setup/terminal.h"

class FakeTerminal : public Terminal {
 public:
  void Type(std::string_view bytes) {
    for (char c : bytes) input_.push_back(static_cast<unsigned char>(c));
  }
  // The sysop waits before the next byte.
  void Gap() { input_.push_back(kGap); }
  bool AllRead() const { return input_.empty(); }

  void Send(std::string_view bytes) override { sent += bytes; }
  int ReadByte(int timeout_ms) override {
    while (!input_.empty()) {
      int b = input_.front();
      input_.pop_front();
      if (b != kGap) return b;
      if (timeout_ms >= 0) return kNoByte;
    }
    if (timeout_ms >= 0) return kNoByte;
    throw SetupEnd{};
  }

  std::string sent;

 private:
  static constexpr int kGap = 256;
  std::deque<int> input_;
};
