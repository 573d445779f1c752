// The fuzz targets: each takes one input of arbitrary bytes, runs it through
// one reader or decoder of the program, checks what must hold for every
// input, and answers 0. A broken rule aborts with a message naming it, so the
// fuzzer and the regression tests both stop on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

using FuzzEntry = int (*)(const uint8_t* data, size_t size);

// The caller's bytes into GetKey, until the input is used up and the
// carrier drops.
int FuzzOneGetKey(const uint8_t* data, size_t size);
// The caller's bytes typed into the sysop chat.
int FuzzOneSysopChat(const uint8_t* data, size_t size);
// The sysop's keys (hot keys included) and the caller's bytes into GetKey.
int FuzzOneHotKeys(const uint8_t* data, size_t size);
// Text into the local ANSI emulator, cut into several writes.
int FuzzOneLocalEmulatorWrite(const uint8_t* data, size_t size);
// A command line (first input line) and NODE<n>.DAT (the rest).
int FuzzOneReadNodeConfig(const uint8_t* data, size_t size);
// INFO.1 read at start-up.
int FuzzOneLoadCallRecord(const uint8_t* data, size_t size);
// INFO.1 as the visit reads and rewrites it.
int FuzzOneReadHandOff(const uint8_t* data, size_t size);
// TOPDART.DAT.
int FuzzOneReadHighScore(const uint8_t* data, size_t size);
// A player's name (and a kid's) through the writers of TOPDART.DAT,
// LOGNOW.TXT and INFO.1.
int FuzzOneHostileNames(const uint8_t* data, size_t size);
// QUORVIN.RAT.
int FuzzOneLoadOdds(const uint8_t* data, size_t size);
// TextToInt and TextToLong over the input as text.
int FuzzOneTextToNumber(const uint8_t* data, size_t size);
// What a caller's telnet client sends, through the telnet layer and the
// character set into keys.
int FuzzOneTelnetInput(const uint8_t* data, size_t size);
// The uninstall's rewrite of the add-on list.
int FuzzOneUninstallList(const uint8_t* data, size_t size);
// The frames a node sends its console, garbage and round trips.
int FuzzOneConsoleFrames(const uint8_t* data, size_t size);

struct FuzzTarget {
  std::string_view name;  // also the folder of its corpus and regressions
  FuzzEntry entry;
};

// Every target, for the regression test program.
const std::vector<FuzzTarget>& FuzzTargets();
