/*
 * Checks the telnet layer on byte strings alone, with no line or driver. Most cases go through the
 * Feed helper, which passes a string to a TelnetInput byte by byte and gathers the keys and
 * replies that come out. The parser keeps its state between calls, so a test can feed one exchange
 * in several pieces, and independent cases each start with a new TelnetInput.
 */
#include "comm/telnet.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace telnet;

// Takes ints so that 255 can be written plainly, and builds by push_back so that a 0 byte stays in
// the string instead of ending it.
std::string B(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

struct Fed {
  std::string keys, replies;
};

Fed Feed(TelnetInput& in, const std::string& bytes) {
  Fed r;
  for (char c : bytes) {
    int k = in.Feed(static_cast<uint8_t>(c));
    // 0 is a real key, a NUL not preceded by CR; only -1 means no key.
    if (k >= 0) r.keys.push_back(static_cast<char>(k));
    r.replies += in.replies;
    // Whoever takes the replies clears them; otherwise each further byte would add the same answer
    // again.
    in.replies.clear();
  }
  return r;
}

TEST(TelnetOffer, EchoSuppressGoAheadAndTerminalType) {
  EXPECT_EQ(TelnetOffer(), B({255, 251, 1, 255, 251, 3, 255, 253, 24}));
}

TEST(TelnetEscape, DoublesEveryIac) {
  EXPECT_EQ(TelnetEscape(B({'a', 255, 'b', 255, 255})), B({'a', 255, 255, 'b', 255, 255, 255, 255}));
  EXPECT_EQ(TelnetEscape("plain\r\n"), "plain\r\n");
}

// TelnetInput starts with echo, suppress-go-ahead and terminal type marked as asked. A first DO 1
// is therefore an answer and gets no reply. After DONT 1 the mark is gone, so a following DO 1 is
// the client's own request and gets WILL 1.
TEST(TelnetInput, KeysCommandsAndAnswers) {
  // The data bytes 0, 80, 0, 24 would show up as keys if the parser lost its place. The 24 equals
  // kTerminalType but is not the first byte, so it does not select that option.
  const std::string naws_sub = B({255, 250, 31, 0, 80, 0, 24, 255, 240});
  struct Case {
    const char* label;
    std::string in, keys, replies;
  } cases[] = {
      {"text", "Brandt", "Brandt", ""},
      {"IAC IAC is the key 0xFF", B({'a', 255, 255, 'b'}), B({'a', 255, 'b'}), ""},
      {"CR NUL", B({'x', 13, 0, 'y'}), "x\ry", ""},
      {"CR LF", "x\r\ny", "x\ry", ""},
      {"lone LF", "x\ny", "x\ry", ""},
      {"two Enters of each form", B({13, 0, 13, 10, 10, 13}), "\r\r\r\r", ""},
      {"LF LF", "\n\n", "\r\r", ""},
      {"CR, a command, then its LF", B({13, 255, 241, 10, 'a'}), "\ra", ""},
      {"a NUL not after CR is a key", B({'a', 0}), B({'a', 0}), ""},
      {"NOP, AYT, GA, DM and a stray SE", B({'a', 255, 241, 255, 246, 255, 249, 255, 242, 255, 240, 'b'}), "ab", ""},
      {"window size in the middle of a name", "Br" + naws_sub + "andt", "Brandt", ""},
      {"IAC IAC inside a subnegotiation", B({'a', 255, 250, 31, 0, 255, 255, 0, 24, 255, 240, 'b'}), "ab", ""},
      {"the offer's answers need no answer", B({255, 253, 1, 255, 253, 3}), "", ""},
      {"an unsupported DO is refused", B({255, 253, 31, 'k'}), "k", B({255, 252, 31})},
      {"an unsupported WILL is refused", B({255, 251, 31}), "", B({255, 254, 31})},
      {"binary both ways refused", B({255, 253, 0, 255, 251, 0}), "", B({255, 252, 0, 255, 254, 0})},
      {"stopping an option that is off", B({255, 254, 5, 255, 252, 5}), "", ""},
      {"the client's go-ahead suppressed", B({255, 251, 3}), "", B({255, 253, 3})},
      {"a refused echo asked for again", B({255, 254, 1, 255, 253, 1}), "", B({255, 251, 1})},
      {"echo stopped once on", B({255, 253, 1, 255, 254, 1}), "", B({255, 252, 1})},
      {"terminal type offered: asked for it", B({255, 251, 24}), "", B({255, 250, 24, 1, 255, 240})},
      {"terminal type offered twice: asked once", B({255, 251, 24, 255, 251, 24}), "",
       B({255, 250, 24, 1, 255, 240})},
      {"a subnegotiation broken off by a command", B({255, 250, 31, 0, 255, 251, 31, 'z'}), "z", B({255, 254, 31})},
  };
  for (const Case& c : cases) {
    // A new parser for each case, since the first answer to an option uses up its asked mark.
    TelnetInput in;
    Fed r = Feed(in, c.in);
    EXPECT_EQ(r.keys, c.keys) << c.label;
    EXPECT_EQ(r.replies, c.replies) << c.label;
  }
}

TEST(TelnetInput, TerminalTypeAnswer) {
  TelnetInput in;
  // Agreeing to tell the type does not settle it; only the name itself or a refusal does.
  Feed(in, B({255, 251, 24}));
  EXPECT_FALSE(in.terminal_type_settled());
  Fed r = Feed(in, B({255, 250, 24, 0}) + "xterm-256color" + B({255, 240}) + "k");
  // The k after the closing IAC SE shows that the parser is back to reading keys.
  EXPECT_EQ(r.keys, "k");
  EXPECT_TRUE(in.terminal_type_settled());
  EXPECT_EQ(in.terminal_type(), "XTERM-256COLOR");
}

TEST(TelnetInput, TerminalTypeRefusedOrHostile) {
  TelnetInput refused;
  Feed(refused, B({255, 252, 24}));
  EXPECT_TRUE(refused.terminal_type_settled());
  EXPECT_EQ(refused.terminal_type(), "");

  // Control bytes and spaces are left out of a name bound for the node
  // log; an endless one is read to its end and dropped.
  TelnetInput odd;
  // The doubled 255 stands for one 0xFF data byte, which is not printable ASCII and is dropped
  // too, leaving v, t, 1, 0.
  Feed(odd, B({255, 250, 24, 0, 'v', 't', '\n', 27, ' ', '1', 255, 255, '0', 255, 240}));
  EXPECT_EQ(odd.terminal_type(), "VT10");
  TelnetInput endless;
  // Far beyond the 64 bytes kept, so the name is ignored whole and the type stays unsettled, while
  // IAC SE still ends it and ok comes through as keys.
  Fed r = Feed(endless, B({255, 250, 24, 0}) + std::string(5000, 'A') + B({255, 240}) + "ok");
  EXPECT_EQ(r.keys, "ok");
  EXPECT_FALSE(endless.terminal_type_settled());
}

}  // namespace
