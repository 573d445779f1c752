// The local-only writer. It draws on the screen memory with the console
// operations only and sets the local colours directly; the caller's output
// state is not touched.
#include "ansi/emulator.h"

#include "platform/screen.h"

namespace {

// ANSI colour index to PC colour number.
constexpr uint8_t kNormalMap[8] = {0, 4, 2, 6, 1, 5, 3, 7};
constexpr uint8_t kBrightMap[8] = {8, 12, 10, 14, 9, 13, 11, 15};
constexpr uint8_t kBlinking = 16;  // added to a foreground colour number

constexpr size_t kMaxSequence = 255;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// clang-format off
bool EndsSequence(char c) {
  switch (c) {
    case 14: case 'A': case 'B': case 'C': case 'D': case 'H': case 'J':
    case 'K': case 'f': case 'k': case 'm': case 's': case 'u':
      return true;
    default:
      return false;
  }
}
// clang-format on

// Reads the number of one or two digits at pos; a third digit in a row
// belongs to the next number. Returns the digits used (0 when none).
size_t ReadNumber(std::string_view seq, size_t pos, int& value) {
  value = 0;
  size_t used = 0;
  while (used < 2 && pos + used < seq.size() && IsDigit(seq[pos + used])) {
    value = value * 10 + (seq[pos + used] - '0');
    ++used;
  }
  return used;
}

void EndSequence(EmulatorState& state) {
  state.in_sequence = false;
  state.sequence_text.clear();
}

void ClearModes(EmulatorState& state) {
  state.blink = false;
  state.bold = false;
}

// "A" to "D": the count right after "[" (1 when there is none), moved only
// when the whole move stays on the screen.
void MoveBy(ScreenMemory& screen, std::string_view seq, int dx, int dy) {
  int n = 1;
  if (ReadNumber(seq, 1, n) == 0) n = 1;
  const int x = screen.WhereX() + dx * n;
  const int y = screen.WhereY() + dy * n;
  if (x < 1 || x > kScreenCols || y < 1 || y > kScreenRows) return;
  screen.GotoXY(x, y);
}

// "H" and "f": row first, then column after the separator; a missing number
// is 1.
void MoveTo(ScreenMemory& screen, std::string_view seq) {
  const size_t ending = seq.size() - 1;
  size_t p = 1;
  int row = 1;
  size_t column_pos = p + 1;
  if (p < seq.size() && IsDigit(seq[p])) {
    const size_t used = ReadNumber(seq, p, row);
    column_pos = p + used + 1;
  }
  int column = 1;
  if (column_pos < ending && IsDigit(seq[column_pos])) ReadNumber(seq, column_pos, column);
  screen.GotoXY(column % 256, row % 256);
}

// "m" and "J": every number is applied in turn, then the colours the
// sequence left implied are filled in.
void AttributeSequence(EmulatorState& state, ScreenMemory& screen, std::string_view seq) {
  const size_t ending = seq.size() - 1;
  size_t pos = 1;
  while (pos < ending) {
    if (!IsDigit(seq[pos])) {
      ++pos;
      continue;
    }
    int value = 0;
    const size_t used = ReadNumber(seq, pos, value);
    ApplySgr(state, screen, value);
    pos += used == 1 ? 2 : used;
  }

  // Each step reads the last foreground as the steps before it left it, and
  // a later step's colour replaces an earlier one's.
  auto last = [&state] { return static_cast<uint8_t>(state.last_foreground & 7); };
  const bool fg_applied = state.foreground_applied;
  if (state.reset_seen) {
    if (!fg_applied && !state.background_given) {
      screen.SetForeground(7);
      screen.SetBackground(0);
      state.last_foreground = 7;
    }
    if (state.background_given && !fg_applied) {
      screen.SetForeground(7);
      state.last_foreground = 7;
    }
    if (state.bold && !fg_applied) screen.SetForeground(kBrightMap[last()]);
    if (state.blink && !fg_applied) screen.SetForeground(kNormalMap[last()] + kBlinking);
    if (state.blink && state.bold && !fg_applied)
      screen.SetForeground(kBrightMap[last()] + kBlinking);
    if (fg_applied && !state.background_given) screen.SetBackground(0);
  }
  if (!state.colour_given) screen.SetForeground(kBrightMap[last()]);
  if (state.bold && !state.foreground_given) screen.SetForeground(kBrightMap[last()]);
  state.reset_seen = false;
  state.colour_given = false;
  state.foreground_given = false;
  state.foreground_applied = false;
  state.background_given = false;
}

void Execute(EmulatorState& state, ScreenMemory& screen, std::string_view seq) {
  switch (seq.back()) {
    case 'K':
    case 'k':
      screen.ClearToEol();
      break;
    case 's':
      state.saved_column = static_cast<uint16_t>(screen.WhereX());
      state.saved_row = static_cast<uint16_t>(screen.WhereY());
      break;
    case 'u':
      screen.GotoXY(state.saved_column, state.saved_row);
      break;
    case 'A':
      MoveBy(screen, seq, 0, -1);
      break;
    case 'B':
      MoveBy(screen, seq, 0, 1);
      break;
    case 'C':
      MoveBy(screen, seq, 1, 0);
      break;
    case 'D':
      MoveBy(screen, seq, -1, 0);
      break;
    case 'H':
    case 'f':
      MoveTo(screen, seq);
      break;
    case 'm':
    case 'J':
      AttributeSequence(state, screen, seq);
      break;
    case 14:
      screen.Write(seq);
      screen.NewLine();
      break;
    default:
      break;
  }
}

// One character while a sequence is open.
void SequenceStep(EmulatorState& state, ScreenMemory& screen, char c) {
  if (state.after_escape && c != '[') {
    // Not a sequence after all: the escape shows as its glyph, c is dropped.
    state.after_escape = false;
    EndSequence(state);
    ClearModes(state);
    screen.Put(27);
    return;
  }
  state.after_escape = false;
  const bool kept = state.sequence_text.size() < kMaxSequence;
  if (kept) state.sequence_text.push_back(c);
  if (c == 13) {
    EndSequence(state);
    return;
  }
  if (EndsSequence(c)) {
    std::string seq = state.sequence_text;
    if (!kept) seq.push_back(c);  // an overlong sequence still ends with its ending
    EndSequence(state);
    Execute(state, screen, seq);
  }
}

// A backtick code at text[i] (the backtick itself); returns the characters
// used up.
// clang-format off
size_t ColourCode(EmulatorState& state, ScreenMemory& screen, std::string_view text, size_t i) {
  if (i + 1 >= text.size()) return 1;
  const char code = text[i + 1];
  switch (code) {
    case '1': case '2': case '3': case '4': case '5':
    case '6': case '7': case '8': case '9':
      screen.SetForeground(static_cast<uint8_t>(code - '0'));
      return 2;
    case '0': screen.SetForeground(10); return 2;
    case '!': screen.SetForeground(11); return 2;
    case '@': screen.SetForeground(12); return 2;
    case '#': screen.SetForeground(13); return 2;
    case '$': screen.SetForeground(14); return 2;
    case '%': screen.SetForeground(15); return 2;
    case 'b': screen.SetForeground(4 + kBlinking); return 2;
    case 'c':
    case 'C':
      screen.ClearWindow();
      EndSequence(state);
      ClearModes(state);
      screen.NewLine();
      screen.NewLine();
      return 2;
    case 'r': {
      if (i + 2 >= text.size()) return 2;
      const char digit = text[i + 2];
      if (digit >= '0' && digit <= '7') screen.SetBackground(static_cast<uint8_t>(digit - '0'));
      if (digit == '8') screen.SetBackground(0);
      return 3;
    }
    default:
      return 2;
  }
}
// clang-format on

}  // namespace

