// The telnet protocol on the caller's line: the server's side of the option
// negotiation and the split of what the caller's client sends into keys and
// commands. Pure code; the bytes come from and go to the FOSSIL line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace telnet {
constexpr uint8_t kIac = 255, kDont = 254, kDo = 253, kWont = 252, kWill = 251;
constexpr uint8_t kSb = 250, kSe = 240;
constexpr uint8_t kEcho = 1, kSuppressGoAhead = 3, kTerminalType = 24;
constexpr uint8_t kIs = 0, kSend = 1;
}  // namespace telnet

// What the server offers at the start of a call: it echoes (WILL ECHO), it
// sends no go-ahead (WILL SUPPRESS-GO-AHEAD), which together put the client
// into character mode, and it asks for the terminal type (DO TERMINAL-TYPE).
std::string TelnetOffer();

// The bytes as telnet sends them: every 0xFF doubled.
std::string TelnetEscape(std::string_view bytes);

// Reads what the caller's client sends after TelnetOffer, one byte at a time. Each call gives
// at most one key (an ordinary byte, IAC IAC as 0xFF, every form of Enter as
// one 13); commands, negotiations and subnegotiations of any option are
// taken out, wherever they start and however they are split. The answers
// the protocol asks for (accepting ECHO, SGA and TERMINAL-TYPE, refusing
// every other option) collect in `replies` for the caller of Feed to send.
class TelnetInput {
 public:
  // -1 when the byte gives no key.
  int Feed(uint8_t b);

  // The answers to send, then cleared by the one who sends them.
  std::string replies;

  // The client's terminal type, upper case, once it has told it.
  const std::string& terminal_type() const { return terminal_type_; }
  // True once the start-up negotiation has its answer: the terminal type
  // was given, or the client will not give one.
  bool terminal_type_settled() const { return terminal_type_settled_; }

 private:
  enum class State { kData, kIac, kOption, kSub, kSubIac };

  void Negotiate(uint8_t verb, uint8_t option);
  void Subnegotiation();
  void Reply(uint8_t verb, uint8_t option);

  State state_ = State::kData;
  uint8_t verb_ = 0;
  bool after_cr_ = false;
  std::string sub_;
  bool sub_overlong_ = false;
  // One side's use of an option: on, and whether this side asked for the
  // change and waits for the answer (an answer is not answered again).
  struct Option {
    bool on = false;
    bool asked = false;
  };
  // Feed reads what comes after TelnetOffer: its three requests are asked.
  Option echo_{false, true}, suppress_{false, true};  // this side's
  Option client_suppress_{}, client_type_{false, true};  // the client's
  std::string terminal_type_;
  bool terminal_type_settled_ = false;
};
