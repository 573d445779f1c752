#include "config/shared_file.h"

#include <cstring>

#include "door/door.h"
#include "door/local_screen.h"
#include "platform/program_end.h"
#include "platform/signals.h"

namespace {

constexpr char kEndOfText = 0x1A;
constexpr int kBusyWaitMs = 500;
constexpr int kBusyLimitSeconds = 10;
// An appender holds its lock only while it writes a few lines, so another
// appender looks again soon.
constexpr int kAppendWaitMs = 10;

// Seconds in whole hundredths, rounded to the nearest (half away from
// zero), without the maths library.
int64_t RoundedHundredths(double seconds) {
  return static_cast<int64_t>(seconds * 100.0 + (seconds < 0 ? -0.5 : 0.5));
}

void ResetBuffer(SharedTextFile& f) {
  f.fill = 0;
  f.position = 0;
  f.at_end = false;
  f.error = 0;
}

// Input: makes sure a byte is in the buffer; false at the end of the text.
// A failed read ends the text too, and is kept in f.error, so a reader can
// tell it from the end of the file.
bool Fill(SharedTextFile& f) {
  if (f.mode != SharedMode::kInput || f.at_end) return false;
  if (f.position < f.fill) return true;
  size_t got = 0;
  const int rc = FileRead(f.handle, f.buffer.data(), f.buffer.size(), &got);
  if (rc != kDosOk || got == 0) {
    if (rc != kDosOk && f.error == 0) f.error = rc;
    f.at_end = true;
    f.fill = f.position = 0;
    return false;
  }
  f.fill = got;
  f.position = 0;
  return true;
}

// The next byte without taking it; -1 at the end of the text.
int Peek(SharedTextFile& f) {
  if (!Fill(f)) return -1;
  char c = f.buffer[f.position];
  if (c == kEndOfText) {
    f.at_end = true;
    return -1;
  }
  return static_cast<unsigned char>(c);
}

void Flush(SharedTextFile& f) {
  if (f.fill == 0) return;
  if (f.error == 0) f.error = FileWrite(f.handle, f.buffer.data(), f.fill);
  f.fill = 0;
}

// Where an append writes: the first 1Ah in the last 128-byte block, or the
// end of the file.
int FindEndOfText(FileHandle h, int64_t* position, std::string* tail) {
  tail->clear();
  int64_t size = 0;
  int rc = FileSize(h, &size);
  if (rc != kDosOk) return rc;
  if (size == 0) {
    *position = 0;
    return kDosOk;
  }
  int64_t block = (size - 1) / static_cast<int64_t>(kSharedBufferSize) *
                  static_cast<int64_t>(kSharedBufferSize);
  rc = FileSeek(h, block);
  if (rc != kDosOk) return rc;
  char bytes[kSharedBufferSize];
  size_t got = 0;
  rc = FileRead(h, bytes, sizeof bytes, &got);
  if (rc != kDosOk) return rc;
  const void* eot = std::memchr(bytes, kEndOfText, got);
  *position = block + (eot ? static_cast<const char*>(eot) - bytes : static_cast<int64_t>(got));
  tail->assign(bytes + (*position - block), bytes + got);
  return FileSeek(h, *position);
}

// An end signal ends a busy-file wait of the visit at once (the sleep
// returns early for it). In the exit procedure, which has taken the
// procedure out of the door, the wait goes on to its limit, so the caller's
// record is still written when the file frees up.
void EndBusyWaitOnSignal(Door& d) {
  if (EndSignalPending() && d.exit_procedure) EndProgram(EndKind::kSignal, EndSignalName());
}

}  // namespace

uint8_t FileOpenModeFor(int type, int dos_major, uint8_t current) {
  static constexpr uint8_t kDos3[] = {0x20, 0x11, 0x02, 0x40, 0x41};
  static constexpr uint8_t kDos2[] = {0x00, 0x01, 0x02, 0x00, 0x01};
  if (type < 0 || type > 4) return current;
  return dos_major >= 3 ? kDos3[type] : kDos2[type];
}

