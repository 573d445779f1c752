// The caller's bytes on a telnet line: through the telnet layer and the
// character set into keys, read in pieces of varying size. The first byte
// picks the character set and the piece size; the rest is what the
// caller's client sends after the opening negotiation.
#include <string>

#include "comm/caller_line.h"
#include "comm/fossil.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_targets.h"
#include "platform/clock.h"

namespace {

// What the module sends in answer must be whole telnet commands: a
// three-byte negotiation or the request for the terminal type.
bool WholeCommands(const std::string& sent) {
  size_t i = 0;
  while (i < sent.size()) {
    if (static_cast<uint8_t>(sent[i]) != 255 || i + 1 >= sent.size()) return false;
    const auto verb = static_cast<uint8_t>(sent[i + 1]);
    if (verb >= 251 && verb <= 254 && i + 2 < sent.size()) {
      i += 3;
    } else if (sent.compare(i, 6, "\xFF\xFA\x18\x01\xFF\xF0") == 0) {
      i += 6;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

int FuzzOneTelnetInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t how = data[0];
  const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
  const size_t piece = (how >> 2) % 16 + 1;

  FakeFossil fossil;
  fossil.peer = "127.0.0.1:23";
  FakeClock clock;
  LineOptions options;
  if (how & 1) options.charset = (how & 2) ? Charset::kUtf8 : Charset::kCp437;
  CallerLine line(fossil, clock, options);
  FuzzCheck(line.Initialize(0) == 0x1954, "the line opens");
  FuzzCheck(line.telnet(), "a TCP line speaks telnet");
  const std::string offer = fossil.sent;
  fossil.sent.clear();

  std::string keys;
  for (size_t at = 0; at < input.size(); at += piece) {
    fossil.Type(input.substr(at, piece));
    while (line.Status(0) & kFossilReceiveReady) keys.push_back(static_cast<char>(line.Receive(0)));
    FuzzCheck(fossil.input.empty(), "everything the client sent is read");
  }
  FuzzCheck(WholeCommands(fossil.sent), "answers are whole telnet commands");
  FuzzCheck(keys.find('\n') == std::string::npos, "a line feed never becomes a key");
  FuzzCheck(keys.size() <= input.size(), "no more keys than bytes");
  FuzzCheck(line.terminal_type().size() <= 40, "the terminal type is kept short");
  for (char c : line.terminal_type()) FuzzCheck(c > ' ' && c < 127, "the terminal type is printable");

  // Without commands and line ends, a code page 437 line gives the bytes
  // themselves.
  if (line.charset() == Charset::kCp437 && input.find_first_of(std::string("\xFF\r\n", 3)) == std::string::npos)
    FuzzCheck(keys == input, "plain bytes are keys unchanged");
  return 0;
}
