/*
 * Attaches a terminal to a running node over a Unix socket, and prints the table of running nodes.
 * RunConsole goes from the node's lock file to a connected socket, has GreetNode say hello and
 * read the first answer, and starts Attached only when that answer is a drawn screen.
 * Attached::Run then loops: socket bytes go through the ScreenDecoder into the screen memory the
 * display draws, and typed bytes go through the KeyDecoder to the node. One decoder serves both
 * stages, so a frame half read during the greeting is finished in the loop.
 */
#include "platform/console_client_posix.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/clock_posix.h"
#include "platform/console_protocol.h"
#include "platform/console_socket_posix.h"
#include "platform/cp437.h"
#include "platform/keyboard_decoder.h"
#include "platform/node_list_posix.h"
#include "platform/screen.h"
#include "platform/signals.h"
#include "platform/terminal_posix.h"

namespace {

// Ctrl-]: the byte that detaches, never sent to the node.
constexpr uint8_t kDetachByte = 0x1D;
// How long a node may take to answer an attach (it answers at its next
// wait, which comes at once).
constexpr int kAnswerMs = 10000;

int Fail(const std::string& text) {
  std::fprintf(stderr, "quorvin: %s\n", text.c_str());
  return 1;
}

std::string DirName(const std::string& dir) { return dir.empty() ? "." : dir; }

// A name from the lock file as the sysop's terminal shows it: colour codes
// left out, code page 437 glyphs in UTF-8.
std::string PlainName(const std::string& text) {
  std::string plain;
  for (size_t i = 0; i < text.size(); ++i) {
    // A backtick takes the byte after it along, so "`2Br" becomes "Br"; one at the very end has no
    // code to drop and is kept.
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
  // The deadline is fixed once, so signals and partial frames do not stretch the ten seconds.
  const int64_t due = MonotonicMs() + kAnswerMs;
  for (;;) {
    const int64_t left = due - MonotonicMs();
    if (left <= 0) return ScreenDecoder::Event::kNone;
    struct pollfd p {
      fd, POLLIN, 0
    };
    const int n = poll(&p, 1, static_cast<int>(left));
    if (n < 0 && errno == EINTR) {
      // Other signals only restart the wait, with the time left worked out anew.
      if (EndSignalPending()) return ScreenDecoder::Event::kNone;
      continue;
    }
    // A poll that timed out goes round again, where the check of the time left returns kNone.
    if (n <= 0) continue;
    char buf[8192];
    const ssize_t got = recv(fd, buf, sizeof buf, 0);
    if (got < 0 && errno == EINTR) continue;
    // A closed or failed socket is kBroken, so that RunConsole can tell it from a node that stays
    // silent.
    if (got <= 0) return ScreenDecoder::Event::kBroken;
    const ScreenDecoder::Event e = decoder.Feed(std::string_view(buf, static_cast<size_t>(got)));
    // kNone here means the frame is still incomplete: a whole screen may come in several pieces.
    if (e != ScreenDecoder::Event::kNone) return e;
  }
}

// The session from the first drawn screen to its end. It borrows the socket and the decoder:
// RunConsole closes the one and must keep the other alive while Run works.
class Attached {
 public:
  Attached(int fd, int node, ScreenMemory& screen, ScreenDecoder& decoder)
      : fd_(fd), node_(node), decoder_(decoder), display_(screen) {}

  int Run();

 private:
  // Gives the terminal back and says why the console ends.
  int Leave(int code, const std::string& text) {
    // Restoring comes first, or the message would be written onto the drawn screen.
    display_.Restore();
    std::fprintf(stderr, "quorvin: %s\n", text.c_str());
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
  // The result can be dropped because a node that has gone shows in Run, as the end of the
  // socket's input; MSG_NOSIGNAL keeps such a send from raising SIGPIPE.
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
  // The old mask may itself have SIGWINCH blocked, so it is taken out here; ppoll puts this mask
  // in place for the length of the wait only.
  sigdelset(&during_wait, SIGWINCH);

  // This first draw is a trial: active() tells afterwards whether the display has the terminal. If
  // not, there is nothing to restore, hence Fail and not Leave.
  display_.Draw();
  if (!display_.active()) return Fail("this terminal cannot be taken over (is TERM right?)");
  for (;;) {
    display_.Draw();
    struct pollfd p[3];
    nfds_t n = 0;
    p[n++] = pollfd{fd_, POLLIN, 0};
    p[n++] = pollfd{STDIN_FILENO, POLLIN, 0};
    const int signal_fd = EndSignalFd();
    // The signal descriptor is optional and so goes last: the code below finds the socket at p[0]
    // and the keyboard at p[1].
    if (signal_fd >= 0) p[n++] = pollfd{signal_fd, POLLIN, 0};
    struct timespec limit {};
    struct timespec* timeout = nullptr;
    const int64_t due = keys_.DueMs();
    // A negative due time leaves the timeout null, a wait without limit. A time already past gives
    // 0, so ppoll returns at once and Tick below gets its turn.
    if (due >= 0) {
      const int64_t left = std::max<int64_t>(0, due - MonotonicMs());
      limit.tv_sec = left / 1000;
      // With 1250 ms left, tv_sec is 1 and tv_nsec 250000000.
      limit.tv_nsec = (left % 1000) * 1000000L;
      timeout = &limit;
    }
    const int ready = ppoll(p, n, timeout, &during_wait);
    // Looked at before the result of ppoll, since an end signal can also show as EINTR and the
    // next line would then just wait again.
    if (EndSignalPending()) return Leave(1, "the console of " + node + " ended by " + EndSignalName());
    if (ready < 0 && errno == EINTR) continue;  // a window change: drawn whole at the top
    if (ready < 0) return Leave(1, std::string("the console's wait failed: ") + std::strerror(errno));
    // Tests for any event, not just input: a hang-up has to reach recv too, which gives what is
    // still buffered before it reports the end.
    if (p[0].revents != 0) {
      char buf[16384];
      const ssize_t got = recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
      if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN))
        return Leave(1, node + " has gone; the console is let go");
      if (got > 0) {
        // A drawn frame needs no action here, because the top of the loop draws the screen memory.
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
          // Keys typed ahead of the detach byte in the same read still go to the node; the bytes
          // after it are dropped.
          SendKeys();
          return Leave(0, "detached from " + node + "; it goes on");
        }
        keys_.Feed(buf[i], now);
      }
    }
    // Runs on every pass, also when nothing was typed, so that a key sequence whose time ran out
    // is settled and sent.
    keys_.Tick(MonotonicMs());
    SendKeys();
  }
}

}  // namespace

