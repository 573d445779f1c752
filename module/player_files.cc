#include "module/player_files.h"

#include <algorithm>
#include <utility>

#include "config/shared_file.h"
#include "door/door.h"
#include "door/file_end.h"
#include "door/file_services.h"
#include "door/node_log.h"
#include "door/numbers.h"
#include "door/output.h"
#include "door/status.h"
#include "module/host_text.h"
#include "platform/files.h"
#include "platform/program_end.h"

namespace {

// Field offsets of the player record.
constexpr int kNameAt = 0;
constexpr int kHitPointsAt = 72;
constexpr int kMaxHitPointsAt = 78;
constexpr int kGoldAt = 109;
constexpr int kDefenseAt = 117;
constexpr int kStrengthAt = 119;
constexpr int kCharmAt = 121;
constexpr int kLevelAt = 127;
constexpr int kArmourAt = 131;
constexpr int kExperienceAt = 158;
constexpr int kSexAt = 162;
constexpr int kStatusAt = 170;
constexpr int kHorseAt = 180;
constexpr int kKidsAt = 210;
// The room of each text: up to the next field.
constexpr size_t kNameRoom = kHitPointsAt - kNameAt - 1;
constexpr size_t kArmourRoom = kExperienceAt - kArmourAt - 1;

// Day block layout.
constexpr int kFurtherTablesEnd = 604;
constexpr int kDayNumberAt = 1057;

template <size_t N>
int32_t GetInt(const std::array<uint8_t, N>& b, int at, int width) {
  uint32_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = (v << 8) | b[static_cast<size_t>(at + i)];
  if (width == 2) return static_cast<int16_t>(static_cast<uint16_t>(v));
  return static_cast<int32_t>(v);
}

template <size_t N>
void PutInt(std::array<uint8_t, N>& b, int at, int width, int32_t value) {
  auto v = static_cast<uint32_t>(value);
  for (int i = 0; i < width; ++i) {
    b[static_cast<size_t>(at + i)] = static_cast<uint8_t>(v & 0xFF);
    v >>= 8;
  }
}

std::string GetText(const std::array<uint8_t, kPlayerRecordSize>& b, int at, size_t room) {
  size_t length = std::min<size_t>(b[static_cast<size_t>(at)], room);
  return std::string(reinterpret_cast<const char*>(b.data()) + at + 1, length);
}

void PutText(std::array<uint8_t, kPlayerRecordSize>& b, int at, size_t room,
             std::string_view text) {
  size_t length = std::min(text.size(), room);
  b[static_cast<size_t>(at)] = static_cast<uint8_t>(length);
  std::copy_n(text.begin(), length, b.begin() + at + 1);
}

// A flag lock held for the life of this object, so that every way out
// (an end of the program included) releases it. A read takes it beside the
// other nodes' reads; a write takes it alone.
enum class FlagFor { kReading, kWriting };

class FlagLock {
 public:
  FlagLock(Door& d, std::string name, FlagFor use) : d_(d), name_(std::move(name)) {
    if (use == FlagFor::kReading)
      TakeFlagFileShared(d_, name_);
    else
      TakeFlagFile(d_, name_);
  }
  ~FlagLock() { Release(); }
  FlagLock(const FlagLock&) = delete;
  FlagLock& operator=(const FlagLock&) = delete;
  void Release() {
    if (held_) DropFlagFile(d_, name_);
    held_ = false;
  }

 private:
  Door& d_;
  std::string name_;
  bool held_ = true;
};

// Closes a file handle at every way out.
class HandleCloser {
 public:
  explicit HandleCloser(FileHandle h) : h_(h) {}
  ~HandleCloser() { FileClose(h_); }
  HandleCloser(const HandleCloser&) = delete;
  HandleCloser& operator=(const HandleCloser&) = delete;
  int Close() {
    int rc = FileClose(h_);
    h_ = kNoFile;
    return rc;
  }

