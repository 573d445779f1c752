#include "console/console_server_posix.h"

#include <errno.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "console/console_socket_posix.h"

namespace {

std::string Who(const PeerCredentials& p) {
  return "process " + std::to_string(p.pid) + " (user " + UserName(p.uid) + ")";
}

// Does someone listen on the socket at path? Connecting says so at once
// (a Unix socket never waits to connect); nothing is sent.
bool Answers(const std::string& path, int* err) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *err = errno;
    return true;
  }
  const int rc = ConnectSocketTo(fd, path);
  *err = rc == 0 ? 0 : errno;
  close(fd);
  return *err != ECONNREFUSED;
}

enum class At { kListening, kNoRoom, kUnsafe };

// A listening socket bound at path into *fd. What stands at the name must
// be a socket of this user's that nobody answers on (a dead run's), and is
// replaced then; anything else is left as it is, with *why.
At ListenAt(const std::string& path, int* fd, std::string* why) {
  *fd = -1;
  struct stat st {};
  if (lstat(path.c_str(), &st) == 0) {
    const std::string bad = NotOwnEntry(path, st, S_IFSOCK, geteuid());
    if (!bad.empty()) {
      *why = bad;
      return At::kUnsafe;
    }
    int err = 0;
    if (Answers(path, &err)) {
      *why = path + ": a socket of user " + UserName(st.st_uid) + " that " +
             (err == 0 || err == EAGAIN ? std::string("a process answers on") : std::strerror(err)) +
             ": not replaced";
      return At::kNoRoom;
    }
    if (unlink(path.c_str()) != 0 && errno != ENOENT) {
      *why = path + ": " + std::strerror(errno);
      return At::kNoRoom;
    }
  } else if (errno != ENOENT) {
    *why = path + ": " + std::strerror(errno);
    return At::kNoRoom;
  }
  const int s = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (s < 0) {
    *why = path + ": " + std::strerror(errno);
    return At::kNoRoom;
  }
  // Made with no access for anyone else, so the name is never reachable
  // by others, not even for a moment. A bind never follows a link.
  const mode_t old = umask(0177);
  int rc = BindSocketTo(s, path);
  umask(old);
  if (rc == 0) rc = listen(s, 4);
  if (rc != 0) {
    *why = path + ": " + std::strerror(errno);
    close(s);
    return At::kNoRoom;
  }
  *fd = s;
  return At::kListening;
}

}  // namespace

ConsoleServer::Offer ConsoleServer::Open(const std::string& path, int node, std::string* why) {
  Close();
  node_ = node;
  int fd = -1;
  At at = ListenAt(path, &fd, why);
  if (at == At::kUnsafe) return Offer::kUnsafe;
  std::string where = path;
  if (at != At::kListening) {
    std::string runtime_why;
    const std::string runtime = RuntimeSocketPath(path, true, &runtime_why);
    if (runtime.empty()) {
      *why += "; " + runtime_why;
      return Offer::kNoSocket;
    }
    std::string host_why = *why;
    at = ListenAt(runtime, &fd, why);
    if (at == At::kUnsafe) return Offer::kUnsafe;
    if (at != At::kListening) {
      *why = host_why + "; " + *why;
      return Offer::kNoSocket;
    }
    where = runtime;
  }
  struct stat st {};
  if (lstat(where.c_str(), &st) == 0) {
    dev_ = st.st_dev;
    ino_ = st.st_ino;
  }
  listen_fd_ = fd;
  path_ = where;
  why->clear();
  if (clock_ != nullptr) clock_->WatchFd(listen_fd_);
  return Offer::kOffered;
}