ScreenDecoder::Event GreetNode(int fd, ScreenDecoder& decoder, int* send_error) {
  *send_error = 0;
  // MSG_NOSIGNAL makes a closed socket show as EPIPE instead of ending the program by SIGPIPE. A
  // hello sent only in part counts as failed too.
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
    // The last letter sets the case: "quorvin1.lck" gives "quorvin1.sck". Only the last four
    // characters are replaced, and a shorter path comes back unchanged.
    const bool lower = path.back() == 'k';
    path.replace(path.size() - 4, 4, lower ? ".sck" : ".SCK");
  }
  return path;
}

int RunConsole(int node, const std::string& host_dir, const std::string& lock_name) {
  const std::string dir = DirName(host_dir);
  const std::string name = "node " + std::to_string(node);
  NodeLockInfo info;
  std::string why;
  if (!ReadNodeLock(dir, lock_name, node, &info, &why)) {
    // A failure without a reason is told as a node that is not running.
    if (!why.empty()) return Fail(why);
    return Fail(name + " is not running in " + dir);
  }
  if (!info.running) return Fail(name + " is not running in " + dir + " (its lock file is left from a run that has gone)");
  if (info.elsewhere)
    return Fail(name + " runs on the machine " + info.Note("host") + ": run quorvin --console " +
                std::to_string(node) + " there");
  if (info.Note("line") == "local")
    return Fail(name + " is a local call: its console is the terminal it runs in");
  if (isatty(STDIN_FILENO) == 0 || isatty(STDOUT_FILENO) == 0)
    return Fail("--console needs a terminal on standard input and output");

  // The socket path the node noted itself goes first; the one derived from the lock file's name is
  // the fallback.
  std::string path = info.Note("socket");
  if (path.empty()) path = ConsoleSocketPathFor(info.path);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Fail(std::string("no socket: ") + std::strerror(errno));
  if (ConnectSocketTo(fd, path) != 0) {
    // Saved before close, which may overwrite errno.
    const int err = errno;
    close(fd);
    if (err == EACCES || err == EPERM)
      return Fail(name + ": " + path + ": " + std::strerror(err) +
                  ": only the user the node runs as and root may attach");
    // Either no socket file is there, or nothing listens on it any more.
    if (err == ENOENT || err == ECONNREFUSED)
      return Fail(name + " offers no console (" + path + ": " + std::strerror(err) + ")");
    return Fail(name + ": " + path + ": " + std::strerror(err));
  }

  // Must come before the greeting, so that an end signal during that wait ends it and the socket
  // is closed below.
  InstallEndSignalHandlers();
  ScreenMemory screen;
  ScreenDecoder decoder(screen);
  int code = 1;
  int send_error = 0;
  const ScreenDecoder::Event first = GreetNode(fd, decoder, &send_error);
  // A refusal outranks the failed send because it tells the sysop the reason; with any other
  // answer the send's error is reported.
  if (send_error != 0 && first != ScreenDecoder::Event::kRefused) {
    close(fd);
    return Fail(name + ": " + path + ": " + std::strerror(send_error));
  }
  switch (first) {
    // The braces end the session's life before the socket is closed below.
    case ScreenDecoder::Event::kDrawn: {
      Attached attached(fd, node, screen, decoder);
      code = attached.Run();
      break;
    }
    case ScreenDecoder::Event::kRefused:
      code = Fail(decoder.message());
      break;
    case ScreenDecoder::Event::kEnded:
      code = Fail("the call on " + name + " is over");
      break;
    case ScreenDecoder::Event::kBroken:
      code = Fail(name + " let the console go before it showed its screen");
      break;
    case ScreenDecoder::Event::kNone:
      // kNone stands for two cases, an end signal and the deadline, so the signal is asked for
      // again here.
      code = Fail(EndSignalPending() ? std::string("ended by ") + EndSignalName()
                                     : name + " does not answer");
      break;
  }
  close(fd);
  return code;
}

