#include "comm/telnet.h"

using namespace telnet;

namespace {

// Longest subnegotiation kept; the rest of a longer one is read and dropped.
constexpr size_t kSubMax = 64;
// Longest terminal type kept (the names in use are far shorter).
constexpr size_t kTypeMax = 40;

std::string Command(uint8_t verb, uint8_t option) {
  return std::string{static_cast<char>(kIac), static_cast<char>(verb), static_cast<char>(option)};
}

}  // namespace

std::string TelnetOffer() {
  return Command(kWill, kEcho) + Command(kWill, kSuppressGoAhead) + Command(kDo, kTerminalType);
}

std::string TelnetEscape(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + 8);
  for (char c : bytes) {
    out.push_back(c);
    if (static_cast<uint8_t>(c) == kIac) out.push_back(c);
  }
  return out;
}

void TelnetInput::Reply(uint8_t verb, uint8_t option) { replies += Command(verb, option); }

int TelnetInput::Feed(uint8_t b) {
  switch (state_) {
    case State::kData:
      if (b == kIac) {
        state_ = State::kIac;
        return -1;
      }
      if (after_cr_) {
        after_cr_ = false;
        if (b == 0 || b == '\n') return -1;  // CR NUL and CR LF are one Enter
      }
      if (b == '\r') {
        after_cr_ = true;
        return '\r';
      }
      if (b == '\n') return '\r';  // a lone LF is Enter too
      return b;
    case State::kIac:
      state_ = State::kData;
      if (b == kIac) {
        after_cr_ = false;
        return kIac;
      }
      if (b >= kWill && b <= kDont) {
        verb_ = b;
        state_ = State::kOption;
      } else if (b == kSb) {
        sub_.clear();
        sub_overlong_ = false;
        state_ = State::kSub;
      }
      // NOP, DM, BRK, IP, AO, AYT, EC, EL, GA and a stray SE carry nothing.
      return -1;
    case State::kOption:
      state_ = State::kData;
      Negotiate(verb_, b);
      return -1;
    case State::kSub:
      if (b == kIac) {
        state_ = State::kSubIac;
      } else if (sub_.size() < kSubMax) {
        sub_.push_back(static_cast<char>(b));
      } else {
        sub_overlong_ = true;
      }
      return -1;
    case State::kSubIac:
      if (b == kSe) {
        state_ = State::kData;
        if (!sub_overlong_) Subnegotiation();
      } else if (b == kIac) {
        state_ = State::kSub;
        if (sub_.size() < kSubMax)
          sub_.push_back(static_cast<char>(kIac));
        else
          sub_overlong_ = true;
      } else {
        // IAC and a command inside a subnegotiation: a client that broke it
        // off; the command is taken as it would be outside.
        state_ = State::kIac;
        return Feed(b);
      }
      return -1;
  }
  return -1;
}

void TelnetInput::Negotiate(uint8_t verb, uint8_t option) {
  // The options each side may use: this side echoes and suppresses the
  // go-ahead; the client may suppress its go-ahead and tell its terminal
  // type. Every other option is refused (WONT for DO, DONT for WILL); a
  // request to stop one that is off needs no answer.
  const bool ours = verb == kDo || verb == kDont;
  Option* o = nullptr;
  if (ours && option == kEcho) o = &echo_;
  if (ours && option == kSuppressGoAhead) o = &suppress_;
  if (!ours && option == kSuppressGoAhead) o = &client_suppress_;
  if (!ours && option == kTerminalType) o = &client_type_;
  const bool enable = verb == kDo || verb == kWill;
  if (o == nullptr) {
    if (enable) Reply(ours ? kWont : kDont, option);
    return;
  }
  const bool was_asked = o->asked;
  const bool was_on = o->on;
  o->asked = false;
  o->on = enable;
  if (!was_asked && was_on != enable) {
    // The client's own request: agree (both stops and starts are agreed to).
    if (ours)
      Reply(enable ? kWill : kWont, option);
    else
      Reply(enable ? kDo : kDont, option);
  }
  if (o == &client_type_) {
    if (enable && !was_on) {
      replies += std::string{static_cast<char>(kIac),          static_cast<char>(kSb),
                             static_cast<char>(kTerminalType), static_cast<char>(kSend),
                             static_cast<char>(kIac),          static_cast<char>(kSe)};
    } else if (!enable) {
      terminal_type_settled_ = true;  // it will not tell
    }
  }
}

void TelnetInput::Subnegotiation() {
  if (sub_.size() < 2 || static_cast<uint8_t>(sub_[0]) != kTerminalType ||
      static_cast<uint8_t>(sub_[1]) != kIs)
    return;
  std::string type;
  for (size_t i = 2; i < sub_.size() && type.size() < kTypeMax; ++i) {
    char c = sub_[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    // A name is printable ASCII; anything else would reach the node log.
    if (c > ' ' && c < 127) type.push_back(c);
  }
  terminal_type_ = type;
  terminal_type_settled_ = true;
}
