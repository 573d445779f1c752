// The module's own prompts and text operations, layered on the door's output
// and key waits: a one-key chooser, the pause prompt, a colour-code printer
// that knows a new-line code, centred lines, slowly typed text and a
// one-line text input with its own idle limit.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct Door;

// Waits (with the door's watchdogs) until a key of the allowed set is typed;
// letters are upper-cased first. Nothing is echoed.
uint8_t ChooseKey(Door& d, std::string_view allowed);
// "<MORE>" ("<CLICK>" for RIP callers) in green, one key, then the prompt
// erased (or, in plain-text mode, left in place with a new line).
void MorePrompt(Door& d);
// Prints text with the module's colour codes: "`1".."`9", "`0", "`!", "`@",
// "`#", "`$", "`%" (colours 1..15), "`B" (blink), "`\" (new line).
void PrintCoded(Door& d, std::string_view text);
// Prints a line centred on the local screen's cursor column; leading codes
// take effect before the centring.
void PrintCentered(Door& d, std::string_view text);
// The text with every backtick and the character after it removed.
std::string StripCodes(std::string_view text);
// Prints the text one character at a time, 0.1 s apart.
void SlowPrint(Door& d, std::string_view text);
// Erases n characters before the cursor on both sides.
void EraseChars(Door& d, uint8_t n);
// One key (0 for a local extended key), with the status line kept and the
// 120-second idle limit, which ends the program.
uint8_t IdleKey(Door& d);
// IdleKey until backspace, Enter or a character from 32 to 127.
uint8_t TypedKey(Door& d);
// One line of input after the default text; at most max_length characters.
// With clear set, any first key other than Enter discards the default.
std::string InputLine(Door& d, std::string_view default_text, uint8_t max_length, bool clear);
