// What a node and an attached console say to each other over the node's
// console socket. Pure: it builds and reads bytes and never calls the OS.
//
// The node sends frames, each a type byte, a 16-bit little-endian payload
// length and the payload:
//   'F' the whole screen: 4000 bytes (character, attribute, row by row),
//       then the cursor (column, row, visible)
//   'U' changed cells: the cursor (column, row, visible), then runs of
//       (row, first column, count, count x (character, attribute))
//   'B' the bell rang (payload: how often, 1..255)
//   'X' the node will not serve this console: the reason, as text
//   'E' the node's call is over
// The console first sends kConsoleHello, then PC key codes as the local
// keyboard gives them (a byte, or 0 and a scan code), unframed. A
// connection that begins otherwise is no console and is refused before any
// of its bytes can be a key.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/screen.h"

namespace console_frame {
constexpr char kWhole = 'F';
constexpr char kUpdate = 'U';
constexpr char kBell = 'B';
constexpr char kRefused = 'X';
constexpr char kEnded = 'E';
}  // namespace console_frame

constexpr std::string_view kConsoleHello = "QUORVIN CONSOLE 1\n";

// Appends one frame to *out.
void AppendConsoleFrame(char type, std::string_view payload, std::string* out);

// The node's side: remembers what it has sent a console, so that each
// Encode sends only what changed since (or the whole screen).
class ScreenEncoder {
 public:
  // Appends the frames that bring the console up to date with `screen` to
  // *out; nothing when nothing changed. `whole` sends the whole screen
  // (after an attach, or when the console fell behind).
  void Encode(const ScreenMemory& screen, bool whole, std::string* out);

 private:
  std::vector<Cell> sent_;  // made at the first frame
  bool valid_ = false;
  uint64_t generation_ = 0;
  int bells_ = 0;
  uint8_t col_ = 0, row_ = 0, visible_ = 0;
};

// The console's side: applies the frames it receives to a copy of the
// node's screen memory.
class ScreenDecoder {
 public:
  explicit ScreenDecoder(ScreenMemory& screen);

  enum class Event { kNone, kDrawn, kRefused, kEnded, kBroken };
  // Takes bytes as they came; answers what the frames completed by them
  // did (the last that matters: an end or refusal wins over a drawing).
  // kBroken: the stream holds something no node sends.
  Event Feed(std::string_view bytes);
  // The reason of a refusal.
  const std::string& message() const { return message_; }
  // True once a whole screen has come.
  bool have_screen() const { return have_screen_; }

 private:
  Event Apply(char type, std::string_view payload);

  ScreenMemory& screen_;
  std::string pending_;
  std::string message_;
  bool have_screen_ = false;
  bool broken_ = false;
};
