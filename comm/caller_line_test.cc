#include "comm/caller_line.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/clock.h"
#include "platform/signals.h"

namespace {

using namespace std::string_literals;

const std::string kOffer = "\xFF\xFB\x01\xFF\xFB\x03\xFF\xFD\x18";
const std::string kSend = "\xFF\xFA\x18\x01\xFF\xF0";

// The NUL is added as a string of its own, since a literal converted to std::string would end at
// it.
std::string TypeAnswer(const std::string& type) { return "\xFF\xFA\x18" + std::string(1, '\0') + type + "\xFF\xF0"; }

struct Line {
  FakeFossil fossil;
  FakeClock clock;
  LineOptions options;
  // Declared last because it holds references to the three members above. It reads the options at
  // Initialize, so a test can still change them before Open.
  CallerLine line{fossil, clock, options};

  explicit Line(const std::string& peer = "127.0.0.1:51234") { fossil.peer = peer; }

  // A client that agrees to the terminal type 30 ms after the offer and
  // names it 20 ms after being asked.
  void ClientAnswers(const std::string& type) {
    clock.After(30, [this] { fossil.Type("\xFF\xFD\x01\xFF\xFD\x03\xFF\xFB\x18"); });
    clock.After(50, [this, type] { fossil.Type(TypeAnswer(type)); });
  }
  bool Open() { return line.Initialize(0) == 0x1954; }
  void Send(const std::string& cp437) {
    line.TransmitBlock(0, reinterpret_cast<const uint8_t*>(cp437.data()), cp437.size());
  }
  std::string Keys() {
    std::string keys;
    while (line.Status(0) & kFossilReceiveReady) keys.push_back(static_cast<char>(line.Receive(0)));
    return keys;
  }
};

TEST(CallerLine, TelnetClientWithAUtf8Terminal) {
  Line t;
  t.ClientAnswers("xterm-256color");
  const int64_t start = t.clock.MonotonicMs();
  ASSERT_TRUE(t.Open());
  EXPECT_EQ(t.fossil.sent, kOffer + kSend);
  EXPECT_EQ(t.clock.MonotonicMs() - start, 50);  // no longer than the answer took
  EXPECT_TRUE(t.line.telnet());
  EXPECT_EQ(t.line.charset(), Charset::kUtf8);
  EXPECT_EQ(t.line.LineDescription(), "telnet 127.0.0.1:51234, terminal XTERM-256COLOR, UTF-8");

  t.fossil.sent.clear();
  t.Send("\x1b[2J\xB2\x18\xFF");
  EXPECT_EQ(t.fossil.sent, "\x1b[2J\x1b[H\u2593\u2191\u00A0");

  // The window size arrives in the middle of an accented name.
  t.fossil.Type("Ren\xC3\xFF\xFA\x1F\x00\x50\x00\x18\xFF\xF0\xA9" "e\r\n"s);
  // The telnet bytes never reach utf8_in_, which keeps C3 until A9 arrives and gives 0x82. The
  // literals are split there because the hex escape would otherwise take in the e.
  EXPECT_EQ(t.Keys(), "Ren\x82" "e\r");
}

TEST(CallerLine, BbsTerminalsAndSilentClientsGetCodePage437) {
  for (const char* type : {"SYNCTERM", "ansi", ""}) {
    Line t;
    if (*type != '\0') t.ClientAnswers(type);
    const int64_t start = t.clock.MonotonicMs();
    ASSERT_TRUE(t.Open());
    EXPECT_EQ(t.line.charset(), Charset::kCp437) << type;
    if (*type == '\0') {
      // Nothing answers: the wait gives up after about a second, in one
      // blocking wait.
      EXPECT_EQ(t.fossil.sent, kOffer);
      EXPECT_EQ(t.clock.MonotonicMs() - start, kTelnetAnswerMs);
      EXPECT_EQ(t.clock.waits(), 1);
      EXPECT_EQ(t.line.LineDescription(), "telnet 127.0.0.1:51234, terminal none, CP437");
      // A name that comes after the wait changes neither.
      t.fossil.Type("\xFF\xFB\x18" + TypeAnswer("XTERM") + "k");
      EXPECT_EQ(t.Keys(), "k");
      EXPECT_EQ(t.line.charset(), Charset::kCp437);
      EXPECT_EQ(t.line.LineDescription(), "telnet 127.0.0.1:51234, terminal none, CP437");
      t.fossil.sent.clear();
    }
    t.fossil.sent.clear();
    // With telnet and code page 437 only 0xFF changes: it is sent doubled, and a doubled one typed
    // below is a single key.
    t.Send("\x1b[2J\xB2\xFFy\x18");
    EXPECT_EQ(t.fossil.sent, "\x1b[2J\xB2\xFF\xFFy\x18") << type;
    t.fossil.Type("\xFF\xFFk\r");
    EXPECT_EQ(t.Keys(), "\xFFk\r");
  }
}

TEST(CallerLine, LinesThatAreNotTelnetPassEveryByte) {
  Line pipe("");
  ASSERT_TRUE(pipe.Open());
  EXPECT_FALSE(pipe.line.telnet());
  EXPECT_EQ(pipe.fossil.sent, "");
  EXPECT_EQ(pipe.clock.waits(), 0);
  pipe.Send("\x1b[2J\xB2\xFF\x18");
  EXPECT_EQ(pipe.fossil.sent, "\x1b[2J\xB2\xFF\x18");
  pipe.fossil.Type("a\r\n\xFF\xFB\x18");
  EXPECT_EQ(pipe.Keys(), "a\r\n\xFF\xFB\x18");
  EXPECT_EQ(pipe.line.LineDescription(), "stdio line");

  // A TCP line told "TELNET OFF" is named by its peer, and its character
  // set when one is set.
  Line off;
  off.options.telnet = LineOptions::Telnet::kOff;
  ASSERT_TRUE(off.Open());
  EXPECT_FALSE(off.line.telnet());
  EXPECT_EQ(off.fossil.sent, "");
  EXPECT_EQ(off.line.LineDescription(), "tcp 127.0.0.1:51234");
  Line off_utf8;
  off_utf8.options.telnet = LineOptions::Telnet::kOff;
  off_utf8.options.charset = Charset::kUtf8;
  ASSERT_TRUE(off_utf8.Open());
  EXPECT_EQ(off_utf8.line.LineDescription(), "tcp 127.0.0.1:51234, UTF-8");
}

TEST(CallerLine, TelnetOnForcesItOnAnyLine) {
  Line pipe("");
  pipe.options.telnet = LineOptions::Telnet::kOn;
  pipe.ClientAnswers("LINUX");
  ASSERT_TRUE(pipe.Open());
  EXPECT_TRUE(pipe.line.telnet());
  EXPECT_EQ(pipe.fossil.sent, kOffer + kSend);
  EXPECT_EQ(pipe.line.LineDescription(), "telnet stdio line, terminal LINUX, UTF-8");
}

TEST(CallerLine, CharsetForcedEitherWay) {
  Line xterm;
  // The client still gets the offer and names its type, but the configured set wins over the UTF-8
  // that XTERM would choose.
  xterm.options.charset = Charset::kCp437;
  xterm.ClientAnswers("XTERM");
  ASSERT_TRUE(xterm.Open());
  EXPECT_EQ(xterm.line.charset(), Charset::kCp437);
  xterm.fossil.sent.clear();
  xterm.Send("\xB2\x18");
  EXPECT_EQ(xterm.fossil.sent, "\xB2\x18");

  Line pipe("");
  pipe.options.charset = Charset::kUtf8;
  ASSERT_TRUE(pipe.Open());
  EXPECT_FALSE(pipe.line.telnet());
  pipe.Send("\xB2\x18\x1b[2J");
  EXPECT_EQ(pipe.fossil.sent, "\u2593\u2191\x1b[2J\x1b[H");
  pipe.fossil.Type("\xC3\xA9\r\n");
  EXPECT_EQ(pipe.Keys(), "\x82\r\n");  // no telnet: the line end as it came
  EXPECT_EQ(pipe.line.LineDescription(), "stdio line, UTF-8");
}

TEST(CallerLine, KeysTypedDuringTheNegotiationAreKept) {
  Line t;
  t.clock.After(10, [&] { t.fossil.Type("\xC3\xA9\xFF\xFB\x18"); });
  t.clock.After(20, [&] { t.fossil.Type("x" + TypeAnswer("VT220") + "\r"); });
  ASSERT_TRUE(t.Open());
  EXPECT_EQ(t.line.charset(), Charset::kUtf8);
  // C3 A9 came before the type was known, so it waited untranslated in early_ and becomes 0x82
  // once VT220 has chosen UTF-8. The return sent right behind the answer is kept too.
  EXPECT_EQ(t.Keys(), "\x82x\r");
}

// A client that sends without end and never reads what it is asked: every
// look at the line finds more bytes, as long as the test lets it.
class Blaster : public FakeFossil {
 public:
  std::string pattern = "x";
  size_t received = 0;
  uint16_t Status(uint16_t) override { return kFossilReceiveReady | kFossilCarrier; }
  uint8_t Receive(uint16_t) override { return static_cast<uint8_t>(pattern[received++ % pattern.size()]); }
};

TEST(CallerLine, ClientBlastingDuringTheNegotiationKeepsItsDeadlineAndIsCapped) {
  Blaster blaster;
  blaster.peer = "127.0.0.1:51234";
  FakeClock clock;
  LineOptions options;
  CallerLine line(blaster, clock, options);
  ASSERT_EQ(line.Initialize(0), 0x1954);
  EXPECT_EQ(clock.waited_ms(), kTelnetAnswerMs);  // the deadline, not the end of the bytes
  EXPECT_GT(blaster.wakes, 0);                      // the wait did not sleep on bytes left
  // Only the cap is kept; the rest is counted.
  EXPECT_EQ(line.dropped_type_ahead() + kTypeAheadMax, blaster.received);
  EXPECT_EQ(line.LineDescription(), "telnet 127.0.0.1:51234, terminal none, CP437");
  std::string keys;
  blaster.pattern = "\xFF\xF1";  // then only telnet NOPs: no key at all
  blaster.received = 0;
  for (uint16_t s = line.Status(0); s & kFossilReceiveReady; s = line.Status(0))
    keys.push_back(static_cast<char>(line.Receive(0)));
  EXPECT_EQ(keys, std::string(kTypeAheadMax, 'x'));
  // A look at a line that gives no key ends after its budget.
  EXPECT_EQ(blaster.received, kLookBudget);
}

TEST(CallerLine, HangUpDuringTheNegotiationEndsTheWait) {
  Line t;
  t.clock.After(100, [&] { t.fossil.carrier = false; });
  // Opening still succeeds, since Initialize returns the line's own answer; the lost carrier shows
  // in the next Status.
  ASSERT_TRUE(t.Open());
  EXPECT_LT(t.clock.waited_ms(), kTelnetAnswerMs);
  EXPECT_FALSE(t.line.Status(0) & kFossilCarrier);
}

TEST(CallerLine, EndSignalDuringTheNegotiationEndsTheWait) {
  Line t;
  t.clock.After(100, [] { SetEndSignalPendingForTest(true); });
  ASSERT_TRUE(t.Open());
  // The flag outlives this test's objects, so it is cleared for the tests that follow.
  SetEndSignalPendingForTest(false);
  EXPECT_EQ(t.clock.waited_ms(), 100);
}

TEST(CallerLine, LineThatDoesNotOpenIsNotNegotiated) {
  Line t;
  t.fossil.answers = false;
  EXPECT_FALSE(t.Open());
  EXPECT_EQ(t.fossil.sent, "");
}

}  // namespace