void ApplySgr(EmulatorState& state, ScreenMemory& screen, int value) {
  if (value == 0) {
    state.reset_seen = true;
    state.colour_given = true;
    ClearModes(state);
  } else if (value == 1) {
    state.bold = true;
  } else if (value == 2) {
    screen.ClearWindow();
    state.colour_given = true;
  } else if (value == 5) {
    state.blink = true;
    state.colour_given = true;
  } else if (value >= 30 && value <= 37) {
    const int index = value - 30;
    state.colour_given = true;
    state.foreground_given = true;
    state.last_foreground = static_cast<uint16_t>(index);
    uint8_t colour = state.bold ? kBrightMap[index] : kNormalMap[index];
    if (state.blink) colour = static_cast<uint8_t>(colour + kBlinking);
    screen.SetForeground(colour);
    state.foreground_applied = true;
  } else if (value >= 40 && value <= 47) {
    state.colour_given = true;
    screen.SetBackground(kNormalMap[value - 40]);
    state.background_given = true;
  }
}

void LocalEmulatorWrite(EmulatorState& state, ScreenMemory& screen, std::string_view text) {
  state.in_sequence = false;
  state.sequence_text.clear();
  ClearModes(state);
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == 12) {
      screen.ClearWindow();
    } else if (c == 9) {
      screen.Put(' ');
      while (screen.WhereX() % 8 != 0) screen.Put(' ');
    } else if (c == 27) {
      state.in_sequence = true;
      state.after_escape = true;
    } else if (c == '`') {
      i += ColourCode(state, screen, text, i);
      continue;
    } else if (state.in_sequence) {
      SequenceStep(state, screen, c);
    } else {
      screen.Put(static_cast<uint8_t>(c));
    }
    ++i;
  }
}
