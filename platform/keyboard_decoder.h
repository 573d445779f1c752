// Turns the bytes a terminal sends for its keys into PC key codes. Pure: it
// is fed bytes with the time they were read, and never calls the OS.
//
// - Ordinary bytes are key codes as they are; the Backspace key's DEL (127)
//   becomes the PC's backspace 8, and UTF-8 characters become their CP437
//   byte (dropped when the code page has none).
// - The terminals' sequences for Up, Down, Right, Left, Insert and F1-F10
//   (xterm, VT, rxvt and Linux console forms) become 0 and the PC scan code.
//   Sequences of other keys (Home, Delete, F11 ...) are dropped.
// - ESC followed within kAltWindowMs by a letter is ALT and that letter:
//   0 and the letter's scan code. A lone ESC is 27.
#pragma once

#include <cstdint>
#include <string>

#include "platform/byte_queue.h"

class KeyDecoder {
 public:
  // How long after an ESC (or a byte of a sequence) the next byte still
  // belongs to it.
  static constexpr int64_t kAltWindowMs = 25;

  // Takes one byte read from the terminal at now_ms (a monotonic clock).
  void Feed(uint8_t byte, int64_t now_ms);
  // Settles a started sequence whose window has passed by now_ms: a lone ESC
  // becomes 27, an ESC with a letter ALT and the letter.
  void Tick(int64_t now_ms);

  bool KeyWaiting() const { return !keys_.empty(); }
  // The next key code; 0 when none waits.
  uint8_t ReadKey();
  // True while bytes of an unfinished sequence wait for more (or for Tick).
  bool Pending() const { return state_ != State::kIdle; }
  // The moment (on the clock of Feed) at which Tick settles the unfinished
  // sequence; -1 when none is pending.
  int64_t DueMs() const { return Pending() ? last_ms_ + kAltWindowMs + 1 : -1; }

  // PC scan code of a letter key (either case), 0 for other bytes.
  static uint8_t LetterScanCode(uint8_t letter);

 private:
  enum class State { kIdle, kEsc, kCsi, kSs3, kLinuxF, kUtf8 };

  void Idle(uint8_t byte);
  void Extended(uint8_t scan);
  void FinishCsi(uint8_t final_byte);
  void FinishSs3(uint8_t final_byte);
  // Gives up on an unfinished sequence: what was typed becomes keys.
  void Abandon();
  // The first number of the collected parameters, or -1.
  int FirstParam() const;

  State state_ = State::kIdle;
  int64_t last_ms_ = 0;
  std::string seq_;  // bytes of the unfinished sequence after its first
  int utf8_left_ = 0;
  char32_t utf8_cp_ = 0;
  ByteQueue keys_;
};
