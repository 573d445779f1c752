// Placeholder until the real implementation lands.
#include "door/input.h"

#include <string>

#include "door/door.h"

std::optional<uint8_t> ReadCallerByte(Door&) { return std::nullopt; }
bool KeyWaiting(Door&) { return false; }
uint8_t WaitKey(Door&) { return 13; }
uint8_t GetKey(Door&) { return 13; }
void InstallHotKeys(Door&) {}
void RunHotKey(Door&, uint8_t&) {}
void SysopChat(Door&) {}
void HotKeyHelp(Door&) {}
void PausePrompt(Door&) {}
