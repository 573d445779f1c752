#include "console/console_client_posix.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "console/console_protocol.h"
#include "console/console_socket_posix.h"
#include "console/console_trust_posix.h"
#include "console/node_list_posix.h"
#include "console/visible_text.h"
#include "platform/clock_posix.h"
#include "platform/cp437.h"
#include "platform/keyboard_decoder.h"
#include "platform/screen.h"
#include "platform/signals.h"
#include "platform/terminal_posix.h"

namespace {

// Ctrl-]: the byte that detaches, never sent to the node.
constexpr uint8_t kDetachByte = 0x1D;
// How long a node may take to answer an attach (it answers at its next
// wait, which comes at once).
constexpr int kAnswerMs = 10000;
// How often the window's size is read when no signal tells of a change.
constexpr int64_t kSizeLookMs = 500;

// The most characters of one message; of one text in it from a lock file
// or a node (a host name, a refusal).
constexpr size_t kMessageChars = 1000;
constexpr size_t kShownChars = 200;

// A text from a lock file or a node as a message shows it.
std::string Shown(const std::string& text) { return VisibleText(text, kShownChars); }

// Says why the console ends. Every message may carry texts from lock files
// (a socket's path, a host name) or from a node: none reaches the terminal
// raw, whoever made the message.
int Fail(const std::string& text) {
  std::fprintf(stderr, "quorvin: %s\n", VisibleText(text, kMessageChars).c_str());
  return 1;
}

std::string DirName(const std::string& dir) { return dir.empty() ? "." : dir; }

// Said of a host directory without a node file (a typo in its name must not
// look like a quiet board).
std::string NoVarnDirectory(const std::string& dir) {
  return dir + " is no Varn directory: it holds no NODE<n>.DAT";
}

// A name from the lock file as the sysop's terminal shows it: colour codes
// left out, code page 437 glyphs in UTF-8.
std::string PlainName(const std::string& text) {
  std::string plain;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '`' && i + 1 < text.size()) {
      ++i;
      continue;
    }
    plain.push_back(text[i]);
  }
  return Cp437TextToUtf8(plain);
}

