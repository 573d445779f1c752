// The caller's line as the port operations see it: a FOSSIL line over the
// one on standard input and output that speaks telnet when it is a telnet
// connection and translates the caller's character set, so that everything
// above it writes and reads code page 437 and never learns which terminal
// is on the line. Lines that are neither pass every byte unchanged.
#pragma once

#include <functional>
#include <string>

#include "comm/charset.h"
#include "comm/fossil.h"
#include "comm/line_options.h"
#include "comm/telnet.h"
#include "platform/byte_queue.h"

class Clock;

// How long the opening negotiation waits for the client's terminal type.
constexpr int kTelnetAnswerMs = 1000;
// Keys typed during that wait that are kept for the call; the rest are
// dropped (and counted), whatever a client sends.
constexpr size_t kTypeAheadMax = 256;
// Bytes from the line below that one look at the line reads when they give
// no key (telnet commands, keys typed during the negotiation): a client
// sending without end never keeps the program in one look.
constexpr size_t kLookBudget = 16 * 1024;
// Telnet answers held while the line takes no output; more are dropped.
constexpr size_t kRepliesHeldMax = 4096;

class CallerLine : public FossilDriver {
 public:
  // `options` is read at each Initialize (the node configuration sets it
  // before the port is opened).
  CallerLine(FossilDriver& line, Clock& clock, const LineOptions& options);

  // Runs once the line is open, before the negotiation waits on it (the
  // program has the clock watch the line's descriptors there).
  std::function<void()> on_open;

  void SetRate(uint16_t port, uint8_t code) override { line_.SetRate(port, code); }
  void Transmit(uint16_t port, uint8_t b) override { TransmitBlock(port, &b, 1); }
  void TransmitBlock(uint16_t port, const uint8_t* bytes, size_t n) override;
  // Takes the whole text once the output held from before has gone to the
  // line below (0 while some is still held): what that line does not take
  // of its translation is held here and goes first next time.
  size_t TransmitSome(uint16_t port, const uint8_t* bytes, size_t n) override;
  void DropOutput(uint16_t port) override;
  uint8_t Receive(uint16_t port) override;
  uint16_t Status(uint16_t port) override;
  uint16_t Initialize(uint16_t port) override;
  void Deinitialize(uint16_t port) override { line_.Deinitialize(port); }
  // Sends what is held, then flushes the line below.
  void FlushOutput(uint16_t port) override;
  std::string PeerAddress() override { return line_.PeerAddress(); }
  // "telnet 127.0.0.1:51234, terminal XTERM-256COLOR, UTF-8"; other lines
  // as the line below names itself, with the character set when the node
  // configuration sets one.
  std::string LineDescription() override;

  // Keys typed during the negotiation beyond kTypeAheadMax, dropped.
  size_t dropped_type_ahead() const { return dropped_type_ahead_; }

  bool telnet() const { return telnet_; }
  Charset charset() const { return charset_; }
  // The terminal type the character set was chosen by (one named after the
  // negotiation's wait changes nothing).
  const std::string& terminal_type() const { return terminal_type_; }

 private:
  // Offers the options and waits (blocking, through the clock) for the
  // terminal type, at most kTelnetAnswerMs.
  void Negotiate(uint16_t port);
  // One byte from the line below: its key, if any, joins keys_.
  void Take(uint16_t port, uint8_t b);
  void Key(uint8_t b);
  // Hands the held output to the line below as far as it takes it; true
  // when none is left.
  bool SendHeld(uint16_t port);
  // The telnet answers collected while reading: sent after what is held;
  // dropped when more than kRepliesHeldMax would wait (a client that asks
  // without end and never reads).
  void SendReplies(uint16_t port);
  bool Plain() const { return !telnet_ && charset_ == Charset::kCp437; }

  FossilDriver& line_;
  Clock& clock_;
  const LineOptions& options_;
  bool telnet_ = false;
  Charset charset_ = Charset::kCp437;
  bool deciding_ = false;  // negotiating: keys wait for the character set
  TelnetInput input_;
  std::string terminal_type_;
  Utf8Input utf8_in_;
  Utf8Output utf8_out_;
  ByteQueue keys_;
  std::string early_;  // keys typed during the negotiation
  size_t dropped_type_ahead_ = 0;
  std::string out_;    // reused output buffer
  std::string held_;   // translated output the line below has not taken yet
};
