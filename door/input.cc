#include "door/input.h"

#include <algorithm>
#include <string>
#include <utility>

#include "comm/port_ops.h"
#include "config/handoff.h"
#include "door/door.h"
#include "door/local_screen.h"
#include "door/node_log.h"
#include "door/output.h"
#include "door/status.h"
#include "platform/program_end.h"
#include "platform/signals.h"

namespace {

// Scan codes of the local extended keys the key wait translates.
constexpr uint8_t kScanUp = 72;
constexpr uint8_t kScanDown = 80;
constexpr uint8_t kScanRight = 77;
constexpr uint8_t kScanLeft = 75;
constexpr uint8_t kScanInsert = 82;

constexpr uint8_t kKeyUp = 5;
constexpr uint8_t kKeyDown = 24;
constexpr uint8_t kKeyRight = 4;
constexpr uint8_t kKeyLeft = 19;
constexpr uint8_t kKeyInsert = 20;
constexpr uint8_t kEscape = 27;
constexpr uint8_t kBackspace = 8;
constexpr uint8_t kEnter = 13;
constexpr uint8_t kDelete = 127;

// The Backspace key of most terminals sends DEL: it erases wherever Ctrl-H
// does (line inputs, the chat), so the key wait gives it as Ctrl-H.
uint8_t DeleteAsBackspace(uint8_t key) { return key == kDelete ? kBackspace : key; }

// The letter whose key has this scan code (PC keyboard rows), or 0.
char LetterOfScanCode(uint8_t scan) {
  static constexpr char kTopRow[] = "QWERTYUIOP";  // 16..25
  static constexpr char kHomeRow[] = "ASDFGHJKL";  // 30..38
  static constexpr char kLowRow[] = "ZXCVBNM";     // 44..50
  if (scan >= 16 && scan <= 25) return kTopRow[scan - 16];
  if (scan >= 30 && scan <= 38) return kHomeRow[scan - 30];
  if (scan >= 44 && scan <= 50) return kLowRow[scan - 44];
  return 0;
}

uint8_t TranslateArrow(uint8_t scan) {
  switch (scan) {
    case kScanUp:
      return kKeyUp;
    case kScanDown:
      return kKeyDown;
    case kScanRight:
      return kKeyRight;
    case kScanLeft:
      return kKeyLeft;
    default:
      return scan;
  }
}

void Twit(Door&) { EndProgram(EndKind::kSysop); }

// Sends the caller again the line the cursor stood on when the screen was
// saved into `slot` (the prompt the caller was answering), in the colours the
// local screen showed it in, and leaves the caller's cursor where it stood.
// A cell's escape byte goes as a blank: no sequence is started again. The
// local screen is left as it is (it is restored next).
void ResendCursorLine(Door& d, SaveSlotId slot) {
  if (d.call.LocalMode || !d.slots[slot]) return;
  const SaveSlot& s = *d.slots[slot];
  const int row = d.screen.window_top() + s.row - 1;
  if (row < 1 || row > kScreenRows) return;
  auto cell = [&](int col) {
    const size_t at = static_cast<size_t>(((row - 1) * kScreenCols + col - 1) * 2);
    return Cell{s.bytes[at], s.bytes[at + 1]};
  };
  int end = std::clamp(s.column - 1, 0, kScreenCols);
  for (int col = kScreenCols; col > end; --col) {
    if (cell(col).ch != ' ' && cell(col).ch != 0) {
      end = col;
      break;
    }
  }
  std::string run;
  for (int col = 1; col <= end; ++col) {
    const Cell c = cell(col);
    if (d.call.LocalColour) {
      // The attribute of the cell is what the door last set: foreground,
      // blink and background.
      const auto colour = static_cast<uint8_t>((c.attr & 0x0F) + ((c.attr & 0x80) != 0 ? 16 : 0));
      const auto background = static_cast<uint8_t>((c.attr >> 4) & 0x07);
      if (colour != d.out.CurrentColour || background != d.out.CurrentBackground) {
        SendToCaller(d, run);
        run.clear();
        SetBackground(d, background);
        SetColour(d, colour);
      }
    }
    run.push_back(c.ch == 0 || c.ch == kEscape ? ' ' : static_cast<char>(c.ch));
  }
  // Back to the cursor's column over what stood right of it.
  if (end >= s.column) run.append(static_cast<size_t>(end - s.column + 1), '\b');
  SendToCaller(d, run);
}

// How long the rest of a cursor sequence may take after its escape.
constexpr int kSequenceMs = 20;

// Waits until a key waits on either side (true) or the monotonic moment
// `due` has passed (false), whichever comes first, watching the carrier and
// the end signals meanwhile.
bool KeyComesBy(Door& d, int64_t due) {
  for (;;) {
    if (KeyWaiting(d)) return true;
    const int64_t left = due - d.clock.MonotonicMs();
    if (left <= 0) return false;
    CheckCarrier(d);
    GiveTimeSlice(d, static_cast<int>(left));
  }
}

}  // namespace

