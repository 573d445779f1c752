// A node's local screen and keyboard offered to one sysop's console at a
// time on a Unix-domain socket of its own (`quorvin --console`). The screen
// memory is drawn to the attached console as the terminal drawing draws it
// to a terminal: only before a wait, only what changed. The console's keys
// are PC key codes, read like the local keyboard's.
//
// Nothing here may hold the node up: every descriptor is non-blocking, at
// most one frame waits for a console that reads slowly (the next one
// carries everything that changed meanwhile), keys beyond a short queue or
// faster than a person types (KeyRate) are dropped, and a console that goes, by Ctrl-] or by being killed, is simply
// let go. Only this process's user and root may attach; anyone else is
// refused, and so is a second console while one is attached. Refusals are
// logged a few a minute at most, the rest as a count, so a crowd of
// connections cannot fill the log.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "console/console_protocol.h"
#include "console/key_rate.h"
#include "platform/byte_queue.h"
#include "platform/clock_posix.h"
#include "platform/screen.h"

class ConsoleServer {
 public:
  ConsoleServer(const ScreenMemory& screen, SystemClock* clock) : screen_(screen), clock_(clock) {}
  ~ConsoleServer() { Close(); }
  ConsoleServer(const ConsoleServer&) = delete;
  ConsoleServer& operator=(const ConsoleServer&) = delete;

  // Offers the console of `node` on a socket at `path`. A socket already
  // there is replaced only when it is this user's and nobody answers on it
  // (a dead run's: the caller holds the node's lock); a live one is left
  // alone. Where the directory cannot hold the socket, it goes to the
  // runtime directory (RuntimeSocketPath). kNoSocket, with *why giving both
  // places and each one's reason, when neither works; kUnsafe, with *why
  // naming the entry, its owner and the reason, when what stands at a
  // socket's name is no socket of this user's (a link, a FIFO, another
  // user's file): nothing is written then, and the node does not start.
  enum class Offer { kOffered, kNoSocket, kUnsafe };
  Offer Open(const std::string& path, int node, std::string* why);
  // Tells an attached console that the call is over, lets it go, and
  // removes the socket (only while it is still this run's).
  void Close();
  bool open() const { return listen_fd_ >= 0; }
  // Where the socket is.
  const std::string& path() const { return path_; }

  // Takes a waiting connection and the console's keys (before every wait;
  // a look for a key reads the attached console's keys only).
  void Service();
  // Service, then sends the console what changed on the screen.
  void Flush();

  // A console is attached once it has said it is one.
  bool attached() const { return client_fd_ >= 0 && greeted_; }
  long console_pid() const { return client_pid_; }
  bool KeyWaiting();
  uint8_t ReadKey();
  // Milliseconds until the keys of a console sending too fast are read
  // again (the waits must end then); -1 when nothing is due.
  int MsUntilDue() const;

  // Lines for the node log (attach, detach, refusal).
  std::function<void(const std::string&)> on_event;
  // Called after a console attached or went.
  std::function<void()> on_attach_change;

  // The longest key queue; more keys are dropped.
  static constexpr size_t kMaxKeys = 64;
  // A console whose keys come faster than KeyRate lets through is not read
  // for this long after each look, so its flood wakes the node a few times
  // a second at most; each look reads all that came and drops the excess.
  static constexpr int kFloodPauseMs = 100;
  // Refusals logged one by one in a window; the rest are counted, and the
  // count is logged once the window is over.
  static constexpr int kRefusalLines = 3;
  int64_t refusal_window_ms = 60000;

 private:
  void Accept();
  void Refuse(int fd, const std::string& text);
  void ReadInput();
  // Takes the connection's first bytes; false when they are no console's.
  bool Greet(const uint8_t* bytes, size_t n, size_t* used);
  void Send();
  // Closes the console's connection; `note` follows the log line.
  void LetGo(const std::string& note);
  void Event(const std::string& line) {
    if (on_event) on_event(line);
  }
  // A refusal's line, as many as the window lets through.
  void Refused(const std::string& line);
  // Logs the refusals counted in a window that is over.
  void TellRefusalCount(bool now);

  const ScreenMemory& screen_;
  SystemClock* clock_;
  int node_ = 0;
  int listen_fd_ = -1;
  std::string path_;
  dev_t dev_ = 0;
  ino_t ino_ = 0;

  int64_t refusal_window_start_ = 0;
  int refusals_logged_ = 0;
  long refusals_counted_ = 0;

  int client_fd_ = -1;
  long client_pid_ = 0;
  std::string client_who_;  // "process N (user U)"
  bool greeted_ = false;    // it has sent kConsoleHello whole
  size_t hello_seen_ = 0;
  ScreenEncoder encoder_;
  bool whole_ = false;  // the next frame is the whole screen
  std::string out_;     // bytes of the frame not yet taken by the console
  bool watching_output_ = false;
  ByteQueue keys_;
  bool scan_next_ = false;  // the last code read was a 0: its scan code comes
  bool zero_kept_ = false;  // that 0 is in the queue
  KeyRate key_rate_;
  bool input_paused_ = false;  // a flood: not read until resume_ms_
  int64_t resume_ms_ = 0;
};
