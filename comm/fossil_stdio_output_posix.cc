// The output half of StdioFossil: the queue, the writer thread that empties
// it, the writes straight from the program's thread, and the flush that
// waits until the caller's side has taken everything (fossil_stdio_posix.h).
#include "comm/fossil_stdio_posix.h"

#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "platform/clock.h"
#include "platform/signals.h"

namespace {

// Output queued beyond this makes Transmit wait for the writer.
constexpr size_t kMaxPending = 64 * 1024;
// The writer gathers output for up to kGatherMs or kGather bytes.
constexpr size_t kGather = 4096;
constexpr int kGatherMs = 1;
// Output this long after the latest write starts a new burst: it is written
// at once by the program's thread (a key's echo, the first byte of a
// screen); the rest of the burst is gathered.
constexpr auto kQuiet = std::chrono::microseconds(100);
// The writer writes at most this much at a time, so room comes back as the
// line takes each part.
constexpr size_t kWriteChunk = 8 * 1024;
// Giving up on a caller whose line takes fewer than kStallBytes in this
// long while the output is flushed (a frozen terminal, a client that reads
// a trickle, must not hold the node).
constexpr int kStallMs = 60 * 1000;
constexpr uint64_t kStallBytes = kWriteChunk;
// The same when the program is being ended by a signal.
constexpr int kStallSignalledMs = 2000;

using SteadyClock = std::chrono::steady_clock;

int64_t MsSince(SteadyClock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - t).count();
}

// A TCP connection the caller's side has reset (it closed for good and our
// last bytes met no reader): nothing sent will ever be acknowledged.
bool ConnectionReset(int fd) {
  tcp_info info{};
  socklen_t len = sizeof info;
  return getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) == 0 && info.tcpi_state == TCP_CLOSE;
}

}  // namespace

void StdioFossil::Transmit(uint16_t, uint8_t b) {
  if (!initialized_) return;
  std::unique_lock<std::mutex> g(m_);
  if (pending_.size() >= kMaxPending && !out_failed_) {
    // The caller takes nothing: wait for room, but let an end signal through
    // (the byte is dropped; the program's next wait ends it). The writer
    // reports room, a failed line and a signal.
    done_.wait(g, [&] { return pending_.size() < kMaxPending || out_failed_ || EndSignalPending(); });
    if (EndSignalPending() && pending_.size() >= kMaxPending) return;
  }
  if (out_failed_) return;  // nobody to send to any more
  if (WriteFirstHere(&b, 1) == 1) return;
  StartWriter();
  pending_.push_back(b);
  if (writer_waiting_ || (gathering_ && pending_.size() == kGather)) {
    writer_waiting_ = false;
    work_.notify_one();
  }
}

void StdioFossil::TransmitBlock(uint16_t, const uint8_t* bytes, size_t n) {
  if (!initialized_) return;
  std::unique_lock<std::mutex> g(m_);
  while (n > 0) {
    if (pending_.size() >= kMaxPending && !out_failed_) {
      // As in Transmit: wait for room; an end signal drops the rest.
      done_.wait(g, [&] { return pending_.size() < kMaxPending || out_failed_ || EndSignalPending(); });
      if (EndSignalPending() && pending_.size() >= kMaxPending) return;
    }
    if (out_failed_) return;
    if (MayWriteHere(n)) {
      // This thread has the line: a full line is waited for here, as a
      // plain write would wait, rather than the rest copied to the queue
      // and handed to the writer. A failed line, an end signal or an abort
      // leave the rest to the queue's way below.
      for (;;) {
        const size_t sent = WriteWithoutWaiting(bytes, n);
        bytes += sent;
        n -= sent;
        if (n == 0) return;
        if (!WaitForRoomHere(g)) break;
      }
    }
    const size_t before = pending_.size();
    const size_t take = std::min(n, kMaxPending - before);
    StartWriter();
    pending_.insert(pending_.end(), bytes, bytes + take);
    bytes += take;
    n -= take;
    if (writer_waiting_ || (gathering_ && before < kGather && pending_.size() >= kGather)) {
      writer_waiting_ = false;
      work_.notify_one();
    }
  }
}

