#include "platform/local_console_posix.h"

#include <unistd.h>

#include "platform/signals.h"

LocalConsole::LocalConsole() {
  // Our end-signal handlers go in before the terminal is taken over, so the
  // curses library leaves SIGINT and SIGTERM to us: they end the call the
  // normal way, and the terminal is given back on the way out.
  InstallEndSignalHandlers();
  clock.set_before_wait([this] { Flush(); });
}

LocalConsole::~LocalConsole() {
  clock.set_before_wait(nullptr);
  Restore();
}

void LocalConsole::DisableTerminal() {
  display.Disable();
  keyboard.Detach();
}

void LocalConsole::Flush() {
  display.Draw();
  // The keyboard is the terminal's input: read it only while we hold the
  // terminal (in raw mode), and attach it once; a hang-up detaches it.
  if (display.active() && !keyboard_attached_once_) {
    keyboard_attached_once_ = true;
    keyboard.Attach(STDIN_FILENO);
  }
}

void LocalConsole::Restore() {
  keyboard.Detach();
  display.Restore();
}