// Reads what the node sent until the decoder has an answer or the time is
// up; kNone when the time ran out.
ScreenDecoder::Event FirstAnswer(int fd, ScreenDecoder& decoder) {
  const int64_t due = MonotonicMs() + kAnswerMs;
  for (;;) {
    const int64_t left = due - MonotonicMs();
    if (left <= 0) return ScreenDecoder::Event::kNone;
    struct pollfd p {
      fd, POLLIN, 0
    };
    const int n = poll(&p, 1, static_cast<int>(left));
    if (n < 0 && errno == EINTR) {
      if (EndSignalPending()) return ScreenDecoder::Event::kNone;
      continue;
    }
    if (n <= 0) continue;
    char buf[8192];
    const ssize_t got = recv(fd, buf, sizeof buf, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return ScreenDecoder::Event::kBroken;
    const ScreenDecoder::Event e = decoder.Feed(std::string_view(buf, static_cast<size_t>(got)));
    if (e != ScreenDecoder::Event::kNone) return e;
  }
}

class Attached {
 public:
  Attached(int fd, int node, ScreenMemory& screen, ScreenDecoder& decoder)
      : fd_(fd), node_(node), decoder_(decoder), display_(screen) {}

  int Run();

 private:
  // Gives the terminal back and says why the console ends.
  int Leave(int code, const std::string& text) {
    display_.Restore();
    Fail(text);
    return code;
  }
  void SendKeys();

  int fd_;
  int node_;
  ScreenDecoder& decoder_;
  TerminalDisplay display_;
  KeyDecoder keys_;
};

void Attached::SendKeys() {
  std::string codes;
  while (keys_.KeyWaiting()) codes.push_back(static_cast<char>(keys_.ReadKey()));
  if (codes.empty()) return;
  // The node always reads (and drops what it has no room for): a full
  // socket only means keys it would drop anyway.
  const ssize_t sent = send(fd_, codes.data(), codes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  static_cast<void>(sent);
}

int Attached::Run() {
  const std::string node = "node " + std::to_string(node_);
  // A window change is taken only inside the wait, so none is missed
  // between a look at the flag and the wait.
  sigset_t winch, during_wait;
  sigemptyset(&winch);
  sigaddset(&winch, SIGWINCH);
  sigprocmask(SIG_BLOCK, &winch, &during_wait);
  sigdelset(&during_wait, SIGWINCH);

  display_.Draw();
  if (!display_.active()) return Fail("this terminal cannot be taken over (is TERM right?)");
  for (;;) {
    display_.Draw();
    struct pollfd p[3];
    nfds_t n = 0;
    p[n++] = pollfd{fd_, POLLIN, 0};
    p[n++] = pollfd{STDIN_FILENO, POLLIN, 0};
    const int signal_fd = EndSignalFd();
    if (signal_fd >= 0) p[n++] = pollfd{signal_fd, POLLIN, 0};
    struct timespec limit {};
    struct timespec* timeout = nullptr;
    int64_t due = keys_.DueMs();
    // A terminal that sends no window change signal is measured at each
    // drawing: the wait ends now and then so that a change is drawn even
    // while the node's screen stands still.
    if (display_.size_unsignalled()) {
      const int64_t look = MonotonicMs() + kSizeLookMs;
      due = due >= 0 ? std::min(due, look) : look;
    }
    if (due >= 0) {
      const int64_t left = std::max<int64_t>(0, due - MonotonicMs());
      limit.tv_sec = left / 1000;
      limit.tv_nsec = (left % 1000) * 1000000L;
      timeout = &limit;
    }
    const int ready = ppoll(p, n, timeout, &during_wait);
    if (EndSignalPending()) return Leave(1, "the console of " + node + " ended by " + EndSignalName());
    if (ready < 0 && errno == EINTR) continue;  // a window change: drawn whole at the top
    if (ready < 0) return Leave(1, std::string("the console's wait failed: ") + std::strerror(errno));
    if (p[0].revents != 0) {
      char buf[16384];
      const ssize_t got = recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
      if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN))
        return Leave(1, node + " has gone; the console is let go");
      if (got > 0) {
        switch (decoder_.Feed(std::string_view(buf, static_cast<size_t>(got)))) {
          case ScreenDecoder::Event::kEnded:
            return Leave(0, "the call on " + node + " is over");
          case ScreenDecoder::Event::kBroken:
            return Leave(1, node + " sent what no node sends; the console is let go");
          default:
            break;
        }
      }
    }
    if (p[1].revents != 0) {
      uint8_t buf[256];
      const ssize_t got = read(STDIN_FILENO, buf, sizeof buf);
      if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN))
        return Leave(1, "the terminal has gone; " + node + " goes on");
      const int64_t now = MonotonicMs();
      for (ssize_t i = 0; i < got; ++i) {
        if (buf[i] == kDetachByte) {
          SendKeys();
          return Leave(0, "detached from " + node + "; it goes on");
        }
        keys_.Feed(buf[i], now);
      }
    }
    keys_.Tick(MonotonicMs());
    SendKeys();
  }
}

}  // namespace