size_t StdioFossil::TransmitSome(uint16_t, const uint8_t* bytes, size_t n) {
  if (!initialized_) return n;
  std::lock_guard<std::mutex> g(m_);
  if (out_failed_) return n;  // nobody to send to any more
  size_t taken = 0;
  // The rest of a text this thread began writing goes on from this thread.
  const bool rest = writing_here_ && pending_.empty() && !writing_;
  writing_here_ = false;
  if (rest || MayWriteHere(n)) {
    // This thread has the line: what a full line does not take now is not
    // copied to the queue; the program's output wait sleeps until the line
    // has room (the clock watches it), and this thread writes on.
    taken = WriteWithoutWaiting(bytes, n);
    if (taken < n && !out_failed_ && !abort_ && wait_clock_ != nullptr && (rest || n >= kGather)) {
      wait_clock_->WatchFdForOutputOnce(out_socket_ ? out_fd_ : write_fd_);
      writing_here_ = true;
      return taken;
    }
  }
  const size_t before = pending_.size();
  const size_t take = before < kMaxPending ? std::min(n - taken, kMaxPending - before) : 0;
  if (take > 0) {
    StartWriter();
    pending_.insert(pending_.end(), bytes + taken, bytes + taken + take);
    taken += take;
    if (writer_waiting_ || (gathering_ && before < kGather && pending_.size() >= kGather)) {
      writer_waiting_ = false;
      work_.notify_one();
    }
  }
  if (taken < n) room_wanted_ = true;
  return taken;
}

void StdioFossil::DropOutput(uint16_t) {
  if (!initialized_) return;
  std::unique_lock<std::mutex> g(m_);
  GiveUpOutput(g);
}

void StdioFossil::GiveUpOutput(std::unique_lock<std::mutex>& g) {
  abort_ = true;
  Notify(abort_fd_);
  done_.wait(g, [&] { return !writing_; });
  out_failed_ = true;
  pending_.clear();
  Notify(news_fd_);
}

void StdioFossil::StartWriter() {
  if (!writer_.joinable()) writer_ = std::thread([this] { WriterLoop(); });
}

void StdioFossil::SendNow() {
  std::lock_guard<std::mutex> g(m_);
  if (pending_.empty()) return;
  // While the writer is between writes, this thread writes what is queued
  // itself, as far as the line takes it at once: a key's echo then costs
  // no wake-up of another thread. The writer sends only what must wait for
  // room, and sees a failed line itself on its next write.
  if (!writing_ && !out_failed_) {
    const size_t sent = WriteWithoutWaiting(pending_.data(), pending_.size());
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(sent));
    if (pending_.empty()) return;
  }
  send_now_ = true;
  work_.notify_one();
}

bool StdioFossil::MayWriteHere(size_t size) const {
  // With nothing queued and the writer between writes, output goes
  // straight from this thread when gathering gains nothing: after a quiet
  // moment (kQuiet: the first byte of a screen, a key's echo wait for no
  // other thread) or a text as large as a gathered write. What follows at
  // once is queued and gathered by the writer.
  if (!pending_.empty() || writing_) return false;
  return size >= kGather || SteadyClock::now() - last_write_ >= kQuiet;
}

size_t StdioFossil::WriteFirstHere(const uint8_t* data, size_t size) {
  // What the line does not take at once is queued for the writer.
  return MayWriteHere(size) ? WriteWithoutWaiting(data, size) : 0;
}