std::optional<uint8_t> ReadCallerByte(Door& d) {
  if (ComCharReady(d.comm)) return ComReceive(d.comm);
  return std::nullopt;
}

bool KeyWaiting(Door& d) {
  return (!d.call.LocalMode && (d.in.HeldCallerByte != 0 || ComCharReady(d.comm))) || d.keyboard.KeyWaiting();
}

namespace {

// The key wait. With `caller_first` a pass that takes a caller's byte is
// answered by it and leaves the local keyboard for the next pass: the rest
// of a caller's cursor sequence is the caller's, whatever the sysop types.
uint8_t WaitKeyFor(Door& d, bool caller_first) {
  uint8_t key = 0;
  UpdateStatusLine(d);
  int16_t base = d.status.ShownMinutes;
  d.status.key_wait_base = base;
  d.in.KeyFromCaller = false;
  // The status line is refreshed on the first pass and then at every change
  // of the clock's second: what "every 1000 passes" came to in time, and
  // its text shows seconds. Between passes the wait blocks in one call until
  // input, a hang-up, an end signal or that next second; with the status
  // line off nothing is due in the wait, so it blocks until one of the others.
  bool first_pass = true;
  int shown_second = -1;
  for (;;) {
    CheckCarrier(d);
    bool local_turn = true;
    bool took_byte = false;  // a caller's byte, 0 included, came in this pass
    if (!d.call.LocalMode) {
      if (d.in.HeldCallerByte != 0) {
        // The caller's byte a local key pushed back: this pass is the
        // caller's alone.
        key = d.in.HeldCallerByte;
        d.in.HeldCallerByte = 0;
        d.in.KeyFromCaller = true;
        local_turn = false;
      } else if (std::optional<uint8_t> b = ReadCallerByte(d)) {
        key = DeleteAsBackspace(*b);  // a byte 0 leaves the key at 0: ignored
        d.in.KeyFromCaller = true;
        took_byte = true;
        if (caller_first && key != 0) local_turn = false;
      }
    }
    if (local_turn && d.keyboard.KeyWaiting()) {
      // A local key answers this pass; a caller's byte taken in it is kept
      // for the next.
      if (key != 0) {
        d.in.HeldCallerByte = key;
        d.in.KeyFromCaller = false;
      }
      key = DeleteAsBackspace(d.keyboard.ReadKey());
      if (key == 0 && d.keyboard.KeyWaiting()) {
        key = d.keyboard.ReadKey();
        if (key == kScanInsert) {
          key = kKeyInsert;
        } else {
          key = TranslateArrow(key);
          RunHotKey(d, key);
          if (d.in.ChatHeld) {
            UpdateStatusLine(d);
            base = d.status.ShownMinutes;
            d.status.key_wait_base = base;
          }
        }
      }
    }
    if (key == 0 && d.in.ChatOpen && !d.keyboard.SysopPresent()) {
      key = kEscape;
      d.in.KeyFromCaller = false;
    }
    if (d.call.StatusLine) {
      const int second = d.clock.Now().seconds;
      if (first_pass || second != shown_second) UpdateStatusLine(d);
      shown_second = second;
    }
    first_pass = false;
    CheckInactivity(d, base);
    if (key != 0) return key;
    // A pass that took an ignored byte looks at the line again at once: the
    // bytes after it are there already, and a run of them costs no waits.
    if (!took_byte) GiveTimeSlice(d, d.call.StatusLine ? MsToNextSecond(d) : -1);
  }
}

}  // namespace

