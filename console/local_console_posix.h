// The sysop's console as main wires it: the screen memory, the real clock,
// the terminal keyboard and the terminal drawing, and the node's console
// socket, where a sysop's `quorvin --console` is one more drawer of the
// screen memory and one more source of local keys. The clock draws the
// screen memory before every sleep and wait; the keyboard reads the terminal
// once the drawing has taken it over. Making one installs the end-signal
// handlers.
#pragma once

#include <string>

#include "console/console_server_posix.h"
#include "platform/clock_posix.h"
#include "platform/keyboard_posix.h"
#include "platform/screen.h"
#include "platform/terminal_posix.h"

// The terminal's keys and the attached console's as one local keyboard.
class LocalKeys : public LocalKeyboard {
 public:
  LocalKeys(TerminalKeyboard& terminal, ConsoleServer& console) : terminal_(terminal), console_(console) {}
  bool KeyWaiting() override;
  uint8_t ReadKey() override;
  bool HungUp() override { return terminal_.HungUp(); }
  int MsUntilDue() override;
  bool SysopPresent() override { return terminal_.attached() || console_.attached(); }

 private:
  TerminalKeyboard& terminal_;
  ConsoleServer& console_;
  // An extended key's scan code comes from where its 0 came from.
  enum class From { kAny, kTerminal, kConsole } scan_from_ = From::kAny;
};

struct LocalConsole {
  LocalConsole();
  ~LocalConsole();
  LocalConsole(const LocalConsole&) = delete;
  LocalConsole& operator=(const LocalConsole&) = delete;

  // Standard input and output carry the caller: never draw, no local keys.
  // Call before the first sleep or wait.
  void DisableTerminal();
  // Draws what is not shown yet (the clock does this before every wait).
  void Flush();
  // Gives the terminal back as it was and closes the console socket; the
  // destructor does it too.
  void Restore();
  // Offers the screen and keyboard on the node's console socket at `path`
  // (or in the runtime directory): ConsoleServer::Open.
  ConsoleServer::Offer OfferConsole(const std::string& path, int node, std::string* why);

  ScreenMemory screen;
  SystemClock clock;
  TerminalKeyboard keyboard{&clock};
  TerminalDisplay display{screen};
  ConsoleServer remote{screen, &clock};
  // What the door reads: the terminal's keys and the console's.
  LocalKeys keys{keyboard, remote};

 private:
  bool keyboard_attached_once_ = false;
};