bool StdioFossil::WaitForRoomHere(std::unique_lock<std::mutex>& g) {
  if (!out_socket_ && write_fd_ < 0) return false;
  // The end signal's descriptor stays readable once a signal came, so from
  // then on output takes the queue's way, which drops what finds no room.
  pollfd p[3] = {{out_socket_ ? out_fd_ : write_fd_, POLLOUT, 0}, {abort_fd_, POLLIN, 0}, {EndSignalFd(), POLLIN, 0}};
  g.unlock();
  const int r = poll(p, 3, -1);
  const int err = errno;
  g.lock();
  if (r < 0) return err == EINTR;
  if ((p[1].revents | p[2].revents) != 0 || abort_) return false;
  return (p[0].revents & (POLLERR | POLLHUP | POLLNVAL)) == 0 && (p[0].revents & POLLOUT) != 0;
}

size_t StdioFossil::WriteWithoutWaiting(const uint8_t* data, size_t size) {
  // Only a descriptor that never blocks: a socket (MSG_DONTWAIT) or the
  // non-blocking copy of a pipe or terminal.
  if (!out_socket_ && write_fd_ < 0) return 0;
  size_t sent = 0;
  while (sent < size && !abort_) {
    ssize_t w = out_socket_ ? send(out_fd_, data + sent, size - sent, MSG_DONTWAIT | MSG_NOSIGNAL)
                            : write(write_fd_, data + sent, size - sent);
    if (w > 0) {
      sent += static_cast<size_t>(w);
      written_ += static_cast<uint64_t>(w);
      last_write_ = SteadyClock::now();
    } else if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      break;  // full: the writer or the program's output wait waits for room
    } else if (!(w < 0 && errno == EINTR)) {
      // Failed (EPIPE, EIO, a reset): the caller is gone.
      out_failed_ = true;
      pending_.clear();
      Notify(news_fd_);
      break;
    }
  }
  return sent;
}

void StdioFossil::WriterLoop() {
  std::vector<uint8_t> batch;
  std::unique_lock<std::mutex> g(m_);
  for (;;) {
    while (pending_.empty() && !stop_) {
      writer_waiting_ = true;
      work_.wait(g);
    }
    writer_waiting_ = false;
    if (pending_.empty()) break;  // stopping, nothing left
    // Gather what the program sends in the next moment into one write
    // (small writes cost a buffer each on a Unix socket), unless the program
    // is about to wait for the caller and everything must go now.
    if (pending_.size() < kGather && !send_now_ && !stop_) {
      gathering_ = true;
      work_.wait_for(g, std::chrono::milliseconds(kGatherMs),
                     [&] { return pending_.size() >= kGather || send_now_ || stop_; });
      gathering_ = false;
    }
    send_now_ = false;
    const bool was_full = pending_.size() >= kMaxPending;
    if (pending_.size() <= kWriteChunk) {
      batch.swap(pending_);
    } else {
      batch.assign(pending_.begin(), pending_.begin() + kWriteChunk);
      pending_.erase(pending_.begin(), pending_.begin() + kWriteChunk);
    }
    writing_ = true;
    if (was_full) done_.notify_all();  // room for output waiting for it
    if (room_wanted_) {
      room_wanted_ = false;
      Notify(news_fd_);  // the program's output wait sees the room
    }
    g.unlock();
    bool ok = WriteAll(batch.data(), batch.size());
    batch.clear();
    g.lock();
    writing_ = false;
    last_write_ = SteadyClock::now();
    if (!ok) {
      out_failed_ = true;
      pending_.clear();
      Notify(news_fd_);  // the key wait sees the lost carrier at once
    }
    done_.notify_all();
  }
}

