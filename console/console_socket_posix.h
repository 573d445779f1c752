// Unix-domain socket names of any length, and where a node's console socket
// lives: beside the node's lock file, or, where that file system cannot
// hold a socket, in the machine's runtime directory.
#pragma once

#include <string>

#include "platform/own_file_posix.h"

// Binds (or connects) the socket to the path. A path longer than the
// 108 bytes a socket address holds goes through the directory's descriptor
// (/proc/self/fd/N/name), so only the last name must fit. Answers 0 or -1
// with errno set.
int BindSocketTo(int fd, const std::string& path);
int ConnectSocketTo(int fd, const std::string& path);

// The socket's name in the runtime directory for a socket that would lie at
// `path` ($XDG_RUNTIME_DIR, else /run/user/<uid>, else a directory of this
// user's own under /tmp), made private to this user when missing. Empty
// when no such directory can be had, and then *why (when given) says which
// directory and why: one of another user's (squatted), open to others, a
// link.
std::string RuntimeSocketPath(const std::string& path, bool make, std::string* why = nullptr);

// Is `dir` a directory private to `uid` (not a link, its own, no access for
// anyone else)? Empty when it is, else "<dir>: <why not>".
std::string NotPrivateDirectory(const std::string& dir, uid_t uid);

// The peer of a connected Unix-domain socket, as the kernel tells it.
struct PeerCredentials {
  long pid = 0;
  long uid = -1;
};
bool PeerOf(int fd, PeerCredentials* peer);
// May this user attach to a node run by this process's user? Only that user
// and root.
bool PeerMayAttach(const PeerCredentials& peer);
