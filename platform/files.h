// The file layer: opens with an access mode and a sharing mode, create, read,
// write, seek, size, sync, close, delete, rename, and an atomic whole-file
// rewrite. Every call answers a DOS error code (0 = success), because the
// code above speaks in those codes (5 = access denied is retried by the
// callers of record files).
//
// Names are looked up without regard to case in their directory, as on DOS:
// "PLAYER.DAT" opens an existing "player.dat". A file that does not exist yet
// is created under the name as given.
//
// Sharing modes become open-file-description record locks taken at open
// time: modes that let others do anything take a shared lock, modes that keep
// others out take an exclusive one. A conflicting lock answers 5, and a
// missing lock service (ENOLCK) answers kDosNoLockService, a hard error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// DOS error codes the layer answers.
constexpr int kDosOk = 0;
constexpr int kDosFileNotFound = 2;
constexpr int kDosPathNotFound = 3;
constexpr int kDosTooManyOpenFiles = 4;
constexpr int kDosAccessDenied = 5;
constexpr int kDosInvalidHandle = 6;
constexpr int kDosInvalidAccess = 12;
constexpr int kDosSeekError = 25;
constexpr int kDosWriteFault = 29;
constexpr int kDosReadFault = 30;
constexpr int kDosGeneralFailure = 31;
constexpr int kDosNoLockService = 36;
constexpr int kDosDiskFull = 39;
constexpr int kDosFileExists = 80;
// A lock wait whose limit ran out (the lock still held by another handle).
constexpr int kDosLockTimedOut = 33;

// An open file; kNoFile while closed.
using FileHandle = int;
constexpr FileHandle kNoFile = -1;

enum class FileAccess { kRead, kWrite, kReadWrite };

// What the opener lets other opens do meanwhile.
enum class FileSharing {
  kCompatible,  // no lock: the opener coordinates by other means
  kDenyAll,     // exclusive lock
  kDenyWrite,   // shared lock
  kDenyRead,    // exclusive lock
  kDenyNone,    // shared lock
};

// The bytes a sharing lock covers; a length of 0 covers the whole file,
// however long it grows.
struct LockRange {
  int64_t start = 0;
  int64_t length = 0;
};

// The name under which an existing file is found (a case-insensitive match
// in its directory, an exact match first), or the name as given when there is
// none.
//
// Each name is looked up once per run: the spelling found (or the name as
// given, where nothing was found) is remembered, and the layer updates it
// where it creates, removes or renames a file itself. A directory is read
// at most once per run, where a name is missing under its exact spelling.
// A remembered "not there" is never trusted as it stands, since another
// program may have made the file meanwhile under another spelling: an open,
// delete or rename that finds nothing looks the name up again, so does a
// create (FileCreate, FileOpenOrCreate) under a name found missing, and an
// exclusive create (FileCreateNew, the flag files) gives way to the file in
// all lower or all upper case.
std::string FindFileName(std::string_view name);
// Forgets the names found so far (for tests that change a directory behind
// the layer's back).
void ForgetFoundNames();

// Opens an existing file. A sharing mode that needs a lock takes it without
// waiting; a conflict answers kDosAccessDenied.
//
// The host's files may be the sysop's symbolic links: every open and create
// of the layer follows a link only when its owner is this process's user,
// root, or the owner of the directory the link stands in. Any other link is
// refused (kDosAccessDenied, LastFileFailure().refused, the text naming the
// link, its owner and the rule), and nothing is opened through it.
int FileOpen(std::string_view name, FileAccess access, FileSharing sharing, FileHandle* out,
             LockRange range = {});
// Opens an existing file of the module's own (a flag file, the log as the
// flag queue), without a sharing lock: never through a symbolic link, and
// only a plain file of this process's user. A link, a FIFO, a directory or
// another user's file at the name is refused, as FileOpen refuses a link.
int FileOpenOwn(std::string_view name, FileAccess access, FileHandle* out);
// Creates the file for reading and writing, emptying an existing one.
int FileCreate(std::string_view name, FileHandle* out);
// Creates the file only if no file of that name (in any case) exists:
// kDosFileExists otherwise. Two processes can never both succeed.
int FileCreateNew(std::string_view name, FileHandle* out);
// Opens the file for reading and writing, creating it empty when missing;
// an existing file keeps its bytes.
int FileOpenOrCreate(std::string_view name, FileHandle* out);

