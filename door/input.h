// Keys from the caller and the local keyboard, hot keys and the sysop chat.
//
// Key codes are bytes: ordinary characters, 5/24/4/19 for the cursor keys
// up/down/right/left, 20 for the local Insert key, 27 for a plain escape.
// The local keyboard delivers an extended key as 0 followed by its scan code.
#pragma once

#include <cstdint>
#include <optional>

struct Door;

// A byte received from the caller, or nothing when none waits.
std::optional<uint8_t> ReadCallerByte(Door& d);
// True when a key waits on the caller's line (not in a local call) or on the
// local keyboard.
bool KeyWaiting(Door& d);
// Waits for one key from either side while running the watchdogs (carrier,
// end signals, inactivity, status line and time limit) and the sysop's hot
// keys. Never returns 0. May end the program.
uint8_t WaitKey(Door& d);
// WaitKey with the caller's ANSI cursor keys decoded; never returns 0, 1 or
// 14 (Ctrl-A and Ctrl-N are dropped). May end the program.
uint8_t GetKey(Door& d);
// Fills HotKeyTable with the four sysop hot keys (ALT-C, ALT-H, ALT-I, ALT-T).
void InstallHotKeys(Door& d);
// Runs the hot key whose letter has this scan code, if one is installed, and
// then sets the key to 0.
void RunHotKey(Door& d, uint8_t& key);
// The forced chat between sysop and caller (ALT-C).
void SysopChat(Door& d);
// The hot-key help box, local screen only (ALT-H).
void HotKeyHelp(Door& d);
// "<More>" (or "<CLICK>" for RIP callers), one key, then the prompt erased.
void PausePrompt(Door& d);
