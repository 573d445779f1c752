#include "comm/caller_line.h"

#include "platform/clock.h"
#include "platform/signals.h"

CallerLine::CallerLine(FossilDriver& line, Clock& clock, const LineOptions& options)
    : line_(line), clock_(clock), options_(options) {}

uint16_t CallerLine::Initialize(uint16_t port) {
  const uint16_t answer = line_.Initialize(port);
  if (answer != 0x1954) return answer;
  telnet_ = options_.telnet == LineOptions::Telnet::kOn ||
            (options_.telnet == LineOptions::Telnet::kAuto && !line_.PeerAddress().empty());
  charset_ = Charset::kCp437;
  input_ = TelnetInput();
  utf8_in_ = Utf8Input();
  utf8_out_ = Utf8Output();
  keys_.clear();
  early_.clear();
  held_.clear();
  dropped_type_ahead_ = 0;
  if (on_open) on_open();
  if (telnet_) Negotiate(port);
  terminal_type_ = input_.terminal_type();
  if (options_.charset)
    charset_ = *options_.charset;
  else if (telnet_)
    charset_ = CharsetForTerminal(terminal_type_);
  for (char c : early_) Key(static_cast<uint8_t>(c));
  early_.clear();
  return answer;
}

void CallerLine::Negotiate(uint16_t port) {
  input_.replies = TelnetOffer();
  SendReplies(port);
  deciding_ = true;
  const int64_t until = clock_.MonotonicMs() + kTelnetAnswerMs;
  for (;;) {
    const uint16_t status = Status(port);
    // An end signal ends the wait too: the program's next wait ends the run.
    if (input_.terminal_type_settled() || !(status & kFossilCarrier) || EndSignalPending()) break;
    const int64_t left = until - clock_.MonotonicMs();
    if (left <= 0) break;
    clock_.WaitForInput(static_cast<int>(left));
  }
  deciding_ = false;
}

void CallerLine::Key(uint8_t b) {
  if (charset_ == Charset::kUtf8) {
    const int key = utf8_in_.Feed(b);
    if (key >= 0) keys_.push_back(static_cast<uint8_t>(key));
  } else {
    keys_.push_back(b);
  }
}

void CallerLine::Take(uint16_t port, uint8_t b) {
  int key = b;
  if (telnet_) {
    key = input_.Feed(b);
    if (!input_.replies.empty()) SendReplies(port);
    if (key < 0) return;
  }
  if (deciding_) {
    if (early_.size() < kTypeAheadMax)
      early_.push_back(static_cast<char>(key));
    else
      ++dropped_type_ahead_;
  } else
    Key(static_cast<uint8_t>(key));
}

uint16_t CallerLine::Status(uint16_t port) {
  uint16_t status = line_.Status(port);
  if (Plain() && !deciding_) return status;
  // Up to the first key, or kLookBudget bytes that gave none: what is left
  // is read at the next look, which the next wait then does not put off.
  size_t budget = kLookBudget;
  while (keys_.empty() && (status & kFossilReceiveReady)) {
    if (budget-- == 0) {
      line_.WakeNextWait();
      break;
    }
    Take(port, line_.Receive(port));
    if (keys_.empty()) status = line_.Status(port);  // a key needs no second look
  }
  status = static_cast<uint16_t>(status & ~kFossilReceiveReady);
  if (!keys_.empty()) status |= kFossilReceiveReady;
  return status;
}

uint8_t CallerLine::Receive(uint16_t port) {
  if (Plain()) return line_.Receive(port);
  // As the FOSSIL call does, waits for a key while the carrier holds.
  for (;;) {
    const uint16_t status = Status(port);
    // Keys are looked at before the carrier, so one that came in before a hang-up is still
    // delivered.
    if (!keys_.empty()) break;
    if (!(status & kFossilCarrier)) return 0;
    clock_.WaitForInput(100);
  }
  const uint8_t b = keys_.front();
  keys_.pop_front();
  return b;
}

bool CallerLine::SendHeld(uint16_t port) {
  if (held_.empty()) return true;
  const size_t taken = line_.TransmitSome(port, reinterpret_cast<const uint8_t*>(held_.data()), held_.size());
  held_.erase(0, taken);
  return held_.empty();
}

void CallerLine::SendReplies(uint16_t port) {
  const std::string& r = input_.replies;
  if (SendHeld(port)) {
    const size_t taken = line_.TransmitSome(port, reinterpret_cast<const uint8_t*>(r.data()), r.size());
    held_.assign(r, taken);
  } else if (held_.size() + r.size() <= kRepliesHeldMax) {
    held_ += r;
  }
  input_.replies.clear();
}

size_t CallerLine::TransmitSome(uint16_t port, const uint8_t* bytes, size_t n) {
  if (!SendHeld(port)) return 0;
  if (Plain()) return line_.TransmitSome(port, bytes, n);
  const std::string_view text(reinterpret_cast<const char*>(bytes), n);
  out_.clear();
  if (charset_ == Charset::kUtf8)
    utf8_out_.Translate(text, out_);
  else
    out_ = TelnetEscape(text);
  const size_t taken = line_.TransmitSome(port, reinterpret_cast<const uint8_t*>(out_.data()), out_.size());
  held_.assign(out_, taken);
  return n;
}

void CallerLine::DropOutput(uint16_t port) {
  held_.clear();
  line_.DropOutput(port);
}

void CallerLine::FlushOutput(uint16_t port) {
  // The line below flushes its queue (and gives it up when the caller's
  // side stalls), so what is held goes in as room comes.
  for (size_t left = SIZE_MAX; !SendHeld(port) && held_.size() < left;) {
    left = held_.size();
    line_.FlushOutput(port);
    if (!(line_.Status(port) & kFossilCarrier)) break;
  }
  held_.clear();  // what no flush made room for is dropped
  line_.FlushOutput(port);
}

void CallerLine::TransmitBlock(uint16_t port, const uint8_t* bytes, size_t n) {
  if (!held_.empty()) {
    line_.TransmitBlock(port, reinterpret_cast<const uint8_t*>(held_.data()), held_.size());
    held_.clear();
  }
  if (Plain()) {
    line_.TransmitBlock(port, bytes, n);
    return;
  }
  const std::string_view text(reinterpret_cast<const char*>(bytes), n);
  out_.clear();
  if (charset_ == Charset::kUtf8)
    utf8_out_.Translate(text, out_);  // UTF-8 has no byte 0xFF to double
  else
    out_ = TelnetEscape(text);
  line_.TransmitBlock(port, reinterpret_cast<const uint8_t*>(out_.data()), out_.size());
}

std::string CallerLine::LineDescription() {
  if (!telnet_) {
    // A TCP connection without telnet ("TELNET OFF") is still named as one,
    // with the caller's address.
    const std::string peer = line_.PeerAddress();
    std::string text = peer.empty() ? line_.LineDescription() : "tcp " + peer;
    if (options_.charset) text += std::string(", ") + CharsetName(charset_);
    return text;
  }
  const std::string peer = line_.PeerAddress();
  const std::string& type = terminal_type_;
  return "telnet " + (peer.empty() ? line_.LineDescription() : peer) + ", terminal " +
         (type.empty() ? "none" : type) + ", " + CharsetName(charset_);
}
