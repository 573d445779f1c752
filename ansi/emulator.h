// The local-only writer: colour codes and ANSI escape sequences drawn on the
// sysop's screen, never sent to the caller.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class ScreenMemory;

struct EmulatorState {
  bool in_sequence = false;
  bool after_escape = false;
  std::string sequence_text;
  bool blink = false;
  bool bold = false;
  bool reset_seen = false;
  bool colour_given = false;
  bool foreground_given = false;
  bool foreground_applied = false;
  bool background_given = false;
  uint16_t saved_column = 0;
  uint16_t saved_row = 0;
  uint16_t last_foreground = 0;
};

// Draws the text: colour codes and escape sequences act, every other byte is
// written at the cursor. No line end is added.
void LocalEmulatorWrite(EmulatorState& state, ScreenMemory& screen, std::string_view text);
// Applies one select-graphic-rendition value of an attribute sequence.
void ApplySgr(EmulatorState& state, ScreenMemory& screen, int value);