ScreenDecoder::Event GreetNode(int fd, ScreenDecoder& decoder, int* send_error) {
  *send_error = 0;
  if (send(fd, kConsoleHello.data(), kConsoleHello.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(kConsoleHello.size())) {
    *send_error = errno != 0 ? errno : EPIPE;
    // Only a node that let go of the socket may have answered already.
    if (*send_error != EPIPE && *send_error != ECONNRESET) return ScreenDecoder::Event::kNone;
  }
  return FirstAnswer(fd, decoder);
}

std::string ConsoleSocketPathFor(const std::string& lock_path) {
  std::string path = lock_path;
  if (path.size() >= 4) {
    const bool lower = path.back() == 'k';
    path.replace(path.size() - 4, 4, lower ? ".sck" : ".SCK");
  }
  return path;
}

int RunConsole(int node, const std::string& host_dir, const std::string& lock_name) {
  const std::string dir = AbsoluteDirectory(DirName(host_dir));
  const std::string name = "node " + std::to_string(node);
  NodeLockInfo info;
  std::string why;
  if (!ReadNodeLock(dir, lock_name, node, &info, &why)) {
    if (!why.empty()) return Fail(why);
    if (!HasNodeFile(dir)) return Fail(NoVarnDirectory(dir));
    return Fail(name + " is not running in " + dir);
  }
  if (!info.running) return Fail(name + " is not running in " + dir + " (its lock file is left from a run that has gone)");
  if (info.elsewhere)
    return Fail(name + " runs on the machine " + Shown(info.Note("host")) + ": run quorvin --console " +
                std::to_string(node) + " there");
  if (info.Note("line") == "local")
    return Fail(name + " is a local call: its console is the terminal it runs in");
  if (isatty(STDIN_FILENO) == 0 || isatty(STDOUT_FILENO) == 0)
    return Fail("--console needs a terminal on standard input and output");

  // Only the node is trusted: its socket where it says, answered by its
  // process, checked before a byte of the hello goes.
  std::string path;
  const std::string untried = ConsoleSocketToTry(info, &path);
  if (!untried.empty()) return Fail(untried);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Fail(std::string("no socket: ") + std::strerror(errno));
  if (ConnectSocketTo(fd, path) != 0) {
    const int err = errno;
    close(fd);
    if (err == EACCES || err == EPERM)
      return Fail(name + ": " + path + ": " + std::strerror(err) +
                  ": only the user the node runs as and root may attach");
    if (err == ENOENT || err == ECONNREFUSED)
      return Fail(name + " offers no console (" + path + ": " + std::strerror(err) + ")");
    return Fail(name + ": " + path + ": " + std::strerror(err));
  }
  const std::string untrusted = NotTheNode(fd, info, path);
  if (!untrusted.empty()) {
    close(fd);
    return Fail(untrusted);
  }

  InstallEndSignalHandlers();
  ScreenMemory screen;
  ScreenDecoder decoder(screen);
  int code = 1;
  int send_error = 0;
  const ScreenDecoder::Event first = GreetNode(fd, decoder, &send_error);
  if (send_error != 0 && first != ScreenDecoder::Event::kRefused) {
    close(fd);
    return Fail(name + ": " + path + ": " + std::strerror(send_error));
  }
  switch (first) {
    case ScreenDecoder::Event::kDrawn: {
      Attached attached(fd, node, screen, decoder);
      code = attached.Run();
      break;
    }
    case ScreenDecoder::Event::kRefused:
      code = Fail(Shown(decoder.message()));
      break;
    case ScreenDecoder::Event::kEnded:
      code = Fail("the call on " + name + " is over");
      break;
    case ScreenDecoder::Event::kBroken:
      code = Fail(name + " let the console go before it showed its screen");
      break;
    case ScreenDecoder::Event::kNone:
      code = Fail(EndSignalPending() ? std::string("ended by ") + EndSignalName()
                                     : name + " does not answer");
      break;
  }
  close(fd);
  return code;
}

namespace {

// The listing's columns: each text is cut to its column, so that a line
// (and the node's line description under it) fits 80 columns.
constexpr size_t kListingWidths[] = {4, 7, 16, 20, 19, 7};
constexpr size_t kLineIndent = 5;
constexpr size_t kListingColumns = 79;

void AppendRow(const std::vector<std::string>& cells, std::string* out) {
  for (size_t i = 0; i < cells.size(); ++i) {
    const std::string text = VisibleText(cells[i], kListingWidths[i]);
    *out += text;
    if (i + 1 < cells.size()) out->append(kListingWidths[i] - VisibleWidth(text) + 1, ' ');
  }
  *out += '\n';
}

void AppendLine(const std::string& text, std::string* out) {
  out->append(kLineIndent, ' ');
  *out += VisibleText(text, kListingColumns - kLineIndent);
  *out += '\n';
}

}  // namespace

std::string NodeListing(const std::vector<NodeLockInfo>& nodes) {
  std::string out;
  AppendRow({"NODE", "PID", "MACHINE", "PLAYER", "SINCE", "CONSOLE"}, &out);
  AppendLine("LINE", &out);
  auto or_dash = [](const std::string& s) { return s.empty() ? std::string("-") : s; };
  for (const NodeLockInfo& n : nodes) {
    AppendRow({std::to_string(n.node), std::to_string(n.pid), or_dash(n.Note("host")),
               n.Note("player").empty() ? "-" : PlainName(n.Note("player")), or_dash(n.Note("since")),
               or_dash(n.Note("console"))},
              &out);
    AppendLine(or_dash(n.Note("line")), &out);
  }
  return out;
}

int ListNodes(const std::string& host_dir) {
  const std::string dir = AbsoluteDirectory(DirName(host_dir));
  std::string why;
  const std::vector<NodeLockInfo> nodes = RunningNodes(dir, &why);
  if (!why.empty()) return Fail(why);
  if (nodes.empty()) {
    if (!HasNodeFile(dir)) return Fail(NoVarnDirectory(dir));
    std::printf("No node is running in %s.\n", VisibleText(dir, kMessageChars).c_str());
    return 0;
  }
  std::fputs(NodeListing(nodes).c_str(), stdout);
  return 0;
}