uint8_t WaitKey(Door& d) { return WaitKeyFor(d, false); }

uint8_t GetKey(Door& d) {
  for (;;) {
    uint8_t key = 0;
    if (d.in.PendingKey != 0) {
      key = d.in.PendingKey;
      d.in.PendingKey = 0;
      // A Ctrl-N kept after a lone escape is dropped like any other.
      if (key == 14) key = 1;
    } else {
      uint8_t k = WaitKey(d);
      if (k == 14) k = 1;
      // After an escape the rest of a cursor sequence gets kSequenceMs from
      // the escape to arrive; the wait ends as soon as the next byte is
      // there. Any other key costs no pause.
      const int64_t due = d.clock.MonotonicMs() + kSequenceMs;
      if (k == kEscape && KeyComesBy(d, due)) {
        // A sequence the caller began goes on with the caller's bytes.
        const bool callers = d.in.KeyFromCaller;
        uint8_t second = WaitKeyFor(d, callers);
        if (second == '[') {
          uint8_t last = WaitKeyFor(d, callers);
          if (last >= '1' && last <= '9' && KeyComesBy(d, due)) last = WaitKeyFor(d, callers);
          switch (last) {
            case 'A':
              key = kKeyUp;
              break;
            case 'B':
              key = kKeyDown;
              break;
            case 'C':
              key = kKeyRight;
              break;
            case 'D':
              key = kKeyLeft;
              break;
            default:
              key = 0;
              break;  // an unknown sequence is dropped whole
          }
        } else {
          key = kEscape;
          d.in.PendingKey = second;
        }
      } else {
        key = k;
      }
    }
    if (key != 0 && key != 1) return key;
  }
}

void InstallHotKeys(Door& d) {
  for (HotKeyEntry& e : d.in.HotKeyTable) e = HotKeyEntry{};
  auto set = [&](char letter, const char* name, HotKeyHandler handler) {
    d.in.HotKeyTable[letter - 'A'] = HotKeyEntry{std::move(handler), name};
  };
  set('C', "Forced Chat", SysopChat);
  set('H', "Help", HotKeyHelp);
  set('I', "System Info", ShowBbsInfo);
  set('T', "Twit", Twit);
}

void RunHotKey(Door& d, uint8_t& key) {
  if (key == kEscape || key > 50 || key < 6) return;
  char letter = LetterOfScanCode(key);
  if (letter == 0) return;
  // A copy, so the handler runs whole even if something changes the table.
  HotKeyHandler handler = d.in.HotKeyTable[letter - 'A'].handler;
  if (!handler) return;
  handler(d);
  key = 0;
}