void SetShareMode(Door& d, int type) {
  d.share.FileOpenMode = FileOpenModeFor(type, DosVersion().major, d.share.FileOpenMode);
}

double SecondsNow(Door& d) {
  TimeOfDay t = d.clock.Now();
  return t.hours * 3600.0 + t.minutes * 60.0 + t.seconds + t.hundredths / 100.0;
}

bool TimeElapsed(Door& d, double start, int32_t seconds) {
  if (SecondsNow(d) < start) start -= 86400.0;
  // Counted in whole hundredths, so 10.00 s is never 9.999... s.
  int64_t elapsed = RoundedHundredths(SecondsNow(d)) - RoundedHundredths(start);
  int64_t whole = elapsed >= 0 ? elapsed / 100 : -((-elapsed + 99) / 100);
  return whole >= seconds;
}

int RetryWhileBusy(Door& d, const std::function<int()>& attempt) {
  double start = SecondsNow(d);
  for (;;) {
    int rc = attempt();
    if (rc != kDosAccessDenied) return rc;
    EndBusyWaitOnSignal(d);
    d.clock.SleepMs(kBusyWaitMs);
    EndBusyWaitOnSignal(d);
    if (TimeElapsed(d, start, kBusyLimitSeconds)) return rc;
  }
}

int DosOpen(Door& d, std::string_view name, FileHandle* out, LockRange range) {
  *out = kNoFile;
  uint8_t mode = d.share.FileOpenMode;
  FileAccess access;
  switch (mode & 0x07) {
    case 0:
      access = FileAccess::kRead;
      break;
    case 1:
      access = FileAccess::kWrite;
      break;
    case 2:
      access = FileAccess::kReadWrite;
      break;
    default:
      return kDosInvalidAccess;
  }
  static constexpr FileSharing kSharing[] = {FileSharing::kCompatible, FileSharing::kDenyAll,
                                             FileSharing::kDenyWrite, FileSharing::kDenyRead,
                                             FileSharing::kDenyNone};
  int sharing = (mode >> 4) & 0x07;
  if (sharing > 4) return kDosInvalidAccess;
  return FileOpen(name, access, kSharing[sharing], out, range);
}

void AssignShared(SharedTextFile& f, std::string_view name) {
  f = SharedTextFile{};
  // The whole name is kept: paths here are not bound to DOS's 64 characters.
  f.name = std::string(name);
}

int OpenSharedForReading(Door& d, SharedTextFile& f) {
  if (f.mode != SharedMode::kClosed) CloseShared(d, f);
  d.share.LastDosError = 0;
  SetShareMode(d, ShareReadDenyNone);
  int rc = DosOpen(d, f.name, &f.handle);
  ResetBuffer(f);
  if (rc == kDosOk) f.mode = SharedMode::kInput;
  d.share.LastDosError = static_cast<uint16_t>(rc);
  SetShareMode(d, ShareReadWrite);
  return rc;
}

int CreateShared(Door& d, SharedTextFile& f) {
  if (f.mode != SharedMode::kClosed) CloseShared(d, f);
  d.share.LastDosError = 0;
  int rc = FileBeginReplace(f.name, &f.replacement);
  ResetBuffer(f);
  if (rc == kDosOk) {
    f.handle = f.replacement.handle;
    f.replacing = true;
    f.mode = SharedMode::kOutput;
  }
  d.share.LastDosError = static_cast<uint16_t>(rc);
  SetShareMode(d, ShareReadWrite);
  return rc;
}