// Locks on an open file, without waiting: a conflict answers
// kDosAccessDenied. The lock goes with the handle's close.
int FileLockExclusive(FileHandle h, LockRange range = {});
int FileLockShared(FileHandle h, LockRange range = {});
// Waits, asleep, until the exclusive lock is granted (a queue's wait: the
// system wakes one waiter when the holder gives the lock up, closes the file
// or dies). Each signal that interrupts the wait calls `on_signal`, which may
// end the program by an exception; then the wait goes on. Any other failure
// answers its error (kDosNoLockService without a lock service).
// With `limit_ms` above 0 the wait ends at that limit, if the lock has not
// come by then, with kDosLockTimedOut (ETIMEDOUT in LastFileFailure()): a
// timer signal for this thread interrupts the sleep (platform/lock_alarm_posix.h).
int FileLockExclusiveWait(FileHandle h, LockRange range, const std::function<void()>& on_signal,
                          int limit_ms = 0);
// The same for a shared lock: it waits only while another handle holds the
// range exclusively.
int FileLockSharedWait(FileHandle h, LockRange range, const std::function<void()>& on_signal,
                       int limit_ms = 0);
// Gives up this handle's lock on the range.
int FileUnlock(FileHandle h, LockRange range);
// What lock other handles hold on the range, as an exclusive lock of this
// handle would meet it: none, shared only, or exclusive; *where (when asked)
// is the range that lock covers.
enum class LockHeld { kNone, kShared, kExclusive };
int FileLockHeldByOthers(FileHandle h, LockRange range, LockHeld* held, LockRange* where = nullptr);

// The node log's writers take their append turn on the log's bytes below
// this offset only, far beyond any log's size: the ranges from here on are
// free for locks of other kinds on the log (the flag queues).
constexpr int64_t kLogTurnEnd = int64_t{1} << 62;

// Reads up to n bytes; *got is how many came (0 at the end of the file).
int FileRead(FileHandle h, void* buffer, size_t n, size_t* got);
// Writes all n bytes or answers an error (a short write on a full disk is
// kDosDiskFull).
int FileWrite(FileHandle h, const void* data, size_t n);
int FileSeek(FileHandle h, int64_t position);
int FileSize(FileHandle h, int64_t* size);
// Cuts the file to the given length.
int FileTruncate(FileHandle h, int64_t length);
// Flushes the file's data to the disk.
int FileSync(FileHandle h);
// Flushes the file's bytes but not its times: for a write in place that
// leaves the file's length as it was, whose bytes are then as safe as
// FileSync makes them, without a commit of the file system's journal (which
// every other node's file operations would wait for).
int FileSyncData(FileHandle h);
// Closes the handle (its locks go with it). kNoFile is accepted and ignored.
int FileClose(FileHandle h);

int FileDelete(std::string_view name);
int FileRename(std::string_view from, std::string_view to);

// True when both names lead to the same file on disk (the handle's file is
// still the one the name finds).
bool FileIsNamed(FileHandle h, std::string_view name);

// Replaces the whole file atomically: the bytes go to a temporary file in the
// same directory, which is flushed to disk and renamed over the old file.
// Any failure (a full disk included) answers an error, removes the temporary
// file and leaves the old file as it was. An existing file keeps its
// permission bits. A symbolic link that the link rule allows (FileOpen) is
// kept: the file it leads to is replaced, its temporary made beside that
// file; any other link is refused. Temporaries of earlier rewrites of the
// same file that no live process holds (a writer killed midway) are removed
// first (FileRemoveDeadTemporaries, whose refusals end the rewrite); a
// writer holds a lock on its temporary until the rename.
//
// The directory is flushed after the rename, so the new file stays after a
// crash; kByCaller leaves that to the caller (FileSyncDirectory), for a
// rewrite under a flag whose flush need not keep the other nodes waiting.
enum class DirectorySync { kNow, kByCaller };
int WriteWholeFile(std::string_view name, std::string_view bytes,
                   DirectorySync sync = DirectorySync::kNow);
