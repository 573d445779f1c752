/*
 * Checks the decoder by feeding it byte strings with made-up times and comparing the queued key
 * codes, so no test waits or needs a terminal. A table covers the sequences themselves, with all
 * bytes arriving at one moment. The remaining tests cover the time window, a sequence arriving in
 * pieces and overlong input.
 */
#include "platform/keyboard_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Codes = std::vector<int>;

// Feeds the bytes all at time start_ms, then lets the window pass.
Codes DecodeAtOnce(KeyDecoder& d, const std::string& bytes, int64_t start_ms = 1000) {
  // The cast keeps bytes from 0x80 up, as in the UTF-8 cases, from turning negative where char is
  // signed.
  for (char c : bytes) d.Feed(static_cast<uint8_t>(c), start_ms);
  // Far past the window, so a lone ESC or a broken sequence at the end of the input is settled
  // before the keys are read.
  d.Tick(start_ms + 1000);
  Codes out;
  while (d.KeyWaiting()) out.push_back(d.ReadKey());
  return out;
}

struct Case {
  const char* name;
  std::string bytes;
  Codes keys;
};

}  // namespace

TEST(KeyDecoder, SequencesBecomePcKeyCodes) {
  // An octal escape takes at most three digits, so "\0335" is ESC followed by the character 5.
  // Extended keys show up as two codes, 0 and the scan code.
  const Case cases[] = {
      {"plain letters", "aZ1 ", {'a', 'Z', '1', ' '}},
      {"enter and controls", "\r\x03\x08", {13, 3, 8}},
      {"backspace key DEL", "\x7f", {8}},
      {"CSI up", "\033[A", {0, 72}},
      {"CSI down", "\033[B", {0, 80}},
      {"CSI right", "\033[C", {0, 77}},
      {"CSI left", "\033[D", {0, 75}},
      {"SS3 up", "\033OA", {0, 72}},
      {"SS3 left", "\033OD", {0, 75}},
      {"ctrl-up with modifier", "\033[1;5A", {0, 72}},
      {"insert", "\033[2~", {0, 82}},
      {"insert rxvt", "\033[2^", {0, 82}},
      {"F1 SS3", "\033OP", {0, 59}},
      {"F4 SS3", "\033OS", {0, 62}},
      {"F1 vt", "\033[11~", {0, 59}},
      {"F5 vt", "\033[15~", {0, 63}},
      {"F6", "\033[17~", {0, 64}},
      {"F10", "\033[21~", {0, 68}},
      {"F1 linux console", "\033[[A", {0, 59}},
      {"F5 linux console", "\033[[E", {0, 63}},
      {"shift-F2 xterm", "\033[1;2Q", {0, 60}},
      {"keypad digit and enter", "\033Oq\033OM", {'1', 13}},
      {"ALT-C", "\033c", {0, 46}},
      {"ALT-C upper", "\033C", {0, 46}},
      {"ALT-Q", "\033q", {0, 16}},
      {"ALT-P", "\033p", {0, 25}},
      {"ALT-A", "\033a", {0, 30}},
      {"ALT-L", "\033l", {0, 38}},
      {"ALT-Z", "\033z", {0, 44}},
      {"ALT-M", "\033m", {0, 50}},
      {"ALT-T", "\033t", {0, 20}},
      {"lone ESC", "\033", {27}},
      {"ESC then digit", "\0335", {27, '5'}},
      {"two ESCs", "\033\033", {27, 27}},
      {"ESC O alone is ALT-O", "\033O", {0, 24}},
      {"ESC [ alone", "\033[", {27, '['}},
      {"home dropped", "\033[H\033[1~\033[3~x", {'x'}},
      {"F11 F12 dropped", "\033[23~\033[24~", {}},
      {"keys in a row", "\033[A\033[Bq", {0, 72, 0, 80, 'q'}},
      {"utf-8 box glyph", "\xe2\x94\x80", {0xC4}},
      {"utf-8 e acute", "\xc3\xa9", {0x82}},
      {"utf-8 without CP437 glyph", "\xe4\xb8\x80z", {'z'}},
      {"broken utf-8 kept as bytes", "\xc3z", {0xC3, 'z'}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KeyDecoder d;
    EXPECT_EQ(DecodeAtOnce(d, c.bytes), c.keys);
  }
}

// Pins both sides of the limit: a Tick at 125 leaves the ESC pending, one at 126 turns it into 27.
TEST(KeyDecoder, EscWaitsForItsWindowBeforeBecoming27) {
  KeyDecoder d;
  d.Feed(27, 100);
  d.Tick(100 + KeyDecoder::kAltWindowMs);
  EXPECT_FALSE(d.KeyWaiting());
  EXPECT_TRUE(d.Pending());
  d.Tick(100 + KeyDecoder::kAltWindowMs + 1);
  ASSERT_TRUE(d.KeyWaiting());
  EXPECT_EQ(d.ReadKey(), 27);
  EXPECT_FALSE(d.Pending());
}

TEST(KeyDecoder, LetterWithinWindowIsAltLetterAfterItIsEscAndLetter) {
  struct Timed {
    int gap_ms;
    Codes keys;
  };
  // 25 is the last gap that still makes ALT-C. At 30 Feed itself settles the ESC before it looks
  // at the letter, so both come out as plain keys.
  const Timed cases[] = {
      {0, {0, 46}}, {20, {0, 46}}, {25, {0, 46}}, {30, {27, 'c'}}, {500, {27, 'c'}},
  };
  for (const Timed& t : cases) {
    SCOPED_TRACE(t.gap_ms);
    KeyDecoder d;
    d.Feed(27, 0);
    d.Feed('c', t.gap_ms);
    d.Tick(t.gap_ms + 100);
    Codes out;
    while (d.KeyWaiting()) out.push_back(d.ReadKey());
    EXPECT_EQ(out, t.keys);
  }
}

// The last byte comes 30 ms after the ESC, longer than the window, yet the key is recognised: the
// window restarts with each byte, and no gap here exceeds 10 ms.
TEST(KeyDecoder, SequenceSplitAcrossReadsInsideWindow) {
  KeyDecoder d;
  d.Feed(27, 0);
  d.Feed('[', 10);
  d.Feed('2', 20);
  EXPECT_FALSE(d.KeyWaiting());
  d.Feed('~', 30);
  Codes out;
  while (d.KeyWaiting()) out.push_back(d.ReadKey());
  EXPECT_EQ(out, (Codes{0, 82}));
}

TEST(KeyDecoder, OverlongGarbageAfterCsiIsDroppedNotQueued) {
  KeyDecoder d;
  // The 17th digit ends the sequence and discards what was collected, which leaves 83 digits and
  // the A as plain keys. Had the A still completed the sequence, it would have queued a 0 and the
  // scan code of Up.
  std::string junk = "\033[" + std::string(100, '1') + "A";
  Codes out = DecodeAtOnce(d, junk);
  // The runaway parameters are thrown away; what follows them is ordinary.
  for (int k : out) EXPECT_NE(k, 0);
  EXPECT_LT(out.size(), 100u);
}
