#include "comm/fossil_stdio_posix.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <chrono>
#include <string>

#include "platform/clock.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

int64_t MsSince(SteadyClock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - t).count();
}

// "127.0.0.1:51234" or "[::1]:51234": the far end of a TCP connection.
std::string PeerOf(int fd) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return "unknown peer";
  char host[INET6_ADDRSTRLEN] = "";
  if (addr.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&addr);
    inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
    return std::string(host) + ":" + std::to_string(ntohs(in->sin_port));
  }
  const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&addr);
  inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
  return "[" + std::string(host) + "]:" + std::to_string(ntohs(in6->sin6_port));
}

bool IsSocket(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

}  // namespace

StdioFossil::StdioFossil(int in_fd, int out_fd) : in_fd_(in_fd), out_fd_(out_fd) {}

StdioFossil::~StdioFossil() {
  if (initialized_) Deinitialize(0);
  if (abort_fd_ >= 0) close(abort_fd_);
  if (news_fd_ >= 0) close(news_fd_);
}

int32_t StdioFossil::RateOfCode(uint8_t code) {
  // The codes shared by an old low rate and a high one (010 300 or 57600,
  // 011 600 or 76800, 100 1200 or 115200) are taken as the high rates, what
  // a line handed over today runs at.
  switch (code >> 5) {
    case 0: return 19200;
    case 1: return 38400;
    case 2: return 57600;
    case 3: return 57600;  // 76800 has no device speed: the nearest lower
    case 4: return 115200;
    case 5: return 2400;
    case 6: return 4800;
    case 7: return 9600;
    default: return 0;
  }
}

uint16_t StdioFossil::Initialize(uint16_t) {
  if (initialized_) return 0x1954;
  if (closed_) return 0;
  int in_flags = fcntl(in_fd_, F_GETFL);
  int out_flags = fcntl(out_fd_, F_GETFL);
  if (in_flags < 0 || out_flags < 0) return 0;
  if ((in_flags & O_ACCMODE) == O_WRONLY || (out_flags & O_ACCMODE) == O_RDONLY) return 0;
  // A line is a socket, a pipe or a terminal; anything else on these
  // descriptors (a file opened while they were closed) is no line, except
  // that output to a regular file is a recording of the call (its keys come
  // from the input, whose end is the hang-up).
  auto is_line = [](int fd, bool output) {
    struct stat st {};
    return fstat(fd, &st) == 0 && (S_ISSOCK(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode) ||
                                   (output && S_ISREG(st.st_mode)));
  };
  if (!is_line(in_fd_, false) || !is_line(out_fd_, true)) return 0;

  // A write to a line whose reader is gone must fail with EPIPE, not kill us.
  signal(SIGPIPE, SIG_IGN);

  auto kind_of = [](int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return Kind::kOther;
    if (S_ISSOCK(st.st_mode)) {
      sockaddr_storage addr{};
      socklen_t len = sizeof addr;
      if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return Kind::kOther;
      if (addr.ss_family == AF_UNIX) return Kind::kUnixSocket;
      int protocol = 0;
      socklen_t plen = sizeof protocol;
      if ((addr.ss_family == AF_INET || addr.ss_family == AF_INET6) &&
          getsockopt(fd, SOL_SOCKET, SO_PROTOCOL, &protocol, &plen) == 0 && protocol == IPPROTO_TCP)
        return Kind::kTcp;
      return Kind::kOther;
    }
    if (isatty(fd)) return Kind::kTerminal;
    return Kind::kOther;
  };
  in_kind_ = kind_of(in_fd_);
  out_kind_ = kind_of(out_fd_);
  in_socket_ = IsSocket(in_fd_);
  out_socket_ = IsSocket(out_fd_);
  peer_ = in_kind_ == Kind::kTcp ? PeerOf(in_fd_) : std::string();
  struct stat out_st {};
  recording_.clear();
  if (fstat(out_fd_, &out_st) == 0 && S_ISREG(out_st.st_mode)) {
    const std::string link = "/proc/self/fd/" + std::to_string(out_fd_);
    std::string path(PATH_MAX, '\0');  // not on the stack: see FillInput
    ssize_t n = readlink(link.c_str(), path.data(), path.size() - 1);
    recording_ = n > 0 ? path.substr(0, static_cast<size_t>(n)) : link;
  }

  // The writer needs a descriptor that does not block, without changing the
  // flags of the one the BBS shares with us: sockets take MSG_DONTWAIT per
  // call; a pipe or terminal is opened again as a new, non-blocking file.
  struct stat st {};
  if (out_kind_ == Kind::kTerminal || (fstat(out_fd_, &st) == 0 && S_ISFIFO(st.st_mode))) {
    std::string path = "/proc/self/fd/" + std::to_string(out_fd_);
    write_fd_ = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  }

  // A terminal line carries the caller's bytes unchanged.
  if (in_kind_ == Kind::kTerminal && tcgetattr(in_fd_, &saved_termios_) == 0) {
    termios raw = saved_termios_;
    cfmakeraw(&raw);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(in_fd_, TCSANOW, &raw) == 0) terminal_saved_ = true;
  }

  in_buf_.clear();
  in_pos_ = 0;
  in_ended_ = false;
  {
    std::lock_guard<std::mutex> g(m_);
    pending_.clear();
    writing_ = false;
    stop_ = false;
    out_failed_ = false;
  }
  abort_ = false;
  if (abort_fd_ < 0) abort_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (news_fd_ < 0) news_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  for (int fd : {abort_fd_, news_fd_}) {
    uint64_t value = 0;
    ssize_t ignored = fd >= 0 ? read(fd, &value, sizeof value) : 0;  // an earlier run's marks
    (void)ignored;
  }
  // The writer starts with the first output that has to wait for it.
  initialized_ = true;
  return 0x1954;
}