// Flushes the directory of the named file to the disk (a rename in it made
// to last), as a best effort.
void FileSyncDirectory(std::string_view name);

// Removes, once per run and file, the temporaries that writers killed in
// the middle of a rewrite of the named file left behind (as a rewrite
// does first), for a file that is written in place instead. To be called
// where no other writer of the file can be renaming a temporary over it
// (under the file's flag). Anything under a temporary's name that is not a
// plain file of this process's user (a link, a FIFO, a directory, another
// user's file) is left alone and refused, as a rewrite refuses it: the
// answer is then kDosAccessDenied with the refusal kept; otherwise 0.
int FileRemoveDeadTemporaries(std::string_view name);

// An atomic rewrite in pieces: FileBeginReplace opens the temporary file,
// FileWrite fills it, FileCommitReplace flushes, closes and renames it over
// the target; FileAbandonReplace throws it away.
struct FileReplacement {
  FileHandle handle = kNoFile;
  std::string target;
  std::string temp;
  int mode = -1;  // permission bits to give the new file
};
int FileBeginReplace(std::string_view name, FileReplacement* r);
int FileCommitReplace(FileReplacement* r, DirectorySync sync = DirectorySync::kNow);
void FileAbandonReplace(FileReplacement* r);

// Creates the file with these bytes only where no file of that name is
// (in any case): the bytes go to a temporary file, flushed, which is then
// linked in under the name, so the file appears whole or not at all and an
// existing file is never replaced. kDosFileExists when there is one.
int WriteNewFile(std::string_view name, std::string_view bytes);

// Reads a whole file of at most max_bytes (a longer file answers
// kDosGeneralFailure and nothing).
int ReadWholeFile(std::string_view name, std::string* out, size_t max_bytes);

// Fault injection for tests: every call of the layer into the system (an
// open or create, a read, write, seek, size, truncate, sync, close, delete,
// rename and lock) first asks the hook; a non-zero answer (an errno value
// such as ENOSPC or EIO) makes that call fail as if the system had failed it.
// EINTR is an interrupted call: the layer asks again, as it tries the call
// again. kFaultShortWrite makes a write put only part of its bytes down,
// as the system may, and the layer goes on with the rest (asking again).
enum class FileOp { kWrite, kSync, kClose, kRename, kLock, kRead, kOpen, kStat, kSeek, kTruncate, kDelete };
constexpr int kFaultShortWrite = -1;
using FileFaultHook = std::function<int(FileOp op, std::string_view path)>;
void SetFileFaultHook(FileFaultHook hook);  // an empty hook removes it
// What the hook answers for this call (0 without a hook), for the
// platform's writers that call the system themselves (the node log).
int AskFileFault(FileOp op, std::string_view path);
// "reading", "writing", "locking"...: how a message names the operation.
const char* FileOpVerb(FileOp op);

// The layer's last failure: the full path of the file and the system's
// reason (an errno value; 0 when the failure had no system reason, such as a
// directory where a file was expected). Every call that answers an error
// sets it, so the code above can name the file and the reason when a
// failure ends the visit.
struct FileFailure {
  std::string path;
  int err = 0;
  int dos = kDosOk;
  FileOp op = FileOp::kOpen;  // the operation that failed
  // What to say of a failure without a system reason (err 0).
  std::string note;
  // The file was refused by the link rule or the own-file rule.
  bool refused = false;
};
const FileFailure& LastFileFailure();
// Puts back a failure recorded earlier, so that the clean-up after a failure
// (whose own calls may fail too) does not change what is reported.
void RestoreFileFailure(const FileFailure& failure);
// "<full path>: <the system's reason> while <operation>" (such as
// ".../PLAYER.DAT: No space left on device while writing"), for messages and
// the node log.
std::string LastFileFailureText();

// The full path of the file a name finds (as FindFileName finds it), for
// messages that must name the file.
std::string FullPathOf(std::string_view name);

// The DOS error code for an errno value.
int DosErrorFromErrno(int err);
