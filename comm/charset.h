// The caller's character set at the line's edge. The module writes and
// reads code page 437; a caller whose terminal speaks UTF-8 gets every
// glyph as its Unicode character and types UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "comm/line_options.h"

// "CP437" or "UTF-8".
const char* CharsetName(Charset c);

// The character set for a telnet client's terminal type: code page 437 for
// the BBS terminals (ANSI, ANSI-BBS, PC-ANSI, SYNCTERM, NETRUNNER) and for a
// client that names none, UTF-8 for every other terminal.
Charset CharsetForTerminal(std::string_view terminal_type);

// Code page 437 output as UTF-8. Every byte is its glyph (box and shade
// characters, accented letters, the arrows and suits below 32) except the
// control bytes a terminal acts on (NUL, BEL, BS, HT, LF, FF, CR, ESC) and
// the bytes of an escape sequence, which pass unchanged. A clear screen
// (ESC[2J) is followed by a cursor home (ESC[H), as a BBS terminal does it.
// The state carries over between calls, so a sequence may be split.
class Utf8Output {
 public:
  void Translate(std::string_view cp437, std::string& out);

 private:
  enum class State { kText, kEsc, kCsi };
  State state_ = State::kText;
  std::string params_;
};

// UTF-8 keys as code page 437 keys: ASCII as it is, a character the code
// page has above 127 as its byte; anything else (a character it lacks, one
// that would become a control byte, a broken sequence) is dropped.
class Utf8Input {
 public:
  // The key of the byte, or -1 when it gives none (yet).
  int Feed(uint8_t b);

 private:
  char32_t cp_ = 0;
  char32_t min_ = 0;
  int need_ = 0;
};
