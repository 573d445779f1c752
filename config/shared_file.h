// Shared file access between nodes: the DOS open mode chosen for the next
// open (FileOpenMode, set by SetShareMode from a ShareType), the clock in
// seconds since midnight with its elapsed-time test, the busy-file retry rule
// of the player file, and the shared text file whose opens go through the
// sharing modes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "platform/files.h"

struct Door;

// The wanted kind of the next open.
enum ShareType : uint8_t {
  ShareReadDenyWrite = 0,
  ShareWriteDenyAll = 1,
  ShareReadWrite = 2,
  ShareReadDenyNone = 3,
  ShareWriteDenyNone = 4,
};

// The run's shared-file state (one per run, in Door).
struct ShareState {
  // DOS open mode for the next open: access in bits 0 to 2, sharing in bits
  // 4 to 6. 2 is read and write, compatibility sharing.
  uint8_t FileOpenMode = 2;
  // The DOS error of the last failed open or create of a shared text file.
  uint16_t LastDosError = 0;
  // Flag files this run has taken, with the handle that marks them as held
  // by a live process (door/file_services.cc).
  std::map<std::string, FileHandle> held_flags;
  // The file whose byte ranges queue this program's own nodes in front of
  // each flag (the module's log; empty for no queue), kept open for the run
  // once opened, and the flag whose queue place this run holds.
  std::string flag_queue_file;
  FileHandle flag_queue = kNoFile;
  std::string queued_flag;
  // The queue file opened for reading too (shared places need that), and
  // whether the place held is a shared one.
  bool flag_queue_readable = false;
  bool queued_shared = false;
  // How long a wait for a queue place (or the readers' turn) may last
  // before the queue is given up for that flag (door/file_services.cc),
  // whether the log has told of such a wait in this run, and the flag whose
  // queue wait ran out in the take under way (a reader then takes the flag
  // alone, without the readers' turn).
  int flag_queue_limit_ms = 2000;
  bool flag_queue_slow_told = false;
  std::string queue_given_up;
  // Of the flags held, those held together with other readers of the file
  // (TakeFlagFileShared).
  std::set<std::string> shared_flags;
};

// FileOpenMode for a ShareType under the given DOS major version; a value
// outside 0 to 4 leaves the current mode.
uint8_t FileOpenModeFor(int type, int dos_major, uint8_t current);
// Sets d.share.FileOpenMode for the type, asking the DOS version first.
void SetShareMode(Door& d, int type);

// The time of day as seconds since midnight, to the hundredth.
double SecondsNow(Door& d);
// True when at least the given whole seconds have passed since start (a value
// of SecondsNow); copes with one pass through midnight.
bool TimeElapsed(Door& d, double start, int32_t seconds);

// The busy-file retry rule: makes the attempt until it answers anything but 5
// (access denied), waiting 500 ms after each 5, for up to 10 seconds from the
// first attempt. Answers the last result.
int RetryWhileBusy(Door& d, const std::function<int()>& attempt);

// Opens an existing file with d.share.FileOpenMode: its access bits and its
// sharing bits, the sharing lock covering the given bytes.
int DosOpen(Door& d, std::string_view name, FileHandle* out, LockRange range = {});

// The DOS error that reading a number at the end of the text answers
// ("read past end of file"), and the one for text that is no number.
constexpr int kDosReadPastEnd = 100;
constexpr int kDosInvalidNumber = 106;

// A text file whose opens go through the sharing modes, with a buffer of 128
// bytes. Lines end in CR LF when written; a line read ends at CR, LF or CR LF,
// and the byte 1Ah ends the text.
enum class SharedMode { kClosed, kInput, kOutput };
constexpr size_t kSharedBufferSize = 128;

struct SharedTextFile {
  FileHandle handle = kNoFile;
  SharedMode mode = SharedMode::kClosed;
  std::string name;
  std::array<char, kSharedBufferSize> buffer{};
  size_t fill = 0;
  size_t position = 0;
  bool at_end = false;  // input: the text has ended
  int error = 0;        // the first failed write, or the read that failed
  // A created file is written to a temporary file that replaces the old one
  // when closed, so a full disk or a crash never leaves a short file.
  FileReplacement replacement;
  bool replacing = false;
  // An append: where it began, and the bytes from there to the old end of
  // the file (an end-of-text byte and what followed it), so that an append
  // that fails puts the file back as it was.
  int64_t append_at = -1;
  std::string append_tail;
};

// Binds the variable to the name, closed.
void AssignShared(SharedTextFile& f, std::string_view name);
// Opens for reading (read, others may do anything). Answers 0 or the DOS
// error, also kept in d.share.LastDosError.
int OpenSharedForReading(Door& d, SharedTextFile& f);
// Creates the file (an existing one is replaced when it is closed).
int CreateShared(Door& d, SharedTextFile& f);
// Opens for appending, creating a missing file: writes go to the first 1Ah in
// the last 128-byte block of the file, or to its end. The file stays locked
// against other appenders from finding the end until it is closed, so lines
// that nodes append at once never overwrite each other. Waits up to 10
// seconds for another appender.
int AppendShared(Door& d, SharedTextFile& f);

// Reads one line, keeping at most max_length characters of it (the rest of
// the line is skipped). False at the end of the text, when no line is left.
bool ReadSharedLine(SharedTextFile& f, std::string* line, size_t max_length = 255);
// Reads a whole number: skips blanks and line ends, then takes an optional
// sign and decimal digits; what follows on the line stays unread. Answers
// kDosReadPastEnd at the end of the text and kDosInvalidNumber for text that
// is no number or does not fit 32 bits.
int ReadSharedNumber(SharedTextFile& f, int32_t* value);
// True when nothing is left to read.
bool SharedEof(SharedTextFile& f);

void WriteShared(SharedTextFile& f, std::string_view text);
void WriteSharedLine(SharedTextFile& f, std::string_view text);
// Writes out the buffer and closes. Answers the first error of the writes,
// the flush and the close (0 when all went well); a created file that failed
// leaves the old file as it was, and an append whose writes failed is cut
// back to the file as it was before it.
int CloseShared(Door& d, SharedTextFile& f);