void ConsoleServer::Close() {
  if (attached()) {
    std::string bye;
    AppendConsoleFrame(console_frame::kEnded, "", &bye);
    // Whatever of the last frame is still waiting goes first, if it can.
    out_ += bye;
    Send();
    LetGo(" (the call is over)");
  }
  LetGo("");
  TellRefusalCount(true);
  if (listen_fd_ < 0) return;
  if (clock_ != nullptr) clock_->UnwatchFd(listen_fd_);
  close(listen_fd_);
  listen_fd_ = -1;
  struct stat st {};
  // Removed only while the name still leads to this run's socket.
  if (lstat(path_.c_str(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_) unlink(path_.c_str());
}

void ConsoleServer::Service() {
  if (listen_fd_ < 0) return;
  if (refusals_counted_ > 0) TellRefusalCount(false);
  Accept();
  if (client_fd_ >= 0) ReadInput();
}

void ConsoleServer::Flush() {
  Service();
  if (!attached()) return;
  if (out_.empty()) {
    encoder_.Encode(screen_, whole_, &out_);
    whole_ = false;
  }
  Send();
}

void ConsoleServer::Accept() {
  // A few per call: each is answered at once, so a crowd cannot hold the
  // node here.
  for (int i = 0; i < 4; ++i) {
    const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    PeerCredentials peer;
    if (!PeerOf(fd, &peer)) {
      Refused("console refused: its process could not be told");
      close(fd);
      continue;
    }
    if (!PeerMayAttach(peer)) {
      Refused("console refused: " + Who(peer) + ": only " + UserName(static_cast<long>(geteuid())) +
            " and root may attach");
      Refuse(fd, "node " + std::to_string(node_) + " runs as " + UserName(static_cast<long>(geteuid())) +
                     ": only that user and root may attach to its console");
      continue;
    }
    if (client_fd_ >= 0 && !greeted_) {
      // One that has not said it is a console yet gives way, so a stray
      // connection left open can never keep the console taken.
      Refused("console refused: " + client_who_ + ": it never said it is a console");
      LetGo("");
    }
    if (client_fd_ >= 0) {
      Refused("console refused: " + Who(peer) + ": the console is attached by process " +
            std::to_string(client_pid_));
      Refuse(fd, "the console of node " + std::to_string(node_) + " is already attached by process " +
                     std::to_string(client_pid_));
      continue;
    }
    client_fd_ = fd;
    client_pid_ = peer.pid;
    client_who_ = Who(peer);
    greeted_ = false;
    hello_seen_ = 0;
    encoder_ = ScreenEncoder();
    whole_ = true;
    out_.clear();
    scan_next_ = false;
    key_rate_.Reset();
    input_paused_ = false;
    if (clock_ != nullptr) clock_->WatchFd(fd);
  }
}

bool ConsoleServer::Greet(const uint8_t* bytes, size_t n, size_t* used) {
  *used = 0;
  while (*used < n && hello_seen_ < kConsoleHello.size()) {
    if (bytes[*used] != static_cast<uint8_t>(kConsoleHello[hello_seen_])) return false;
    ++*used;
    ++hello_seen_;
  }
  if (hello_seen_ == kConsoleHello.size()) {
    greeted_ = true;
    Event("console attached: " + client_who_);
    if (on_attach_change) on_attach_change();
  }
  return true;
}

void ConsoleServer::Refused(const std::string& line) {
  const int64_t now = MonotonicMs();
  if (now - refusal_window_start_ >= refusal_window_ms) {
    TellRefusalCount(true);
    refusal_window_start_ = now;
    refusals_logged_ = 0;
  }
  if (refusals_logged_ < kRefusalLines) {
    ++refusals_logged_;
    Event(line);
  } else {
    ++refusals_counted_;
  }
}

void ConsoleServer::TellRefusalCount(bool now) {
  if (refusals_counted_ == 0) return;
  if (!now && MonotonicMs() - refusal_window_start_ < refusal_window_ms) return;
  Event("console refused " + std::to_string(refusals_counted_) + " more connection" +
        (refusals_counted_ == 1 ? "" : "s") + " (not logged one by one)");
  refusals_counted_ = 0;
}

void ConsoleServer::Refuse(int fd, const std::string& text) {
  std::string frame;
  AppendConsoleFrame(console_frame::kRefused, text, &frame);
  const ssize_t sent = send(fd, frame.data(), frame.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  static_cast<void>(sent);
  close(fd);
}

void ConsoleServer::ReadInput() {
  if (input_paused_) {
    if (MonotonicMs() < resume_ms_) return;
    input_paused_ = false;
    if (clock_ != nullptr) clock_->WatchFd(client_fd_);
  }
  const int64_t now = MonotonicMs();
  const uint64_t dropped_before = key_rate_.dropped();
  // Bounded, so a console flooding keys cannot hold the node here; within
  // the bound a flood is read away, its keys beyond the rate dropped.
  for (int round = 0; round < 64 && client_fd_ >= 0; ++round) {
    uint8_t buf[4096];
    const ssize_t got = recv(client_fd_, buf, sizeof buf, MSG_DONTWAIT);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (got <= 0) {
      LetGo("");
      return;
    }
    size_t first = 0;
    if (!greeted_ && !Greet(buf, static_cast<size_t>(got), &first)) {
      Refused("console refused: " + client_who_ + ": what it sent is no console's");
      const int fd = client_fd_;
      if (clock_ != nullptr) clock_->UnwatchFd(fd);
      client_fd_ = -1;
      Refuse(fd, "node " + std::to_string(node_) + " takes only quorvin --console on its console socket");
      return;
    }
    for (size_t i = first; i < static_cast<size_t>(got); ++i) {
      const uint8_t b = buf[i];
      if (scan_next_) {
        scan_next_ = false;
        if (zero_kept_) keys_.push_back(b);
        continue;
      }
      if (b == 0) {
        // The 0 goes in only with room for its scan code; the two are one key.
        scan_next_ = true;
        zero_kept_ = key_rate_.Admit(now) && keys_.size() + 2 <= kMaxKeys;
        if (zero_kept_) keys_.push_back(0);
        continue;
      }
      if (key_rate_.Admit(now) && keys_.size() < kMaxKeys) keys_.push_back(b);
    }
  }
  if (client_fd_ >= 0 && key_rate_.dropped() > dropped_before) {
    if (dropped_before == 0)
      Event("console keys dropped: " + client_who_ + " sends more than " +
            std::to_string(KeyRate::kKeysPerSecond) + " keys a second");
    input_paused_ = true;
    resume_ms_ = now + kFloodPauseMs;
    if (clock_ != nullptr) clock_->UnwatchFd(client_fd_);
  }
}

int ConsoleServer::MsUntilDue() const {
  if (!input_paused_ || client_fd_ < 0) return -1;
  return static_cast<int>(std::max<int64_t>(0, resume_ms_ - MonotonicMs()));
}

void ConsoleServer::Send() {
  while (client_fd_ >= 0 && !out_.empty()) {
    const ssize_t sent = send(client_fd_, out_.data(), out_.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent > 0) {
      out_.erase(0, static_cast<size_t>(sent));
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    LetGo("");
    return;
  }
  // A console that reads slowly gets the rest when it has room; meanwhile
  // no new frame is made, and the next carries all that changed.
  const bool want = client_fd_ >= 0 && !out_.empty();
  if (clock_ != nullptr && want != watching_output_) {
    if (want)
      clock_->WatchFdForOutput(client_fd_);
    else if (client_fd_ >= 0)
      clock_->UnwatchFdForOutput(client_fd_);
  }
  watching_output_ = want;
}

void ConsoleServer::LetGo(const std::string& note) {
  if (client_fd_ < 0) return;
  if (clock_ != nullptr) {
    clock_->UnwatchFd(client_fd_);
    clock_->UnwatchFdForOutput(client_fd_);
  }
  watching_output_ = false;
  close(client_fd_);
  client_fd_ = -1;
  out_.clear();
  // An extended key cut in half by the going is no key.
  if (scan_next_ && zero_kept_) keys_.pop_back();
  scan_next_ = false;
  input_paused_ = false;
  const long pid = client_pid_;
  client_pid_ = 0;
  if (!greeted_) return;
  greeted_ = false;
  std::string dropped;
  if (key_rate_.dropped() > 0) dropped = " (" + std::to_string(key_rate_.dropped()) + " keys dropped: too fast)";
  Event("console detached: process " + std::to_string(pid) + note + dropped);
  if (on_attach_change) on_attach_change();
}

bool ConsoleServer::KeyWaiting() {
  // Connections are taken before the waits only, so a key wait pays
  // nothing while nobody watches.
  if (keys_.empty() && client_fd_ >= 0) ReadInput();
  // A 0 whose scan code has not come yet is not a key yet.
  return !keys_.empty() && !(keys_.size() == 1 && scan_next_ && zero_kept_);
}

uint8_t ConsoleServer::ReadKey() {
  if (!KeyWaiting()) return 0;
  const uint8_t k = keys_.front();
  keys_.pop_front();
  return k;
}
