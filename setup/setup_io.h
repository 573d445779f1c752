// The setup program's console toolkit: a printer for texts with colour codes,
// a backward eraser, a line editor with a default answer, key readers, a
// yes/no question, a pause and a one-key menu with a moving marker.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "setup/console.h"

// Colour codes understood by SetupPrint: "`1" to "`9" colours 1 to 9, "`0"
// 10, "`!" 11, "`@" 12, "`#" 13, "`$" 14, "`%" 15, "`\" a new line; a
// backtick and any other character are dropped.
void SetupPrint(Console& con, std::string_view text);

// Erases the n characters left of the cursor; the cursor ends where the first
// of them stood.
void EraseBack(Console& con, int n);

// Shows the default and edits the answer until Enter. With clear_first, any
// first key but Enter erases the default. At max_length a typed character
// replaces the last one.
std::string ReadLineDefault(Console& con, std::string_view default_answer, int max_length,
                            bool clear_first);
// The same editor, but Escape gives the question up: nothing is returned.
std::optional<std::string> ReadLineOrEscape(Console& con, std::string_view default_answer, int max_length,
                                            bool clear_first);

// One key: its code, or 0 for an extended key (its scan code is dropped).
uint8_t ReadKeyPlain(Console& con);
// One key with a-z upper-cased, or 0 for an extended key.
uint8_t ReadKeyUpper(Console& con);
// The first key (upper-cased) that is in the allowed set, echoed when
// printable.
uint8_t PickKey(Console& con, std::string_view allowed);
// True for Y, false for N (either case).
bool AskYesNo(Console& con);
// "<MORE>" in green until a key, then erased; green stays the colour.
void MorePause(Console& con);
// 1 Up, 2 Down, 3 Left, 4 Right, 0 another extended key, else the key
// upper-cased.
uint8_t MenuKey(Console& con);
// Lets the user pick one of the item keys, shown on consecutive rows from
// first_row, with the marker at the column: arrows move it (wrapping), Enter
// picks the marked item, an item's key picks it at once. The selection
// (counted from 1) comes in and goes out on the chosen item.
uint8_t MenuChoose(Console& con, int column, int first_row, std::string_view keys,
                   std::string_view marker, int& selection);