 private:
  FileHandle h_;
};

std::string HostFile(Door& d, std::string_view name) {
  return d.handoff.DataDir + std::string(name);
}

// Reads the block from an open QUORVIN.DAT: 0, kDosReadPastEnd for a file
// shorter than the block, or the read's failure. *longer (when asked) tells
// of bytes beyond the block: a read of one byte more tells the file's
// length without a look at its size.
int ReadDayHandle(FileHandle h, std::array<uint8_t, kDayBlockSize>* out, bool* longer) {
  size_t got = 0;
  int rc = FileRead(h, out->data(), out->size(), &got);
  if (rc != kDosOk) return rc;
  if (got < out->size()) return kDosReadPastEnd;
  if (longer == nullptr) return kDosOk;
  uint8_t beyond = 0;
  rc = FileRead(h, &beyond, 1, &got);
  *longer = got > 0;
  return rc;
}

// Reads the block from QUORVIN.DAT. Answers 0, kDosFileNotFound when
// missing, or another error; a file shorter than the block is
// kDosReadPastEnd. *longer (when asked) tells of bytes beyond the block.
// Only "no such file" is missing: any other failure to open, read or
// close the file is answered as that failure.
int ReadDayFile(const std::string& name, std::array<uint8_t, kDayBlockSize>* out,
                bool* longer = nullptr) {
  if (longer != nullptr) *longer = false;
  // One open both tells whether the file is there (as the file-exists test
  // would: shared reading, others may do anything) and reads it.
  FileHandle h = kNoFile;
  int rc = FileOpen(name, FileAccess::kRead, FileSharing::kDenyNone, &h);
  if (rc != kDosOk) return rc;
  HandleCloser closer(h);
  rc = ReadDayHandle(h, out, longer);
  const int closed = closer.Close();
  return rc == kDosOk ? closed : rc;
}

// Where two blocks differ: the first and one past the last differing byte
// (an empty range when they are the same).
std::pair<size_t, size_t> ChangedRange(const std::array<uint8_t, kDayBlockSize>& a,
                                       const std::array<uint8_t, kDayBlockSize>& b) {
  size_t first = 0;
  while (first < a.size() && a[first] == b[first]) ++first;
  size_t end = a.size();
  while (end > first && a[end - 1] == b[end - 1]) --end;
  return {first, end};
}

// A change that lies within one sector of the disk goes down whole or not
// at all, so it can be written in place; a wider one replaces the file.
constexpr size_t kSectorSize = 512;

void NewDayBlock(DayBlock& block, int32_t today) {
  block.bytes.fill(0);
  std::fill(block.bytes.begin(), block.bytes.begin() + kFurtherTablesEnd, uint8_t{1});
  block.SetDayNumber(today);
}

// A hand-off number line, read like the module's whole numbers (blanks
// before it, an optional sign, decimal digits or "$" and hexadecimal digits,
// nothing after them; 0 for anything else) but kept in 32 bits.
int32_t HandOffNumber(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  bool hex = i < text.size() && text[i] == '$';
  if (hex) ++i;
  if (i == text.size()) return 0;
  uint64_t v = 0;
  size_t digits = 0;
  for (; i < text.size(); ++i, ++digits) {
    char c = text[i];
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (hex && c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else if (hex && c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else {
      return 0;
    }
    v = v * (hex ? 16 : 10) + static_cast<uint64_t>(digit);
    if (v > 0xFFFFFFFFull) return 0;
  }
  if (!hex && v > (negative ? 2147483648ull : 2147483647ull)) return 0;
  auto n = static_cast<int64_t>(hex ? static_cast<int32_t>(static_cast<uint32_t>(v))
                                    : static_cast<int64_t>(v));
  return static_cast<int32_t>(negative ? -n : n);
}

}  // namespace

bool ValidPlayerIndex(int index) { return index >= 0 && index < kVisitFlagCount; }

std::string PlayerRecord::Name() const { return GetText(bytes, kNameAt, kNameRoom); }
void PlayerRecord::SetName(std::string_view name) { PutText(bytes, kNameAt, kNameRoom, name); }
int16_t PlayerRecord::HitPoints() const {
  return static_cast<int16_t>(GetInt(bytes, kHitPointsAt, 2));
}
void PlayerRecord::SetHitPoints(int16_t v) { PutInt(bytes, kHitPointsAt, 2, v); }
int16_t PlayerRecord::MaxHitPoints() const {
  return static_cast<int16_t>(GetInt(bytes, kMaxHitPointsAt, 2));
}
void PlayerRecord::SetMaxHitPoints(int16_t v) { PutInt(bytes, kMaxHitPointsAt, 2, v); }
int32_t PlayerRecord::Gold() const { return GetInt(bytes, kGoldAt, 4); }
void PlayerRecord::SetGold(int32_t v) { PutInt(bytes, kGoldAt, 4, v); }
int16_t PlayerRecord::Defense() const { return static_cast<int16_t>(GetInt(bytes, kDefenseAt, 2)); }
void PlayerRecord::SetDefense(int16_t v) { PutInt(bytes, kDefenseAt, 2, v); }
int16_t PlayerRecord::Strength() const {
  return static_cast<int16_t>(GetInt(bytes, kStrengthAt, 2));
}
void PlayerRecord::SetStrength(int16_t v) { PutInt(bytes, kStrengthAt, 2, v); }
int16_t PlayerRecord::Charm() const { return static_cast<int16_t>(GetInt(bytes, kCharmAt, 2)); }
void PlayerRecord::SetCharm(int16_t v) { PutInt(bytes, kCharmAt, 2, v); }
int16_t PlayerRecord::Level() const { return static_cast<int16_t>(GetInt(bytes, kLevelAt, 2)); }
void PlayerRecord::SetLevel(int16_t v) { PutInt(bytes, kLevelAt, 2, v); }
std::string PlayerRecord::ArmourName() const { return GetText(bytes, kArmourAt, kArmourRoom); }
void PlayerRecord::SetArmourName(std::string_view name) {
  PutText(bytes, kArmourAt, kArmourRoom, name);
}
int32_t PlayerRecord::Experience() const { return GetInt(bytes, kExperienceAt, 4); }
void PlayerRecord::SetExperience(int32_t v) { PutInt(bytes, kExperienceAt, 4, v); }
uint8_t PlayerRecord::Sex() const { return bytes[kSexAt]; }
uint8_t PlayerRecord::Status() const { return bytes[kStatusAt]; }
void PlayerRecord::SetStatus(uint8_t v) { bytes[kStatusAt] = v; }
int16_t PlayerRecord::Horse() const { return static_cast<int16_t>(GetInt(bytes, kHorseAt, 2)); }
void PlayerRecord::SetHorse(int16_t v) { PutInt(bytes, kHorseAt, 2, v); }
int16_t PlayerRecord::Kids() const { return static_cast<int16_t>(GetInt(bytes, kKidsAt, 2)); }
void PlayerRecord::SetKids(int16_t v) { PutInt(bytes, kKidsAt, 2, v); }

uint8_t DayBlock::VisitFlag(int index) const {
  return ValidPlayerIndex(index) ? bytes[static_cast<size_t>(index)] : 0;
}

void DayBlock::SetVisitFlag(int index, uint8_t value) {
  if (ValidPlayerIndex(index)) bytes[static_cast<size_t>(index)] = value;
}

int32_t DayBlock::DayNumber() const { return GetInt(bytes, kDayNumberAt, 4); }
void DayBlock::SetDayNumber(int32_t day) { PutInt(bytes, kDayNumberAt, 4, day); }

int32_t ReadToday(Door& d) {
  std::string name = HostFile(d, "TIME.DAT");
  FlagLock lock(d, name, FlagFor::kReading);
  SharedTextFile f;
  AssignShared(f, name);
  const int there = OpenSharedForReading(d, f);
  if (there == kDosFileNotFound) {
    lock.Release();
    DoorPrintLine(d, "  `4ERROR: `%Time.dat does not exist.");
    EndForFile(name, "does not exist");
  }
  // A file that is there but cannot be used is no missing file: its reason
  // is the one told.
  if (there != kDosOk) EndForFileFailure();
  int32_t today = 0;
  int rc = ReadSharedNumber(f, &today);
  std::string rest;
  ReadSharedLine(f, &rest, 0);
  if (f.error != kDosOk) {
    const std::string why = LastFileFailureText();
    CloseShared(d, f);
    EndProgram(EndKind::kFileError, why);
  }
  if (CloseShared(d, f) != kDosOk) EndForFileFailure();
  if (rc != kDosOk) EndForFile(name, "holds no day number");
  return today;
}

void LoadDayBlock(Door& d, DayBlock& block, int32_t today) {
  std::string name = HostFile(d, "QUORVIN.DAT");
  {
    FlagLock lock(d, name, FlagFor::kReading);
    std::array<uint8_t, kDayBlockSize> bytes{};
    int rc = ReadDayFile(name, &bytes);
    if (rc == kDosOk) {
      block.bytes = bytes;
      block.loaded = bytes;
      block.day_reset = false;
      return;
    }
    if (rc == kDosReadPastEnd) EndForFile(name, "shorter than 1322 bytes");
    if (rc != kDosFileNotFound) EndForFileFailure();
  }
  NewDayBlock(block, today);
  block.loaded = block.bytes;
  block.day_reset = false;
  SaveDayBlock(d, block);
}

void SaveDayBlock(Door& d, DayBlock& block) {
  std::string name = HostFile(d, "QUORVIN.DAT");
  FlagLock lock(d, name, FlagFor::kWriting);
  std::array<uint8_t, kDayBlockSize> current{};
  bool longer = false;
  // Opened for reading and writing with compatible sharing, as the create
  // of a rewrite would be: the flag is what keeps other writers out. The
  // one handle reads the file as it is now and writes the change in place.
  // A file this user may read but not write is read as the check reads it
  // and replaced whole.
  FileHandle h = kNoFile;
  int rc = FileOpen(name, FileAccess::kReadWrite, FileSharing::kCompatible, &h);
  HandleCloser closer(h);
  if (rc == kDosOk) {
    rc = ReadDayHandle(h, &current, &longer);
  } else if (rc == kDosAccessDenied) {
    rc = ReadDayFile(name, &current, &longer);
  }
  if (rc == kDosFileNotFound) {
    // Written only where there is still no file: a file that the check
    // missed (or another program made meanwhile) is never written over, but
    // read and merged with after all.
    std::string_view bytes(reinterpret_cast<const char*>(block.bytes.data()), block.bytes.size());
    rc = WriteNewFile(name, bytes);
    if (rc == kDosOk) {
      block.loaded = block.bytes;
      block.day_reset = false;
      return;
    }
    if (rc != kDosFileExists) EndForFileFailure();
    rc = ReadDayFile(name, &current, &longer);
    if (rc == kDosFileNotFound) EndForFileFailure();
  }
  // The file as it is now, with this run's changes (no second block on the
  // stack: a node's stack pages, once used, stay its own).
  std::array<uint8_t, kDayBlockSize> merged = rc == kDosOk ? current : block.bytes;
  if (rc == kDosOk) {
    const int32_t day = block.DayNumber();
    if (block.day_reset && GetInt(merged, kDayNumberAt, 4) != day) {
      // This run began the new day and no other node has yet.
      std::fill(merged.begin(), merged.begin() + kVisitFlagCount, uint8_t{1});
      PutInt(merged, kDayNumberAt, 4, day);
    }
    // This run's own changes belong to its day; a file that another node
    // has meanwhile moved to another day keeps what it has.
    if (GetInt(merged, kDayNumberAt, 4) == day) {
      for (size_t i = 0; i < merged.size(); ++i)
        if (block.bytes[i] != block.loaded[i]) merged[i] = block.bytes[i];
    }
  } else if (rc != kDosReadPastEnd) {
    EndForFileFailure();
  }
  const auto [first, end] = ChangedRange(current, merged);
  const bool in_place = h != kNoFile && rc == kDosOk && !longer && first < end &&
                        first / kSectorSize == (end - 1) / kSectorSize;
  if (in_place) {
    // A visit's own change (its caller's flag) is a byte: written where it
    // is, under the flag, and flushed after the flag is dropped (the next
    // node need not wait for the disk), still before anything later is
    // written, the caller's record among them. A write that fails midway
    // puts the file's bytes back. What a killed rewrite left beside the
    // file goes first, as a rewrite would remove it, still under the flag;
    // anything under such a name that is no temporary of this user ends
    // the save before a byte is written.
    if (FileRemoveDeadTemporaries(name) != kDosOk) EndForFileFailure();
    int w = FileSeek(h, static_cast<int64_t>(first));
    if (w == kDosOk) w = FileWrite(h, merged.data() + first, end - first);
    if (w != kDosOk) {
      const FileFailure why = LastFileFailure();
      if (FileSeek(h, static_cast<int64_t>(first)) == kDosOk)
        FileWrite(h, current.data() + first, end - first);
      RestoreFileFailure(why);
      EndForFileFailure();
    }
    lock.Release();
    if (FileSyncData(h) != kDosOk || closer.Close() != kDosOk) EndForFileFailure();
  } else if (rc != kDosOk || first < end || longer) {
    // A short file is written whole from this run's block; a longer one is
    // written as the block alone, without its tail; a change over more than
    // a sector (a new day's flags and number) replaces the file. The
    // directory's flush comes after the flag is dropped and still before
    // anything later is written.
    closer.Close();
    std::string_view bytes(reinterpret_cast<const char*>(merged.data()), merged.size());
    if (WriteWholeFile(name, bytes, DirectorySync::kByCaller) != kDosOk) EndForFileFailure();
    lock.Release();
    FileSyncDirectory(name);
  }
  block.bytes = merged;
  block.loaded = merged;
  block.day_reset = false;
}

void ResetDay(DayBlock& block, int32_t today) {
  for (int i = 0; i < kVisitFlagCount; ++i) block.SetVisitFlag(i, 1);
  block.SetDayNumber(today);
  // What SaveDayBlock counts as this run's changes starts from here; the
  // re-arming itself is carried by day_reset.
  std::copy_n(block.bytes.begin(), kVisitFlagCount, block.loaded.begin());
  std::copy_n(block.bytes.begin() + kDayNumberAt, 4, block.loaded.begin() + kDayNumberAt);
  block.day_reset = true;
}

bool LoadPlayer(Door& d, int16_t index, PlayerRecord& record) {
  if (!ValidPlayerIndex(index)) return false;
  std::string name = HostFile(d, "PLAYER.DAT");
  int64_t at = static_cast<int64_t>(index) * kPlayerRecordSize;
  LockRange range{at, kPlayerRecordSize};
  SetShareMode(d, ShareReadDenyNone);
  FileHandle h = kNoFile;
  int rc = RetryWhileBusy(d, [&] { return DosOpen(d, name, &h, range); });
  if (rc != kDosOk) {
    DoorPrintLine(d, "");
    DoorPrintLine(d, "  `b** `%ERROR!  Can't open player.dat file, man. `b**");
    EndForFileFailure();
  }
  HandleCloser closer(h);
  if (FileSeek(h, at) != kDosOk) EndForFileFailure();
  std::array<uint8_t, kPlayerRecordSize> bytes{};
  bool first = true;
  rc = RetryWhileBusy(d, [&] {
    // Each try reads the record from its start.
    if (!first && FileSeek(h, at) != kDosOk) EndForFileFailure();
    first = false;
    size_t got = 0;
    int r = FileRead(h, bytes.data(), bytes.size(), &got);
    // A record beyond the end of the file cannot be read.
    return r == kDosOk && got < bytes.size() ? kDosReadPastEnd : r;
  });
  if (rc != kDosOk) {
    DoorPrintLine(d, "An error occurred reading PLAYER.DAT!");
    DoorPrintLine(d, "Halting!!!");
    closer.Close();
    if (rc == kDosReadPastEnd) EndForFile(name, "holds no record " + std::to_string(index));
    EndForFileFailure();
  }
  if (closer.Close() != kDosOk) {
    DoorPrintLine(d, "An error occurred reading PLAYER.DAT!");
    DoorPrintLine(d, "Halting!!!");
    EndForFileFailure();
  }
  record.bytes = bytes;
  return true;
}

bool SavePlayer(Door& d, int16_t index, const PlayerRecord& record) {
  if (!ValidPlayerIndex(index)) return false;
  std::string name = HostFile(d, "PLAYER.DAT");
  int64_t at = static_cast<int64_t>(index) * kPlayerRecordSize;
  LockRange range{at, kPlayerRecordSize};
  // Write access that keeps everyone out of the record; the record is also
  // read back under the same lock, so a write that fails can put the old
  // bytes back.
  SetShareMode(d, ShareWriteDenyAll);
  FileHandle h = kNoFile;
  int rc = RetryWhileBusy(
      d, [&] { return FileOpen(name, FileAccess::kReadWrite, FileSharing::kDenyAll, &h, range); });
  if (rc != kDosOk) {
    DoorPrintLine(d, "PLAYER.DAT not found!");
    DoorPrintLine(d, "Halting!");
    NoteEndFailure(d, EndKind::kFileError, LastFileFailureText());
    return false;
  }
  HandleCloser closer(h);
  const auto fail = [&](std::string_view what, std::string reason) {
    DoorPrintLine(d, "An error occurred " + std::string(what) + " PLAYER.DAT!");
    DoorPrintLine(d, "Halting!!!");
    closer.Close();
    NoteEndFailure(d, EndKind::kFileError, std::move(reason));
    return false;
  };
  // The record must be there already: the host's file is never extended.
  std::array<uint8_t, kPlayerRecordSize> old{};
  rc = RetryWhileBusy(d, [&] {
    int64_t size = 0;
    int r = FileSize(h, &size);
    if (r == kDosOk && size < at + kPlayerRecordSize) return kDosReadPastEnd;
    if (r == kDosOk) r = FileSeek(h, at);
    size_t got = 0;
    if (r == kDosOk) r = FileRead(h, old.data(), old.size(), &got);
    return r == kDosOk && got < old.size() ? kDosReadPastEnd : r;
  });
  if (rc == kDosReadPastEnd)
    return fail("reading", FullPathOf(name) + ": holds no record " + std::to_string(index));
  if (rc != kDosOk) return fail("reading", LastFileFailureText());
  // A write that fails midway (a full disk after a short write) would leave
  // the record half new and half old: the old bytes go back in, and only
  // when even that fails is the record named as possibly torn.
  bool torn = false;
  rc = RetryWhileBusy(d, [&] {
    int r = FileSeek(h, at);
    if (r != kDosOk) return r;
    r = FileWrite(h, record.bytes.data(), record.bytes.size());
    // On the disk before the record lock goes (the file's length stays).
    if (r == kDosOk) r = FileSyncData(h);
    if (r != kDosOk) {
      const FileFailure why = LastFileFailure();
      torn = !(FileSeek(h, at) == kDosOk && FileWrite(h, old.data(), old.size()) == kDosOk &&
               FileSyncData(h) == kDosOk);
      RestoreFileFailure(why);
    } else {
      torn = false;
    }
    return r;
  });
  if (rc == kDosOk) rc = closer.Close();
  if (rc != kDosOk) {
    std::string reason = LastFileFailureText();
    if (torn) reason += "; record " + std::to_string(index) + " may be torn";
    return fail("writing", std::move(reason));
  }
  return true;
}

std::string HandOffFileName(Door& d, uint8_t node) {
  return HostFile(d, "INFO." + IntToText(node));
}

void ReadHandOff(Door& d, uint8_t node, HandOffLines& handoff) {
  SharedTextFile f;
  AssignShared(f, HandOffFileName(d, node));
  if (OpenSharedForReading(d, f) != kDosOk) EndForFileFailure();
  for (std::string& line : handoff.lines) {
    if (!ReadSharedLine(f, &line, kHandOffLineLength)) line.clear();
  }
  if (f.error != 0) {
    // A failed read is no end of the file: the rewrite would lose the rest.
    const std::string why = LastFileFailureText();
    CloseShared(d, f);
    EndProgram(EndKind::kFileError, why);
  }
  if (CloseShared(d, f) != kDosOk) EndForFileFailure();
  const std::string& fairy = handoff.lines[3];
  handoff.Fairy = !fairy.empty() && fairy.back() == 'S';
}

void WriteHandOff(Door& d, uint8_t node, const HandOffLines& handoff) {
  std::string text;
  for (int i = 0; i < kHandOffLineCount; ++i) {
    const std::string& line = handoff.lines[static_cast<size_t>(i)];
    if (i == 3) {
      text += handoff.Fairy ? "FAIRY YES" : "FAIRY NO";
    } else if (i == 4) {
      text += IntToText(MinutesLeft(d));
    } else if (i >= 8 && i <= 10) {
      text += LongToText(HandOffNumber(line));
    } else {
      // A line carried over stays one line, without control bytes.
      text += HostTextForFile(line);
    }
    text += "\r\n";
  }
  if (WriteWholeFile(HandOffFileName(d, node), text) != kDosOk) EndForFileFailure();
}
