// Colour-coded output: every text goes to the caller as bytes on the line
// (colour codes turned into ANSI SGR sequences) and to the local console as
// cells in the local colours.
#include "door/output.h"

#include <string>

#include "door/door.h"

namespace {

// SGR colour codes by PC colour number modulo 8 (the PC orders blue before
// red, ANSI the other way round).
constexpr int kForegroundSgr[8] = {30, 34, 32, 36, 31, 35, 33, 37};
constexpr int kBackgroundSgr[8] = {40, 44, 42, 46, 41, 45, 43, 47};

// The attribute group of a foreground colour: 0 plain, 1 bright, 2 blinking,
// 3 bright blinking.
int Group(uint8_t colour) { return colour / 8; }

bool SendsColours(const Door& d) { return d.call.GraphicsMode >= 2 && !d.call.LocalMode; }

// The SGR parameters that take the caller's terminal from `current` to
// `colour`: attributes it already has are not sent again; when one has to be
// dropped the text starts with the reset and names the background again.
std::string ColourParameters(uint8_t colour, uint8_t current, uint8_t background) {
  const std::string f = std::to_string(kForegroundSgr[colour % 8]);
  const std::string bg =
      background == 0 ? std::string() : ";" + std::to_string(kBackgroundSgr[background % 8]);
  const int to = Group(colour);
  const int from = Group(current);
  if (to == from) return f;
  switch (to) {
    case 0:  // plain
      return "0;" + f + bg;
    case 1:  // bright
      if (from == 0) return "1;" + f;
      return "0;1;" + f + bg;
    case 2:  // blinking
      if (from == 0) return "5;" + f;
      return "0;5;" + f + bg;
    default:  // bright blinking: nothing to drop from any group
      if (from == 0) return "1;5;" + f;
      if (from == 1) return "5;" + f;
      return "1;" + f;
  }
}

}  // namespace

void SendToCaller(Door& d, std::string_view text) {
  ComSendText(d.comm, text);
}

void DoorWrite(Door& d, std::string_view text) {
  if (!d.call.LocalMode) SendToCaller(d, text);
  d.screen.Write(text);
}

void DoorWriteLine(Door& d, std::string_view text) {
  if (!d.call.LocalMode) {
    std::string line(text);
    line += "\r\n";
    SendToCaller(d, line);
  }
  d.screen.Write(text);
  d.screen.NewLine();
}

void ApplyLocalColour(Door& d, uint8_t colour) {
  if (d.call.LocalColour) d.screen.SetForeground(colour);
  d.out.last_local_colour = colour;
}

void ApplyLocalBackground(Door& d, uint8_t colour) {
  if (d.call.LocalColour) d.screen.SetBackground(colour);
  d.out.last_local_background = colour;
}

void SetColour(Door& d, uint8_t colour) {
  if (colour > 31 || colour == d.out.CurrentColour) return;
  ApplyLocalColour(d, colour);
  if (!SendsColours(d)) {
    d.out.CurrentColour = colour;
    return;
  }
  if (colour == 7 && d.out.CurrentBackground == 0) {
    SendToCaller(d, "\x1b[0m");
    d.out.CurrentColour = 7;
    return;
  }
  const std::string sequence =
      "\x1b[" + ColourParameters(colour, d.out.CurrentColour, d.out.CurrentBackground) + "m";
  SendToCaller(d, sequence);
  d.out.CurrentColour = colour;
}

void SetBackground(Door& d, uint8_t colour) {
  if (colour > 7 || colour == d.out.CurrentBackground) return;
  ApplyLocalBackground(d, colour);
  d.out.CurrentBackground = colour;
  if (!SendsColours(d)) return;
  if (d.out.CurrentColour == 7 && colour == 0) {
    SendToCaller(d, "\x1b[0m");
  } else {
    SendToCaller(d, "\x1b[" + std::to_string(kBackgroundSgr[colour]) + "m");
  }
}

void ClearScreen(Door& d) {
  if (!d.call.LocalMode) SendToCaller(d, "\x1b[2J");
  d.screen.ClearWindow();
}

void ClearToEndOfLine(Door& d) {
  if (!d.call.LocalMode) SendToCaller(d, "\x1b[K");
  d.screen.ClearToEol();
}

void MoveCursor(Door& d, int16_t x, int16_t y) {
  d.screen.GotoXY(x, y);
  if (!d.call.LocalMode)
    SendToCaller(d, "\x1b[" + std::to_string(y) + ";" + std::to_string(x) + "f");
}

void DoorPrint(Door& d, std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i++];
    if (c != '`') {
      DoorWrite(d, std::string_view(&text[i - 1], 1));
      continue;
    }
    if (i >= text.size()) return;  // a lone backtick at the end is dropped
    const char code = text[i++];
    // clang-format off
    switch (code) {
      case '1': case '2': case '3': case '4': case '5':
      case '6': case '7': case '8': case '9':
        SetColour(d, static_cast<uint8_t>(code - '0'));
        break;
      case '0': SetColour(d, 10); break;
      case '!': SetColour(d, 11); break;
      case '@': SetColour(d, 12); break;
      case '#': SetColour(d, 13); break;
      case '$': SetColour(d, 14); break;
      case '%': SetColour(d, 15); break;
      case '^': SetColour(d, 16); break;
      case 'b': SetColour(d, 20); break;
      case 'y': SetColour(d, 30); break;
      case 'r': {
        if (i >= text.size()) return;
        const char digit = text[i++];
        if (digit >= '0' && digit <= '7') SetBackground(d, static_cast<uint8_t>(digit - '0'));
        break;
      }
      case 'c':
        ClearScreen(d);
        DoorWriteLine(d, "");
        DoorWriteLine(d, "");
        break;
      default:  // unknown codes are dropped with their character
        break;
    }
    // clang-format on
  }
}

void DoorPrintLine(Door& d, std::string_view text) {
  DoorPrint(d, text);
  DoorWriteLine(d, "");
}