namespace {

// Characters in a UTF-8 text (its continuation bytes not counted).
size_t Width(const std::string& text) {
  size_t n = 0;
  // Continuation bytes have the top bits 10, so C3 A4 adds one, for C3 alone.
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

}  // namespace

std::string NodeListing(const std::vector<NodeLockInfo>& nodes) {
  std::vector<std::vector<std::string>> rows;
  rows.push_back({"NODE", "PID", "MACHINE", "PLAYER", "LINE", "SINCE", "CONSOLE"});
  auto or_dash = [](const std::string& s) { return s.empty() ? std::string("-") : s; };
  for (const NodeLockInfo& n : nodes) {
    const std::string console = n.Note("console").empty() ? "-" : "attached (process " + n.Note("console") + ")";
    rows.push_back({std::to_string(n.node), std::to_string(n.pid), or_dash(n.Note("host")),
                    n.Note("player").empty() ? "-" : PlainName(n.Note("player")), or_dash(n.Note("line")),
                    or_dash(n.Note("since")), console});
  }
  // The narrowest each column is, as the listing always had them.
  std::vector<size_t> widths = {5, 8, 16, 24, 28, 19, 0};
  // Every row must have no more cells than widths has entries: a new column needs a heading, a
  // cell and a width.
  for (const auto& row : rows)
    for (size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], Width(row[i]));
  std::string out;
  for (const auto& row : rows) {
    for (size_t i = 0; i < row.size(); ++i) {
      out += row[i];
      // The extra space keeps even the widest text apart from the next column: "1" in a column of
      // 5 gets 5 spaces. The last column gets none.
      if (i + 1 < row.size()) out.append(widths[i] - Width(row[i]) + 1, ' ');
    }
    out += '\n';
  }
  return out;
}

int ListNodes(const std::string& host_dir) {
  const std::string dir = DirName(host_dir);
  std::string why;
  const std::vector<NodeLockInfo> nodes = RunningNodes(dir, &why);
  if (!why.empty()) return Fail(why);
  // An empty directory listing is a valid answer, so it exits with 0.
  if (nodes.empty()) {
    std::printf("No node is running in %s.\n", dir.c_str());
    return 0;
  }
  std::fputs(NodeListing(nodes).c_str(), stdout);
  return 0;
}
