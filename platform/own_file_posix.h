// The check every file of the node's own (its lock file, its console
// socket) passes before the node writes it or trusts it: the name is never
// followed as a link, and what stands there is of the kind expected and
// belongs to the node's user. A link, a FIFO, a directory or another user's
// file at that name is refused, with the name, the owner and the reason.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

// What a directory entry is, as a message names it: "a symbolic link",
// "a FIFO", "a directory", "a socket", "a plain file", "a device".
std::string EntryKindText(mode_t mode);

// Empty when `st` (taken without following a link: lstat, or fstat of a
// descriptor opened with O_NOFOLLOW) is of the kind `want` (S_IFREG,
// S_IFSOCK), owned by `uid` and, for a plain file, has no other name (a hard
// link made to another file of this user). Else "<path>: <kind> of user
// <name>: <reason>".
std::string NotOwnEntry(const std::string& path, const struct stat& st, mode_t want, uid_t uid);

// The same for whatever stands at the name now (lstat); ENOENT and other
// failures of the look are "<path>: <reason>".
std::string NotOwnEntryAt(const std::string& path, mode_t want, uid_t uid);

// The user's login name, or empty where the system knows none.
std::string LoginName(uid_t uid);

// The user's login name, or "uid N".
std::string UserName(long uid);
