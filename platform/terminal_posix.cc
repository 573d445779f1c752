#include "platform/terminal_posix.h"

#include <curses.h>
#include <langinfo.h>
#include <locale.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#include <wchar.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <exception>

#include "platform/cp437.h"

namespace {

// PC colour number (0-7) to the curses colour of the same hue.
constexpr short kCursesHue[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                 COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

TerminalDisplay* g_active = nullptr;
std::terminate_handler g_previous_terminate = nullptr;
std::atomic<bool> g_resized{false};

extern "C" void OnWindowChange(int) { g_resized.store(true); }

void RestoreActive() {
  if (g_active != nullptr) g_active->Restore();
}

[[noreturn]] void RestoreThenTerminate() {
  RestoreActive();
  if (g_previous_terminate != nullptr) g_previous_terminate();
  abort();
}

void InstallHooksOnce() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  atexit(RestoreActive);
  g_previous_terminate = std::set_terminate(RestoreThenTerminate);
  struct sigaction sa {};
  sa.sa_handler = OnWindowChange;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGWINCH, &sa, nullptr);
}

// Glyphs as wide characters; a glyph the locale cannot show in one column
// becomes '?', so the rows never shift.
wchar_t Glyph(uint8_t byte) {
  static wchar_t table[256];
  static bool made = false;
  if (!made) {
    for (int b = 0; b < 256; ++b) {
      wchar_t w = static_cast<wchar_t>(Cp437ToUnicode(static_cast<uint8_t>(b)));
      table[b] = wcwidth(w) == 1 ? w : L'?';
    }
    made = true;
  }
  return table[byte];
}

// True when the terminal's description has the string capability, not
// empty.
bool HasCapability(const char* name) {
  const char* value = tigetstr(name);
  return value != nullptr && value != reinterpret_cast<const char*>(-1) && value[0] != '\0';
}

}  // namespace

TerminalDisplay::TerminalDisplay(const ScreenMemory& screen) : screen_(screen) {}

TerminalDisplay::~TerminalDisplay() { Restore(); }

void TerminalDisplay::Disable() {
  Restore();
  disabled_ = true;
}

bool TerminalDisplay::Start() {
  tried_ = true;
  if (disabled_ || g_active != nullptr) return false;
  if (isatty(STDIN_FILENO) == 0 || isatty(STDOUT_FILENO) == 0) return false;

  // The glyphs go out as UTF-8: take the user's locale, and a UTF-8 one
  // when theirs has another character set.
  setlocale(LC_ALL, "");
  if (strcmp(nl_langinfo(CODESET), "UTF-8") != 0) setlocale(LC_CTYPE, "C.UTF-8");

  InstallHooksOnce();
  // newterm (unlike initscr) reports an unknown terminal type instead of
  // ending the program; then the run goes on headless.
  SCREEN* s = newterm(nullptr, stdout, stdin);
  if (s == nullptr) return false;
  // A terminal that cannot move its cursor (TERM=dumb and the like) could
  // only show a frozen line: it is refused as an unknown one is.
  if (!HasCapability("cup")) {
    endwin();
    delscreen(s);
    return false;
  }
  term_ = s;
  g_active = this;
  active_ = true;

  cbreak();
  noecho();
  nonl();
  intrflush(stdscr, FALSE);
  keypad(stdscr, FALSE);
  meta(stdscr, TRUE);
  scrollok(stdscr, FALSE);
  leaveok(stdscr, FALSE);
  typeahead(-1);  // never cut a drawing short because a key is waiting

  // Every key reaches the program: no flow control (Ctrl-S, Ctrl-Q), no
  // suspend or quit characters. Ctrl-C still interrupts, which ends the call
  // like a lost carrier.
  struct termios t {};
  if (tcgetattr(STDIN_FILENO, &t) == 0) {
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | ICRNL | INLCR | IGNCR);
    t.c_lflag &= ~static_cast<tcflag_t>(IEXTEN);
    t.c_cc[VQUIT] = _POSIX_VDISABLE;
    t.c_cc[VSUSP] = _POSIX_VDISABLE;
    tcsetattr(STDIN_FILENO, TCSANOW, &t);
    def_prog_mode();
  }

  colours_ = Colours::kNone;
  if (has_colors() && start_color() == OK) {
    if (COLORS >= 16 && COLOR_PAIRS >= 129) {
      colours_ = Colours::kSixteen;
      for (int fg = 0; fg < 16; ++fg)
        for (int bg = 0; bg < 8; ++bg)
          init_pair(static_cast<short>(1 + fg * 8 + bg),
                    static_cast<short>(kCursesHue[fg & 7] + (fg >= 8 ? 8 : 0)), kCursesHue[bg]);
    } else if (COLOR_PAIRS >= 64) {
      // Pair 0 cannot be set on every terminal: it is made light grey on
      // black, and the numbering puts that colour at 0.
      colours_ = Colours::kEight;
      assume_default_colors(COLOR_WHITE, COLOR_BLACK);
      for (int fg = 0; fg < 8; ++fg)
        for (int bg = 0; bg < 8; ++bg) {
          int pair = (fg ^ 7) * 8 + bg;
          if (pair != 0) init_pair(static_cast<short>(pair), kCursesHue[fg], kCursesHue[bg]);
        }
    }
  }
  getmaxyx(stdscr, rows_, cols_);
  // The window change signal goes only to the terminal's foreground
  // process group: a program the terminal is not the controlling terminal
  // of (started through `su USER -c`, which gives the command a session of
  // its own) never gets it, and reads the size again at each drawing.
  size_unsignalled_ = tcgetpgrp(STDOUT_FILENO) != getpgrp();
  shown_valid_ = false;
  return true;
}

