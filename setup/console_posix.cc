#include "setup/console_posix.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "setup/setup_end.h"

namespace {

// The signal handlers write into this pipe; the key wait polls it.
int g_signal_pipe[2] = {-1, -1};

extern "C" void OnStopSignal(int) {
  int saved = errno;
  if (g_signal_pipe[1] >= 0) {
    char b = 1;
    [[maybe_unused]] ssize_t n = write(g_signal_pipe[1], &b, 1);
  }
  errno = saved;
}

bool StopRequested() {
  pollfd p{g_signal_pipe[0], POLLIN, 0};
  return g_signal_pipe[0] >= 0 && poll(&p, 1, 0) > 0;
}

// Alternate screen, scrolling region of the 25 PC rows.
constexpr char kEnterScreen[] = "\x1b[?1049h\x1b[1;25r";
// Normal colours, whole-screen scrolling, the sysop's own screen and cursor.
constexpr char kLeaveScreen[] = "\x1b[0m\x1b[r\x1b[?1049l";

}  // namespace

PosixTerminal::PosixTerminal(int in_fd, int out_fd) : in_fd_(in_fd), out_fd_(out_fd) {
  if (pipe2(g_signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) g_signal_pipe[0] = g_signal_pipe[1] = -1;
  struct sigaction sa {};
  sa.sa_handler = OnStopSignal;
  sigemptyset(&sa.sa_mask);
  // A signal the program was started with ignored (nohup, a background job)
  // stays ignored.
  auto take = [&sa](int sig, struct sigaction* old) {
    sigaction(sig, nullptr, old);
    if (old->sa_handler != SIG_IGN) sigaction(sig, &sa, nullptr);
  };
  take(SIGINT, &old_int_);
  take(SIGTERM, &old_term_);
  take(SIGHUP, &old_hup_);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, &old_pipe_);

  if (isatty(in_fd_) && tcgetattr(in_fd_, &saved_) == 0) {
    termios raw = saved_;
    raw.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    raw.c_oflag &= ~OPOST;
    raw.c_lflag &= ~(ECHO | ECHONL | ICANON | IEXTEN);
    raw.c_cflag &= ~(CSIZE | PARENB);
    raw.c_cflag |= CS8;
    // Ctrl-C still interrupts; Ctrl-\ and Ctrl-Z would leave the terminal raw.
    raw.c_lflag |= ISIG;
    raw.c_cc[VQUIT] = _POSIX_VDISABLE;
    raw.c_cc[VSUSP] = _POSIX_VDISABLE;
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    raw_ = tcsetattr(in_fd_, TCSADRAIN, &raw) == 0;
  }
  if (isatty(out_fd_)) {
    screen_ = true;
    Send(kEnterScreen);
  }
}

PosixTerminal::~PosixTerminal() { Restore(); }

void PosixTerminal::Restore() {
  if (screen_) {
    screen_ = false;
    try {
      Send(kLeaveScreen);
    } catch (...) {
    }
  }
  if (raw_) {
    raw_ = false;
    tcsetattr(in_fd_, TCSADRAIN, &saved_);
  }
  sigaction(SIGINT, &old_int_, nullptr);
  sigaction(SIGTERM, &old_term_, nullptr);
  sigaction(SIGHUP, &old_hup_, nullptr);
  sigaction(SIGPIPE, &old_pipe_, nullptr);
  for (int& fd : g_signal_pipe) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
}

void PosixTerminal::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(out_fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw SetupEnd{};  // the terminal is gone
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

int PosixTerminal::ReadByte(int timeout_ms) {
  for (;;) {
    if (StopRequested()) throw SetupEnd{};
    pollfd p[2] = {{in_fd_, POLLIN, 0}, {g_signal_pipe[0], POLLIN, 0}};
    int ready = poll(p, g_signal_pipe[0] >= 0 ? 2 : 1, timeout_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      throw SetupEnd{};
    }
    if (ready == 0) return kNoByte;
    if (p[1].revents != 0) throw SetupEnd{};
    if (p[0].revents == 0) continue;
    unsigned char b;
    ssize_t n = read(in_fd_, &b, 1);
    if (n == 1) return b;
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    throw SetupEnd{};  // end of input or the terminal hung up
  }
}