void SysopChat(Door& d) {
  LogEvent(d, "chat: started by the sysop");
  const uint8_t colour_before = d.out.CurrentColour;
  const uint8_t background_before = d.out.CurrentBackground;
  SaveScreen(d, kChatSlot);
  d.screen.ClearWindow();  // the caller's screen is not cleared
  DoorWriteLine(d, "");
  SetColour(d, 15);
  DoorWriteLine(d, "  You Are In The Presence Of A Higher Being.  (Esc to exit chat)");
  DoorWriteLine(d, "");
  SetColour(d, 10);
  DoorWrite(d, "  ");

  bool last_from_caller = false;
  int break_column = 0;  // local cursor column after the last blank
  std::string word;      // what was typed since the last blank
  uint8_t key = 0;
  d.in.ChatOpen = true;
  bool sysop_gone = false;
  do {
    key = GetKey(d);
    sysop_gone = key == kEscape && !d.in.KeyFromCaller && !d.keyboard.SysopPresent();
    if (d.in.KeyFromCaller != last_from_caller) {
      SetColour(d, d.in.KeyFromCaller ? 10 : 2);
      last_from_caller = d.in.KeyFromCaller;
    }
    if (key != kEscape) DoorWrite(d, std::string(1, static_cast<char>(key)));
    if (key == kBackspace) {  // Ctrl-H or DEL
      DoorWrite(d, " \b");
      if (!word.empty()) word.pop_back();
    }
    if (key == kEnter) {
      DoorWrite(d, "\n");
      break_column = 0;
      word.clear();
      d.screen.Write("  ");
    }
    if (key != ' ' && key != kBackspace && key != kEnter) word.push_back(static_cast<char>(key));
    if (key == ' ') {
      break_column = d.screen.WhereX();
      word.clear();
    }
    if (d.screen.WhereX() >= 76) {
      // Word wrap: the word being typed moves whole to the next line on both
      // screens; a line without a blank simply breaks here.
      if (break_column == 0) {
        DoorWriteLine(d, "");
      } else {
        while (d.screen.WhereX() > break_column) DoorWrite(d, "\b \b");
        DoorWriteLine(d, "");
        DoorWrite(d, word);
        // The blank now lies on the line above: a word that goes on to fill
        // the new line as well breaks at the edge, like a line without a
        // blank, instead of being moved and drawn again at every key.
        break_column = 0;
      }
    }
  } while (key != kEscape);
  d.in.ChatOpen = false;

  DoorWriteLine(d, "");
  SetColour(d, 15);
  DoorWriteLine(d, "  The Light Leaves You As Quickly As It Came.");
  SetColour(d, d.status.normal_colour);
  DoorWriteLine(d, "");
  LogEvent(d, sysop_gone                ? "chat: ended: the sysop has gone"
              : d.in.KeyFromCaller ? "chat: ended by the caller"
                                   : "chat: ended by the sysop");
  PausePrompt(d);
  // The local screen shows again what it showed before; the caller's screen
  // keeps the chat, and below it the caller is shown again the line being
  // answered when the chat began, in the colours it had then.
  ResendCursorLine(d, kChatSlot);
  SetBackground(d, background_before);
  SetColour(d, colour_before);
  RestoreScreen(d, kChatSlot);
  d.in.ChatHeld = true;
}

void HotKeyHelp(Door& d) {
  SaveScreen(d, kChatSlot);
  d.screen.ClearWindow();
  d.screen.NewLine();
  d.screen.NewLine();
  uint8_t colour = d.out.last_local_colour;
  uint8_t background = d.out.last_local_background;
  ApplyLocalColour(d, 14);
  d.screen.Write("\xda" + std::string(30, '\xc4') + "\xbf");
  d.screen.NewLine();
  d.screen.Write("\xb3 Duskmarch 1.00  Hot-Key Help \xb3");
  d.screen.NewLine();
  d.screen.Write("\xc0" + std::string(30, '\xc4') + "\xd9");
  d.screen.NewLine();
  d.screen.NewLine();
  for (int i = 0; i < 26; ++i) {
    const HotKeyEntry& e = d.in.HotKeyTable[i];
    if (e.name.empty()) continue;
    ApplyLocalColour(d, 11);
    d.screen.Write("ALT-" + std::string(1, static_cast<char>('A' + i)) + ":  ");
    ApplyLocalColour(d, 7);
    d.screen.Write(e.name);
    d.screen.NewLine();
  }
  d.screen.GotoXY(1, 20);
  ApplyLocalColour(d, 10);
  d.screen.Write("- Any key to continue -");
  WaitLocalKey(d);  // no watchdog runs here
  ApplyLocalColour(d, colour);
  ApplyLocalBackground(d, background);
  RestoreScreen(d, kChatSlot);
}

void PausePrompt(Door& d) {
  uint8_t colour = d.out.CurrentColour;
  SetColour(d, 2);
  const std::string prompt = d.call.GraphicsMode == 5 ? "<CLICK>" : "<More>";
  DoorWrite(d, prompt);
  GetKey(d);
  const size_t n = prompt.size();
  DoorWrite(d, std::string(n, '\b') + std::string(n, ' ') + std::string(n, '\b'));
  SetColour(d, colour);
}
