/*
 * Decodes terminal bytes into keys on demand: KeyWaiting and ReadKey call Drain only when the
 * decoder has no key ready, so a hang-up is noticed only after the decoded keys are taken.
 */
#include "platform/keyboard_posix.h"

#include <errno.h>
#include <poll.h>
#include <unistd.h>

void TerminalKeyboard::Attach(int fd) {
  Detach();
  fd_ = fd;
  if (clock_ != nullptr) clock_->WatchFd(fd);
}

void TerminalKeyboard::Detach() {
  if (fd_ < 0) return;
  if (clock_ != nullptr) clock_->UnwatchFd(fd_);
  fd_ = -1;
}

void TerminalKeyboard::Drain() {
  // Bounded, so a flood of input cannot hold the program here.
  for (int round = 0; round < 16 && fd_ >= 0; ++round) {
    struct pollfd p {
      fd_, POLLIN, 0
    };
    int n = poll(&p, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // Bytes sent before a hang-up still raise POLLIN, so they are read first.
    if ((p.revents & POLLIN) == 0) {
      Detach();  // hung up or closed: no more keys, and nothing to wait on
      hung_up_ = true;
      break;
    }
    // Sixteen rounds of 256 take at most 4096 bytes a call; the rest waits for the next Drain.
    uint8_t buf[256];
    ssize_t got = read(fd_, buf, sizeof buf);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) {
      Detach();
      hung_up_ = true;
      break;
    }
    int64_t now = MonotonicMs();
    for (ssize_t i = 0; i < got; ++i) decoder_.Feed(buf[i], now);
  }
  // Needed even when nothing arrived: a lone ESC becomes a key only through time passing.
  decoder_.Tick(MonotonicMs());
}

bool TerminalKeyboard::KeyWaiting() {
  if (!decoder_.KeyWaiting()) Drain();
  return decoder_.KeyWaiting();
}

uint8_t TerminalKeyboard::ReadKey() {
  if (!decoder_.KeyWaiting()) Drain();
  return decoder_.ReadKey();
}

int TerminalKeyboard::MsUntilDue() {
  const int64_t due = decoder_.DueMs();
  if (due < 0) return -1;
  // Due at 1050 with the clock at 1000 gives 50; an overdue time gives 0, as -1 means nothing is
  // pending.
  const int64_t left = due - MonotonicMs();
  return left > 0 ? static_cast<int>(left) : 0;
}