int AppendShared(Door& d, SharedTextFile& f) {
  if (f.mode != SharedMode::kClosed) CloseShared(d, f);
  d.share.LastDosError = 0;
  SetShareMode(d, ShareReadWrite);
  ResetBuffer(f);
  // Opened in place, created only when missing: an existing file that
  // cannot be opened is reported, never emptied.
  FileHandle h = kNoFile;
  int rc = FileOpenOrCreate(f.name, &h);
  if (rc == kDosOk) {
    double start = SecondsNow(d);
    while ((rc = FileLockExclusive(h)) == kDosAccessDenied &&
           !TimeElapsed(d, start, kBusyLimitSeconds)) {
      if (EndSignalPending() && d.exit_procedure) FileClose(h);
      EndBusyWaitOnSignal(d);
      d.clock.SleepMs(kAppendWaitMs);
    }
  }
  int64_t end = 0;
  std::string tail;
  if (rc == kDosOk) rc = FindEndOfText(h, &end, &tail);
  if (rc != kDosOk) {
    FileClose(h);
  } else {
    f.handle = h;
    f.mode = SharedMode::kOutput;
    f.append_at = end;
    f.append_tail = std::move(tail);
  }
  d.share.LastDosError = static_cast<uint16_t>(rc);
  SetShareMode(d, ShareReadWrite);
  return rc;
}

bool ReadSharedLine(SharedTextFile& f, std::string* line, size_t max_length) {
  line->clear();
  if (Peek(f) < 0) return false;
  for (;;) {
    int c = Peek(f);
    if (c < 0) return true;
    ++f.position;
    if (c == '\n') return true;
    if (c == '\r') {
      if (Peek(f) == '\n') ++f.position;
      return true;
    }
    if (line->size() < max_length) line->push_back(static_cast<char>(c));
  }
}

int ReadSharedNumber(SharedTextFile& f, int32_t* value) {
  *value = 0;
  int c = Peek(f);
  while (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
    ++f.position;
    c = Peek(f);
  }
  if (c < 0) return kDosReadPastEnd;
  bool negative = false;
  if (c == '+' || c == '-') {
    negative = c == '-';
    ++f.position;
    c = Peek(f);
  }
  if (c < '0' || c > '9') return kDosInvalidNumber;
  int64_t n = 0;
  bool too_big = false;
  while (c >= '0' && c <= '9') {
    n = n * 10 + (c - '0');
    if (n > 2147483648LL) {
      too_big = true;
      n = 2147483648LL;
    }
    ++f.position;
    c = Peek(f);
  }
  if (negative) n = -n;
  if (too_big || n > INT32_MAX || n < INT32_MIN) return kDosInvalidNumber;
  *value = static_cast<int32_t>(n);
  return kDosOk;
}

bool SharedEof(SharedTextFile& f) { return Peek(f) < 0; }

void WriteShared(SharedTextFile& f, std::string_view text) {
  if (f.mode != SharedMode::kOutput) return;
  for (char c : text) {
    f.buffer[f.fill++] = c;
    if (f.fill == f.buffer.size()) Flush(f);
  }
}

void WriteSharedLine(SharedTextFile& f, std::string_view text) {
  WriteShared(f, text);
  WriteShared(f, "\r\n");
}

int CloseShared(Door& d, SharedTextFile& f) {
  int rc = kDosOk;
  if (f.mode == SharedMode::kOutput) {
    Flush(f);
    rc = f.error;
  }
  if (f.replacing) {
    f.replacement.handle = f.handle;
    if (rc == kDosOk) {
      rc = FileCommitReplace(&f.replacement);
    } else {
      FileAbandonReplace(&f.replacement);
    }
    f.replacing = false;
  } else if (f.handle != kNoFile) {
    // A failed append is cut back while this still holds the file's lock,
    // so no torn line stays for the next append to be glued onto. The
    // failure stays the one reported.
    if (rc != kDosOk && f.append_at >= 0) {
      const FileFailure why = LastFileFailure();
      if (FileTruncate(f.handle, f.append_at) == kDosOk && !f.append_tail.empty() &&
          FileSeek(f.handle, f.append_at) == kDosOk)
        FileWrite(f.handle, f.append_tail.data(), f.append_tail.size());
      RestoreFileFailure(why);
    }
    int closed = FileClose(f.handle);
    if (rc == kDosOk) rc = closed;
  }
  f.append_at = -1;
  f.append_tail.clear();
  f.handle = kNoFile;
  f.mode = SharedMode::kClosed;
  ResetBuffer(f);
  SetShareMode(d, ShareReadWrite);
  return rc;
}