void StdioFossil::SetRate(uint16_t, uint8_t code) {
  if (!initialized_ || out_kind_ != Kind::kTerminal) return;
  int32_t rate = RateOfCode(code);
  termios t{};
  if (rate == 0 || tcgetattr(out_fd_, &t) != 0) return;
  WaitWritten();
  speed_t speed = B19200;
  switch (rate) {
    case 2400: speed = B2400; break;
    case 4800: speed = B4800; break;
    case 9600: speed = B9600; break;
    case 19200: speed = B19200; break;
    case 38400: speed = B38400; break;
    case 57600: speed = B57600; break;
    case 115200: speed = B115200; break;
    default: break;
  }
  cfsetispeed(&t, speed);
  cfsetospeed(&t, speed);
  tcsetattr(out_fd_, TCSADRAIN, &t);
}

void StdioFossil::FillInput(int timeout_ms) {
  if (in_ended_) return;
  if (in_pos_ > 0 && in_pos_ == in_buf_.size()) {
    in_buf_.clear();
    in_pos_ = 0;
  }
  pollfd p{in_fd_, POLLIN | POLLRDHUP, 0};
  int r = poll(&p, 1, timeout_ms);
  if (r <= 0) return;
  if (p.revents & POLLNVAL) {
    in_ended_ = true;
    return;
  }
  if (p.revents & (POLLIN | POLLRDHUP | POLLHUP | POLLERR)) {
    uint8_t buf[4096];
    ssize_t n = in_socket_ ? recv(in_fd_, buf, sizeof buf, MSG_DONTWAIT) : read(in_fd_, buf, sizeof buf);
    if (n > 0) {
      in_buf_.insert(in_buf_.end(), buf, buf + n);
    } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
      in_ended_ = true;
    }
  }
}

bool StdioFossil::Carrier() {
  if (in_ended_) return false;
  std::lock_guard<std::mutex> g(m_);
  return !out_failed_;
}

uint16_t StdioFossil::Status(uint16_t) {
  if (!initialized_) return 0;
  SendNow();  // the program looks at the line: it may be about to wait
  if (in_pos_ == in_buf_.size()) FillInput(0);
  // Nothing there: the next wait ends on the caller's next byte.
  if (in_pos_ == in_buf_.size() && !in_ended_ && wait_clock_ != nullptr)
    wait_clock_->WatchFdOnce(in_fd_);
  uint16_t status = 0;
  if (in_pos_ < in_buf_.size()) status |= kFossilReceiveReady;
  if (Carrier()) status |= kFossilCarrier;
  return status;
}

uint8_t StdioFossil::Receive(uint16_t) {
  if (!initialized_) return 0;
  SendNow();
  while (in_pos_ == in_buf_.size()) {
    if (!Carrier()) return 0;
    FillInput(100);
  }
  return in_buf_[in_pos_++];
}

void StdioFossil::DropPendingInput(int linger_ms) {
  in_buf_.clear();
  in_pos_ = 0;
  auto since = SteadyClock::now();
  for (;;) {
    int left = linger_ms - static_cast<int>(MsSince(since));
    pollfd p{in_fd_, POLLIN | POLLRDHUP, 0};
    if (poll(&p, 1, left > 0 ? left : 0) <= 0) return;
    if (p.revents & POLLNVAL) return;
    uint8_t buf[4096];
    ssize_t n = in_socket_ ? recv(in_fd_, buf, sizeof buf, MSG_DONTWAIT) : read(in_fd_, buf, sizeof buf);
    if (n == 0) return;  // the caller closed its side
    if (n < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return;
  }
}

void StdioFossil::Deinitialize(uint16_t) {
  if (!initialized_) return;
  FlushOutput(0);
  {
    std::lock_guard<std::mutex> g(m_);
    stop_ = true;
    writer_waiting_ = false;
  }
  abort_ = true;  // anything still stuck after the flush is given up
  Notify(abort_fd_);
  work_.notify_all();
  if (writer_.joinable()) writer_.join();

  // Unread input must not reset a TCP connection at close: read it away.
  // The connection itself is not shut down: the host that started the
  // module usually holds the same socket and goes on talking to the caller
  // after the module ends. Should this be the last holder and a key still
  // arrive before the close, the reset then loses nothing: the flush above
  // waited until the caller's side had acknowledged every byte, and a reset
  // does not take back what the caller's side already holds.
  DropPendingInput(0);
  if (terminal_saved_) tcsetattr(in_fd_, TCSADRAIN, &saved_termios_);
  terminal_saved_ = false;
  if (write_fd_ >= 0) close(write_fd_);
  write_fd_ = -1;

  // Let go of the line while keeping the descriptors taken, so that no file
  // opened later lands on them and a stray write never reaches it.
  int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd >= 0) {
    dup2(null_fd, in_fd_);
    if (out_fd_ != in_fd_) dup2(null_fd, out_fd_);
    close(null_fd);
  }
  initialized_ = false;
  closed_ = true;
}

void StdioFossil::WakeNextWait() {
  if (initialized_) Notify(news_fd_);
}

int StdioFossil::InputFd() const { return initialized_ ? in_fd_ : -1; }

void StdioFossil::SetWaitClock(Clock* clock) { wait_clock_ = clock; }

int StdioFossil::EventFd() const { return initialized_ ? news_fd_ : -1; }

std::string StdioFossil::PeerAddress() { return initialized_ ? peer_ : std::string(); }

std::string StdioFossil::LineDescription() {
  if (initialized_ && !recording_.empty()) return "recording to " + recording_;
  return "stdio line";
}