bool StdioFossil::WriteAll(const uint8_t* data, size_t size) {
  bool socket = out_socket_;
  int fd = write_fd_ >= 0 ? write_fd_ : out_fd_;
  while (size > 0) {
    if (abort_) return false;
    ssize_t w;
    if (socket)
      w = send(fd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
    else
      w = write(fd, data, size);
    if (w > 0) {
      data += w;
      size -= static_cast<size_t>(w);
      written_ += static_cast<uint64_t>(w);
      // Progress, for a flush watching for a stall (only a flush waits for
      // it: room for more output comes when the writer takes the queue).
      if (flush_waiting_) done_.notify_all();
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // Wait for room in one call: the line taking bytes, the output being
      // given up (abort), or an end signal, which the waits on this output
      // must hear about (the signal's descriptor stays readable, so it is
      // watched until then only).
      pollfd p[3] = {{fd, POLLOUT, 0}, {abort_fd_, POLLIN, 0},
                     {signal_seen_ ? -1 : EndSignalFd(), POLLIN, 0}};
      poll(p, 3, -1);
      if (p[0].revents & (POLLERR | POLLNVAL)) return false;
      if (p[2].revents & POLLIN) {
        signal_seen_ = true;
        std::lock_guard<std::mutex> g(m_);
        done_.notify_all();
      }
      continue;
    }
    return false;  // EPIPE, EIO, ECONNRESET...: the caller is gone
  }
  return true;
}

bool StdioFossil::WaitWritten() {
  SendNow();
  std::unique_lock<std::mutex> g(m_);
  uint64_t seen = written_;
  auto since = SteadyClock::now();
  auto idle = [&] { return (pending_.empty() && !writing_) || out_failed_; };
  flush_waiting_ = true;
  struct Done {
    std::atomic<bool>& flag;
    ~Done() { flag = false; }
  } done{flush_waiting_};
  while (!idle()) {
    // Sleeps until the writer reports progress or the end, or until the
    // line has taken fewer than kStallBytes in the stall limit.
    const int limit = EndSignalPending() ? kStallSignalledMs : kStallMs;
    done_.wait_until(g, since + std::chrono::milliseconds(limit));
    if (written_ - seen >= kStallBytes) {
      seen = written_;
      since = SteadyClock::now();
    } else if (!idle() && MsSince(since) >= (EndSignalPending() ? kStallSignalledMs : kStallMs)) {
      // The caller's side takes nothing, or only a trickle: the output is
      // given up, and the line counts as failed from now on.
      GiveUpOutput(g);
      return false;
    }
  }
  return !out_failed_;
}

void StdioFossil::Notify(int fd) {
  if (fd < 0) return;
  uint64_t one = 1;
  ssize_t ignored = write(fd, &one, sizeof one);
  (void)ignored;
}

void StdioFossil::WaitSentOnLine() {
  if (out_kind_ == Kind::kTerminal) {
    tcdrain(out_fd_);
    return;
  }
  if (out_kind_ == Kind::kTcp) {
    // Until the caller's side has taken every byte (nothing unacknowledged).
    int last = -1;
    auto since = SteadyClock::now();
    int pause_ms = 1;
    for (;;) {
      int queued = 0;
      if (ioctl(out_fd_, SIOCOUTQ, &queued) != 0 || queued == 0) return;
      {
        std::lock_guard<std::mutex> g(m_);
        if (out_failed_) return;
        if (ConnectionReset(out_fd_)) {
          out_failed_ = true;
          return;
        }
      }
      // Progress is kStallBytes taken (or the first look): a caller that
      // acknowledges a trickle is given up like one that takes nothing.
      if (last < 0 || last - queued >= static_cast<int>(kStallBytes) || queued > last) {
        last = queued;
        since = SteadyClock::now();
      } else if (MsSince(since) > (EndSignalPending() ? kStallSignalledMs : kStallMs)) {
        return;
      }
      // No event tells when the peer has acknowledged everything: look
      // again after a pause that grows, so a slow peer costs few wake-ups.
      poll(nullptr, 0, pause_ms);
      pause_ms = pause_ms < 64 ? pause_ms * 2 : 64;
    }
  }
  // A Unix socket or a pipe: once written, the bytes sit in the caller's
  // receive queue and stay readable whatever we do next.
}

void StdioFossil::FlushOutput(uint16_t) {
  if (!initialized_) return;
  if (WaitWritten()) WaitSentOnLine();
}
