/*
 * Decodes terminal bytes with a state machine. The idle state queues plain bytes and starts a
 * sequence on ESC or a UTF-8 lead byte; the other states collect bytes until the sequence
 * completes, breaks off or runs out of time. A completed CSI or SS3 sequence goes through its
 * finishing method and one that times out through Abandon, and both clear the collected bytes and
 * return to idle. The code has no clock of its own, so a lone ESC comes out without further input
 * only if the caller calls Tick.
 */
#include "platform/keyboard_decoder.h"

#include "platform/cp437.h"

namespace {

constexpr uint8_t kEsc = 27;
constexpr uint8_t kUp = 72, kDown = 80, kRight = 77, kLeft = 75, kInsert = 82;
constexpr uint8_t kF1 = 59;

bool IsLetter(uint8_t b) { return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z'); }

uint8_t ArrowScan(uint8_t final_byte) {
  switch (final_byte) {
    case 'A':
      return kUp;
    case 'B':
      return kDown;
    case 'C':
      return kRight;
    case 'D':
      return kLeft;
    default:
      return 0;
  }
}

}  // namespace

// Scan codes run without gaps along a keyboard row, so the result is the row's first code plus the
// position: C is at index 2 of the third row, 44 + 2 = 46.
uint8_t KeyDecoder::LetterScanCode(uint8_t letter) {
  static constexpr const char* kRows[] = {"QWERTYUIOP", "ASDFGHJKL", "ZXCVBNM"};
  static constexpr uint8_t kFirst[] = {16, 30, 44};
  if (letter >= 'a' && letter <= 'z') letter = static_cast<uint8_t>(letter - 'a' + 'A');
  for (int r = 0; r < 3; ++r)
    for (int i = 0; kRows[r][i] != '\0'; ++i)
      if (static_cast<uint8_t>(kRows[r][i]) == letter) return static_cast<uint8_t>(kFirst[r] + i);
  return 0;
}

uint8_t KeyDecoder::ReadKey() {
  if (keys_.empty()) return 0;
  uint8_t k = keys_.front();
  keys_.pop_front();
  return k;
}

void KeyDecoder::Extended(uint8_t scan) {
  keys_.push_back(0);
  keys_.push_back(scan);
}

int KeyDecoder::FirstParam() const {
  // -1 means no digit was seen, which keeps a missing number apart from a real 0; "1;5" gives 1.
  int n = -1;
  for (char c : seq_) {
    if (c >= '0' && c <= '9') {
      n = (n < 0 ? 0 : n) * 10 + (c - '0');
      // A CSI may collect 16 digits, more than an int holds, so the number is given up before it
      // can overflow.
      if (n > 1000) return -1;
    } else {
      break;
    }
  }
  return n;
}

void KeyDecoder::Abandon() {
  switch (state_) {
    case State::kEsc:
      keys_.push_back(kEsc);
      break;
    case State::kSs3:
      if (seq_.empty()) {
        Extended(LetterScanCode('O'));  // ESC O alone was ALT-O
        break;
      }
      [[fallthrough]];
    case State::kCsi:
    case State::kLinuxF:
      keys_.push_back(kEsc);
      keys_.push_back(state_ == State::kSs3 ? 'O' : '[');
      if (state_ == State::kLinuxF) keys_.push_back('[');
      for (char c : seq_) keys_.push_back(static_cast<uint8_t>(c));
      break;
    case State::kUtf8:
      for (char c : seq_) keys_.push_back(static_cast<uint8_t>(c));
      break;
    case State::kIdle:
      break;
  }
  // Reset only after the keys are queued, because the switch above still reads state_ to choose
  // between O and [.
  state_ = State::kIdle;
  seq_.clear();
}

void KeyDecoder::Tick(int64_t now_ms) {
  // The window includes its last millisecond: a gap of 25 still belongs to the sequence, 26
  // settles it. DueMs adds 1 to match.
  if (state_ == State::kIdle || now_ms - last_ms_ <= kAltWindowMs) return;
  Abandon();
}

void KeyDecoder::FinishCsi(uint8_t final_byte) {
  int p = FirstParam();
  if (uint8_t a = ArrowScan(final_byte)) {
    Extended(a);
  } else if (final_byte == '~' || final_byte == '^') {
    // The numbering skips 16, hence two ranges: 15 gives 59 + 4 = 63 (F5) and 17 gives 59 + 5 = 64
    // (F6). Numbers outside them, such as 3 or 23, queue nothing.
    if (p == 2)
      Extended(kInsert);
    else if (p >= 11 && p <= 15)
      Extended(static_cast<uint8_t>(kF1 + p - 11));
    else if (p >= 17 && p <= 21)
      Extended(static_cast<uint8_t>(kF1 + 5 + p - 17));
  } else if (final_byte >= 'P' && final_byte <= 'S' && p >= 0) {
    // F1-F4 with a modifier: \e[1;2P
    Extended(static_cast<uint8_t>(kF1 + final_byte - 'P'));
  }
  state_ = State::kIdle;
  seq_.clear();
}

void KeyDecoder::FinishSs3(uint8_t final_byte) {
  if (uint8_t a = ArrowScan(final_byte)) {
    Extended(a);
  } else if (final_byte >= 'P' && final_byte <= 'S') {
    Extended(static_cast<uint8_t>(kF1 + final_byte - 'P'));
  } else if (final_byte >= 'p' && final_byte <= 'y') {
    keys_.push_back(static_cast<uint8_t>('0' + final_byte - 'p'));  // keypad digits
  } else if (final_byte == 'M') {
    keys_.push_back(13);  // keypad Enter
  } else {
    // Pairs of final byte and resulting key, so the loop steps by two; k gives '+'.
    static constexpr char kOps[] = "j*k+l,m-n.o/";
    for (int i = 0; kOps[i] != '\0'; i += 2)
      if (static_cast<uint8_t>(kOps[i]) == final_byte)
        keys_.push_back(static_cast<uint8_t>(kOps[i + 1]));
  }
  state_ = State::kIdle;
  seq_.clear();
}

void KeyDecoder::Idle(uint8_t byte) {
  if (byte == kEsc) {
    state_ = State::kEsc;
  } else if (byte == 127) {
    keys_.push_back(8);
  } else if (byte < 0x80) {
    keys_.push_back(byte);
  } else if (byte >= 0xC2 && byte <= 0xF4) {
    state_ = State::kUtf8;
    seq_.assign(1, static_cast<char>(byte));
    utf8_left_ = byte >= 0xF0 ? 3 : byte >= 0xE0 ? 2 : 1;
    utf8_cp_ = byte & (byte >= 0xF0 ? 0x07 : byte >= 0xE0 ? 0x0F : 0x1F);
  } else {
    keys_.push_back(byte);  // not UTF-8: taken as a CP437 byte
  }
}

void KeyDecoder::Feed(uint8_t byte, int64_t now_ms) {
  // Settles an expired sequence first, so a late byte starts afresh instead of completing it.
  Tick(now_ms);
  last_ms_ = now_ms;
  switch (state_) {
    case State::kIdle:
      Idle(byte);
      return;
    case State::kEsc:
      if (byte == '[') {
        state_ = State::kCsi;
      } else if (byte == 'O') {
        state_ = State::kSs3;
      } else if (IsLetter(byte)) {
        state_ = State::kIdle;
        Extended(LetterScanCode(byte));
      } else {
        keys_.push_back(kEsc);
        // Must come before Idle, which may start a new sequence: after ESC ESC the first is queued
        // as 27 and the second waits in kEsc.
        state_ = State::kIdle;
        Idle(byte);
      }
      return;
    case State::kCsi:
      if (seq_.empty() && byte == '[') {
        state_ = State::kLinuxF;
      } else if (byte >= 0x20 && byte <= 0x3F) {
        seq_.push_back(static_cast<char>(byte));
        if (seq_.size() > 16) {  // no key sends that much: not a key
          state_ = State::kIdle;
          seq_.clear();
        }
      } else if (byte >= 0x40 && byte <= 0x7E) {
        FinishCsi(byte);
      } else {
        // Abandon leaves the state idle, so the nested Feed handles the byte as a fresh one and
        // goes no deeper.
        Abandon();
        Feed(byte, now_ms);
      }
      return;
    case State::kLinuxF:
      if (byte >= 'A' && byte <= 'E') Extended(static_cast<uint8_t>(kF1 + byte - 'A'));
      state_ = State::kIdle;
      seq_.clear();
      return;
    case State::kSs3:
      if (byte >= '0' && byte <= ';' && seq_.size() < 8) {
        seq_.push_back(static_cast<char>(byte));  // modifier parameters: \eO2P
      } else if (byte >= 0x40 && byte <= 0x7E) {
        FinishSs3(byte);
      } else {
        Abandon();
        Feed(byte, now_ms);
      }
      return;
    case State::kUtf8:
      if ((byte & 0xC0) != 0x80) {
        Abandon();
        Feed(byte, now_ms);
        return;
      }
      seq_.push_back(static_cast<char>(byte));
      utf8_cp_ = (utf8_cp_ << 6) | (byte & 0x3F);
      // For E2 94 80 the lead byte leaves 2, then the two steps give 0x94 and 0x2500, which is
      // looked up once no bytes are left.
      if (--utf8_left_ == 0) {
        int b = Cp437FromUnicode(utf8_cp_);
        if (b >= 0) keys_.push_back(static_cast<uint8_t>(b));
        state_ = State::kIdle;
        seq_.clear();
      }
      return;
  }
}
