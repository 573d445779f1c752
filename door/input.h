// Keys from the caller and the local keyboard, hot keys and the sysop chat.
#pragma once

#include <cstdint>
#include <optional>

struct Door;

std::optional<uint8_t> ReadCallerByte(Door& d);
bool KeyWaiting(Door& d);
uint8_t WaitKey(Door& d);
uint8_t GetKey(Door& d);
void InstallHotKeys(Door& d);
void RunHotKey(Door& d, uint8_t& key);
void SysopChat(Door& d);
void HotKeyHelp(Door& d);
void PausePrompt(Door& d);
