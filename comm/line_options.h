// How the caller's line on standard input and output is spoken, as the node
// configuration sets it: telnet or not, and the caller's character set.
#pragma once

#include <optional>

enum class Charset { kCp437, kUtf8 };

struct LineOptions {
  enum class Telnet { kAuto, kOn, kOff };
  // kAuto: telnet when the line is a TCP connection.
  Telnet telnet = Telnet::kAuto;
  // Set: every caller of the node gets this character set; unset: UTF-8 for
  // a telnet client that names a terminal other than a BBS terminal, code
  // page 437 otherwise.
  std::optional<Charset> charset;
};
