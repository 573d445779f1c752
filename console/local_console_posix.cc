#include "console/local_console_posix.h"

#include <unistd.h>

#include <algorithm>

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
  remote.Flush();
  // The keyboard is the terminal's input: read it only while we hold the
  // terminal (in raw mode), and attach it once; a hang-up detaches it.
  if (display.active() && !keyboard_attached_once_) {
    keyboard_attached_once_ = true;
    keyboard.Attach(STDIN_FILENO);
  }
}

void LocalConsole::Restore() {
  remote.Close();
  keyboard.Detach();
  display.Restore();
}

ConsoleServer::Offer LocalConsole::OfferConsole(const std::string& path, int node, std::string* why) {
  return remote.Open(path, node, why);
}

bool LocalKeys::KeyWaiting() {
  switch (scan_from_) {
    case From::kTerminal:
      return terminal_.KeyWaiting();
    case From::kConsole:
      return console_.KeyWaiting();
    case From::kAny:
      break;
  }
  return terminal_.KeyWaiting() || console_.KeyWaiting();
}

int LocalKeys::MsUntilDue() {
  const int terminal = terminal_.MsUntilDue();
  const int console = console_.MsUntilDue();
  if (terminal < 0) return console;
  if (console < 0) return terminal;
  return std::min(terminal, console);
}

uint8_t LocalKeys::ReadKey() {
  const From from = scan_from_;
  scan_from_ = From::kAny;
  uint8_t key = 0;
  if (from == From::kTerminal || (from == From::kAny && terminal_.KeyWaiting())) {
    key = terminal_.ReadKey();
    if (from == From::kAny && key == 0) scan_from_ = From::kTerminal;
  } else if (from == From::kConsole || console_.KeyWaiting()) {
    key = console_.ReadKey();
    if (from == From::kAny && key == 0) scan_from_ = From::kConsole;
  }
  return key;
}
