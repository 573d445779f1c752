// The sysop's terminal on standard input and output: raw keys, ANSI output.
// While it lives the terminal is in raw mode on its own screen; the
// destructor gives it back as it was. SIGINT, SIGTERM and SIGHUP end the
// program at the next key wait (ReadByte throws SetupEnd), so a file being
// written is finished first.
#pragma once

#include <signal.h>
#include <termios.h>

#include "setup/terminal.h"

class PosixTerminal : public Terminal {
 public:
  PosixTerminal(int in_fd, int out_fd);
  ~PosixTerminal() override;
  PosixTerminal(const PosixTerminal&) = delete;
  PosixTerminal& operator=(const PosixTerminal&) = delete;

  void Send(std::string_view bytes) override;
  int ReadByte(int timeout_ms) override;

 private:
  void Restore();

  int in_fd_;
  int out_fd_;
  bool raw_ = false;
  bool screen_ = false;
  termios saved_{};
  struct sigaction old_int_{}, old_term_{}, old_hup_{}, old_pipe_{};
};
