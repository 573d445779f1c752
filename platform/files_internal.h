// What the file layer's own files share (platform/file_*_posix.cc and
// platform/file_failure.cc); nothing outside the layer includes it. The
// layer's interface is platform/files.h.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_trust_posix.h"
#include "platform/files.h"

namespace file_layer {

// Failures and the fault hook (file_failure.cc).

// The hook's answer for one call; an interrupted call (EINTR) is asked
// again, as the layer tries an interrupted system call again.
int Fault(FileOp op, std::string_view path);
// The full path of a name, for the record of a failure.
std::string FullPath(std::string_view path);
// Records a failure and answers its DOS error code (the errno value's own
// where none is given).
int Failed(FileOp op, std::string_view path, int err, int dos);
int Failed(FileOp op, std::string_view path, int err);
// A failure without a system reason, which the note says.
int FailedWithNote(std::string_view path, int dos, std::string note);
// A file refused by the link rule or the own-file rule.
int Refused(const FileRefusal& refusal);

// Names (file_names_posix.cc).

char FoldCase(char c);
bool SameIgnoringCase(std::string_view a, std::string_view b);
// Splits "dir/base" into "dir/" and "base"; a bare name has an empty dir.
void SplitName(std::string_view name, std::string* dir, std::string* base);
// The key of a name among the names found: the directory's full path and
// the name folded to upper case.
std::string FoundKey(const std::string& dir, const std::string& base);
// The directory's entries: as this run first read them, or read now when
// `fresh`. nullptr when the directory cannot be read.
const std::vector<std::string>* Listing(const std::string& dir, bool fresh);
// Records the spelling under which the name's file now is (or is to be
// created), after the layer itself created, renamed or removed it.
void NoteSpelling(std::string_view path, std::string_view spelling_path, bool there);
// True when the name's file is there under its spelling in all lower case
// or all upper case, other than `path`'s own; *other is that spelling's path.
bool OtherSpelling(const std::string& path, std::string* other);
// After an open found nothing under the remembered spelling: the name
// looked up afresh. True when that gives another spelling than the one
// tried, worth one more attempt.
bool FindAfresh(std::string_view name, const std::string& tried, std::string* path);
// The spelling to create a file under (looked up afresh where the name was
// found missing).
std::string SpellingToCreate(std::string_view name);

// Opens and the open handles (file_open_posix.cc).

// The name the handle was opened under, for the fault hook and messages.
std::string NameOf(FileHandle h);
// Records the open descriptor as a handle of the layer, opened under `name`
// (`st` the file the open checked, when known), and answers kDosOk.
int Remember(int fd, std::string name, FileHandle* out, const struct stat* st = nullptr);
// Forgets the handle's record (before its descriptor is closed).
void ForgetHandle(FileHandle h);
// Whom an open trusts: a host's file may be reached through a link the link
// rule allows; the module's own file through none, and must be a plain file
// of this process's user (platform/file_trust_posix.h).
enum class Trust { kHostFile, kOwnFile };
// Opens with the given flags, refusing directories and anything else that
// is not a regular file, and links as `trust` says. The open itself does
// not block (a FIFO would wait there for a writer for ever); the descriptor
// blocks again afterwards.
int OpenRegular(const std::string& path, int flags, mode_t mode, int* fd_out,
                struct stat* st_out = nullptr, Trust trust = Trust::kHostFile);

// Locks (file_locks_posix.cc).

// Takes (or, with F_UNLCK, gives up) the lock of that fcntl type on the
// range; with `on_signal` it waits, asleep, until the lock is granted, or
// with `limit_ms` above 0 until that limit at most (kDosLockTimedOut).
int SetLock(FileHandle h, short type, LockRange range,
            const std::function<void()>* on_signal = nullptr, int limit_ms = 0);

// Whole-file rewrites (file_rewrite_posix.cc).

// Flushes the directory of `path` to the disk, as a best effort.
void SyncDirectoryOf(const std::string& path);
// The file a name finally leads to through its chain of symbolic links,
// each link checked by the link rule: 0 or an errno value (EPERM with
// *refused for a refused link); *final is what the last lookup found, and
// *exists whether it found a file at all.
int ResolveLinks(const std::string& name, std::string* out, struct stat* final, bool* exists,
                 FileRefusal* refused);

// Dead temporaries (file_temporaries_posix.cc).

// Removes the dead temporaries of `base` in `dir`, the first time this run
// asks for that file: false when one was refused (the refusal recorded).
bool RemoveDeadTemporariesOnce(const std::string& dir, const std::string& base);
// Forgets which files' temporaries are gone (with the names found).
void ForgetCleanedFiles();

}  // namespace file_layer
