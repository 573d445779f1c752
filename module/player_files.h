// The host's files as the module sees them: the caller's record in
// PLAYER.DAT, the game day in TIME.DAT, the visit flags in QUORVIN.DAT and
// the hand-off file INFO.<n>, with the operations that read and write them.
// Every name is put after d.handoff.DataDir.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

struct Door;

constexpr int kPlayerRecordSize = 236;
constexpr int kDayBlockSize = 1322;
constexpr int kVisitFlagCount = 151;
constexpr int kHandOffLineCount = 14;
constexpr size_t kHandOffLineLength = 80;

// Player indices with a visit flag and a record the module may touch.
bool ValidPlayerIndex(int index);

// One record of PLAYER.DAT. The module reads the whole record, changes only
// the named fields, and writes the whole record back: every other byte
// passes through as it was. Integers are little-endian; a text is a length
// byte and its characters (at most up to the next field).
struct PlayerRecord {
  std::array<uint8_t, kPlayerRecordSize> bytes{};

  std::string Name() const;  // may hold colour codes
  void SetName(std::string_view name);
  int16_t HitPoints() const;  // the first hit-point field
  void SetHitPoints(int16_t v);
  int16_t MaxHitPoints() const;  // the second one, raised with the first
  void SetMaxHitPoints(int16_t v);
  int32_t Gold() const;
  void SetGold(int32_t v);
  int16_t Defense() const;
  void SetDefense(int16_t v);
  int16_t Strength() const;
  void SetStrength(int16_t v);
  int16_t Charm() const;
  void SetCharm(int16_t v);
  int16_t Level() const;
  void SetLevel(int16_t v);
  std::string ArmourName() const;
  void SetArmourName(std::string_view name);
  int32_t Experience() const;
  void SetExperience(int32_t v);
  uint8_t Sex() const;
  bool IsFemale() const { return Sex() == 5; }
  // The status byte, set to 0 whenever the module writes the record back.
  uint8_t Status() const;
  void SetStatus(uint8_t v);
  int16_t Horse() const;
  bool HasHorse() const { return Horse() == 1; }
  void SetHorse(int16_t v);
  int16_t Kids() const;
  void SetKids(int16_t v);
};

// The whole of QUORVIN.DAT: a visit flag for each player index 0 to 150
// (1 = may visit today, 0 = today's visit is used) and the day number they
// belong to; all other bytes are kept as they are.
struct DayBlock {
  std::array<uint8_t, kDayBlockSize> bytes{};
  // The bytes as this run found them (after ResetDay, as re-armed), so that
  // SaveDayBlock writes back only what this run changed.
  std::array<uint8_t, kDayBlockSize> loaded{};
  // True when this run re-armed the flags for a new day.
  bool day_reset = false;

  // 0 for an index outside 0 to 150.
  uint8_t VisitFlag(int index) const;
  // Ignored for an index outside 0 to 150.
  void SetVisitFlag(int index, uint8_t value);
  int32_t DayNumber() const;
  void SetDayNumber(int32_t day);
};

// The hand-off file as kept for rewriting: lines 1 to 14 (at most 80
// characters each) and the fairy flag of line 4.
struct HandOffLines {
  std::array<std::string, kHandOffLineCount> lines;
  bool Fairy = false;
};

// Today's day number from TIME.DAT, under its flag lock. A missing TIME.DAT
// prints its error line and ends the program; one that cannot be read or
// holds no number ends the program.
int32_t ReadToday(Door& d);
// Fills the block from QUORVIN.DAT, creating a new file for today when it is
// missing. A short or unreadable file ends the program.
void LoadDayBlock(Door& d, DayBlock& block, int32_t today);
// Writes the block back, merged under the flag lock with the file as it is
// now: only what this run changed (its flags; the re-armed flags and the day
// number when this run began a new day) goes into the file, so runs on other
// nodes keep their changes. The file is replaced atomically by exactly the
// 1322 bytes of the block (a longer file loses its tail); a failure ends the
// program.
void SaveDayBlock(Door& d, DayBlock& block);
// Re-arms every visit flag for today, in memory only.
void ResetDay(DayBlock& block, int32_t today);

// Reads record `index` of PLAYER.DAT (shared, with the busy-file retries).
// False, with nothing read, for an index outside 0 to 150. A file that stays
// busy or a record that cannot be read prints the error lines and ends the
// program.
bool LoadPlayer(Door& d, int16_t index, PlayerRecord& record);
// Writes record `index` of PLAYER.DAT in place, holding the record
// exclusively (with the busy-file retries) until it is flushed to disk; the
// file is never extended. False, with nothing written, for an index outside
// 0 to 150, and false after the error lines when the write fails: the one
// caller, the exit procedure, then goes on closing the door, and the program
// ends there.
bool SavePlayer(Door& d, int16_t index, const PlayerRecord& record);

// The name of the hand-off file of a node ("INFO." and the node number).
std::string HandOffFileName(Door& d, uint8_t node);
// Reads lines 1 to 14 of the node's hand-off file and the fairy flag; a
// file that cannot be read ends the program.
void ReadHandOff(Door& d, uint8_t node, HandOffLines& handoff);
// Rewrites the node's hand-off file atomically: the lines as read, with the
// fairy flag in line 4, the minutes left in line 5, and the numbers of lines
// 9 to 11 written anew. A failure ends the program.
void WriteHandOff(Door& d, uint8_t node, const HandOffLines& handoff);
