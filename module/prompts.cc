#include "module/prompts.h"

#include <algorithm>

#include "door/door.h"
#include "door/input.h"
#include "door/local_screen.h"
#include "door/output.h"
#include "door/status.h"
#include "platform/program_end.h"

namespace {

constexpr uint8_t kBackspace = 8;
constexpr uint8_t kEnter = 13;
// Clock second changes without a key before IdleKey gives up on the caller.
constexpr int kIdleLimitSeconds = 120;

uint8_t UpperKey(uint8_t k) { return (k >= 'a' && k <= 'z') ? static_cast<uint8_t>(k - 32) : k; }

std::string OneChar(uint8_t k) { return std::string(1, static_cast<char>(k)); }

// The colour of a code character of PrintCoded, or -1 when it sets none.
int CodeColour(char c) {
  if (c >= '1' && c <= '9') return c - '0';
  switch (c) {
    case '0':
      return 10;
    case '!':
      return 11;
    case '@':
      return 12;
    case '#':
      return 13;
    case '$':
      return 14;
    case '%':
      return 15;
    default:
      return -1;
  }
}

}  // namespace

uint8_t ChooseKey(Door& d, std::string_view allowed) {
  for (;;) {
    uint8_t k = WaitKey(d);
    if (k == 0) {
      WaitKey(d);  // the second half of an extended key
    } else {
      k = UpperKey(k);
    }
    if (allowed.find(static_cast<char>(k)) != std::string_view::npos) return k;
  }
}

void MorePrompt(Door& d) {
  const uint8_t colour = d.out.CurrentColour;
  DoorPrint(d, "`2");
  const std::string prompt = d.handoff.RipMode ? "<CLICK>" : "<MORE>";
  DoorPrint(d, prompt);
  GetKey(d);
  if (d.call.GraphicsMode == 1) {
    DoorPrintLine(d, "");
  } else {
    const size_t n = prompt.size();
    DoorPrint(d, std::string(n, '\b') + std::string(n, ' ') + std::string(n, '\b'));
  }
  SetColour(d, colour);
}

void PrintCoded(Door& d, std::string_view text) {
  std::string run;  // plain characters go out together
  auto flush = [&] {
    if (!run.empty()) DoorWrite(d, run);
    run.clear();
  };
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '`') {
      run.push_back(text[i]);
      continue;
    }
    flush();
    if (i + 1 >= text.size()) break;  // a lone backtick at the end is dropped
    const char code = static_cast<char>(UpperKey(static_cast<uint8_t>(text[++i])));
    if (int colour = CodeColour(code); colour >= 0) {
      SetColour(d, static_cast<uint8_t>(colour));
    } else if (code == 'B') {
      if (d.out.CurrentColour <= 15) SetColour(d, static_cast<uint8_t>(d.out.CurrentColour + 16));
    } else if (code == '\\') {
      DoorWriteLine(d, "");
    }
  }
  flush();
}

void PrintCentered(Door& d, std::string_view text) {
  while (!text.empty() && text.front() == '`') {
    PrintCoded(d, text.substr(0, 2));
    text.remove_prefix(std::min<size_t>(2, text.size()));
  }
  const size_t len = StripCodes(text).size();
  if (len < 80) {
    const int column = static_cast<int>((80 - len) / 2);
    for (int i = 0; i < kScreenCols && d.screen.WhereX() < column; ++i) DoorWrite(d, " ");
  }
  PrintCoded(d, std::string(text) + "`\\");
}

std::string StripCodes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '`') {
      ++i;  // the code character goes with its backtick
      continue;
    }
    out.push_back(text[i]);
  }
  return out;
}

void SlowPrint(Door& d, std::string_view text) {
  for (char c : text) {
    DoorPrint(d, std::string(1, c));
    WaitHundredths(d, 10);
  }
}

void EraseChars(Door& d, uint8_t n) {
  for (int i = 0; i < n; ++i) DoorWrite(d, "\b \b");
}

uint8_t IdleKey(Door& d) {
  int changes = 0;
  int last_second = -1;  // the first pass always counts as a change
  for (;;) {
    // The carrier and the end signals are watched here as in every wait, so
    // a caller who hangs up at a line prompt is let go at once, not at the
    // idle limit.
    CheckCarrier(d);
    const TimeOfDay now = d.clock.Now();
    if (now.seconds != last_second) {
      last_second = now.seconds;
      UpdateStatusLine(d);
      if (++changes >= kIdleLimitSeconds) {
        PrintCentered(d, "`\\`\\You have done nothing for way too long.");
        PrintCentered(d, "`\\Get lost.");
        EndProgram(EndKind::kIdleLimit);
      }
    }
    if (KeyWaiting(d)) {
      uint8_t k = GetKey(d);
      if (k == 0) GetKey(d);
      return k;
    }
    // Blocks until a key, a hang-up, a signal or the clock's next second.
    GiveTimeSlice(d, MsToNextSecond(d));
  }
}

uint8_t TypedKey(Door& d) {
  for (;;) {
    const uint8_t k = IdleKey(d);
    if (k == kBackspace || k == kEnter || (k >= 32 && k <= 127)) return k;
  }
}

std::string InputLine(Door& d, std::string_view default_text, uint8_t max_length, bool clear) {
  DoorWrite(d, default_text);
  std::string text(default_text);
  uint8_t k = TypedKey(d);
  if (k != kEnter && clear) {
    EraseChars(d, static_cast<uint8_t>(std::min<size_t>(text.size(), 255)));
    text.clear();
  }
  while (k != kEnter) {
    if (k > 30) {
      if (text.size() < max_length) {
        DoorWrite(d, OneChar(k));
        text.push_back(static_cast<char>(k));
      } else if (!text.empty()) {
        // At the limit the new character takes the last place.
        EraseChars(d, 1);
        DoorWrite(d, OneChar(k));
        text.back() = static_cast<char>(k);
      }
    } else if (k == kBackspace && !text.empty()) {
      EraseChars(d, 1);
      text.pop_back();
    }
    k = IdleKey(d);
  }
  return text;
}