bool TerminalDisplay::SizeChanged() {
  struct winsize ws {};
  return ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0 &&
         (ws.ws_row != rows_ || ws.ws_col != cols_);
}

void TerminalDisplay::Draw() {
  if (!active_) {
    if (tried_ || disabled_) return;
    if (!Start()) return;
  }
  bool all = !shown_valid_;
  if (g_resized.exchange(false) || (size_unsignalled_ && SizeChanged())) {
    struct winsize ws {};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0)
      resize_term(ws.ws_row, ws.ws_col);
    getmaxyx(stdscr, rows_, cols_);
    clearok(curscr, TRUE);
    all = true;
  }
  bool cells = all || screen_.generation() != shown_generation_;
  bool cursor = screen_.WhereX() != shown_col_ || screen_.cursor_row() != shown_row_ ||
                static_cast<int>(screen_.cursor_visible()) != shown_visible_;
  bool bell = screen_.bells() != shown_bells_;
  if (!cells && !cursor && !bell) return;

  if (cells) DrawCells(all);
  DrawCursor();
  wnoutrefresh(stdscr);
  if (bell) {
    shown_bells_ = screen_.bells();
    beep();
  }
  doupdate();
}

void TerminalDisplay::DrawCells(bool all) {
  shown_generation_ = screen_.generation();
  if (shown_.empty()) shown_.resize(kScreenCols * kScreenRows);
  int rows = std::min(rows_, kScreenRows);
  int cols = std::min(cols_, kScreenCols);
  cchar_t line[kScreenCols];
  for (int r = 1; r <= rows; ++r) {
    Cell* shown = &shown_[(r - 1) * kScreenCols];
    int first = 0, last = -1;
    for (int c = 0; c < cols; ++c) {
      if (all || !(shown[c] == screen_.At(c + 1, r))) {
        if (last < first) first = c;
        last = c;
      }
    }
    if (last < first) continue;
    for (int c = first; c <= last; ++c) {
      const Cell& cell = screen_.At(c + 1, r);
      shown[c] = cell;
      int fg = cell.attr & 0x0F;
      int bg = (cell.attr >> 4) & 0x07;
      attr_t a = (cell.attr & 0x80) ? A_BLINK : A_NORMAL;
      short pair = 0;
      switch (colours_) {
        case Colours::kSixteen:
          pair = static_cast<short>(1 + fg * 8 + bg);
          break;
        case Colours::kEight:
          pair = static_cast<short>(((fg & 7) ^ 7) * 8 + bg);
          if (fg >= 8) a |= A_BOLD;
          break;
        case Colours::kNone:
          if (fg >= 8) a |= A_BOLD;
          if (bg != 0) a |= A_REVERSE;
          break;
      }
      wchar_t text[2] = {Glyph(cell.ch), L'\0'};
      setcchar(&line[c - first], text, a, pair, nullptr);
    }
    // Copies the cells without moving the cursor: the last cell of the last
    // row never scrolls the terminal.
    mvwadd_wchnstr(stdscr, r - 1, first, line, last - first + 1);
  }
  shown_valid_ = true;
}

void TerminalDisplay::DrawCursor() {
  shown_col_ = screen_.WhereX();
  shown_row_ = screen_.cursor_row();
  shown_visible_ = screen_.cursor_visible() ? 1 : 0;
  int y = shown_row_ - 1, x = std::min(shown_col_, kScreenCols) - 1;
  bool inside = y >= 0 && y < rows_ && x >= 0 && x < cols_;
  if (shown_visible_ == 1 && inside) {
    wmove(stdscr, y, x);
    curs_set(1);
  } else {
    curs_set(0);
  }
}

void TerminalDisplay::Restore() {
  disabled_ = true;
  if (!active_) return;
  active_ = false;
  if (g_active == this) g_active = nullptr;
  // Left clean: a terminal without an alternate screen (or one that
  // ignores it, as screen may) would keep the last frame, and the next
  // words would be written over it. On the alternate screen the clearing is
  // never seen.
  wattrset(stdscr, A_NORMAL);
  clear();
  wrefresh(stdscr);
  curs_set(1);
  endwin();
  // Without an alternate screen the cursor now stands on the last row:
  // the words that follow begin at the top of the cleared screen.
  if (!HasCapability("rmcup") && HasCapability("clear")) {
    putp(tigetstr("clear"));
    std::fflush(stdout);
  }
  delscreen(static_cast<SCREEN*>(term_));
  term_ = nullptr;
}
