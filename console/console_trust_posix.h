// Whom `quorvin --console` trusts: only the node. Before a byte of the
// hello goes out, the socket it tries and the process that answers on it
// are checked against the node's lock file:
//
//   - the lock file is the console user's own (root's console: anyone's);
//   - the socket is the one its "socket" note names (a node without one
//     says "none": no name is ever guessed), it stands in the host
//     directory or in a directory private to the lock file's owner (the
//     node user's runtime directory), and it is a socket of that user;
//   - the process that answers (the kernel's SO_PEERCRED, taken when the
//     node called listen) runs as the lock file's owner, is the process the
//     lock file names, and holds the file's lock.
//
// Why the last is sound: the kernel's list of locks (/proc/locks) names,
// for each flock, the device and inode of its file and the process that
// took it; record-lock queries (F_OFD_GETLK) cannot tell whose an OFD or
// flock lock is. An exclusive flock on the file we read (by its device and
// inode, from the descriptor) can be taken only while nobody else holds it,
// so a process listed there while the node lives is the node. Another user
// who may read the file could take it only once the node is gone, and is
// then listed with her own process, which is not the one the file names;
// were that number reused by her process, her user still is not the file's
// owner. Only processes of the node's own user (who can do anything to the
// node anyway) pass all three.
#pragma once

#include <string>

struct NodeLockInfo;

// The socket to try for the node: empty, with *path set, when it may be
// tried; else why not.
std::string ConsoleSocketToTry(const NodeLockInfo& info, std::string* path);

// Empty when the process answering on the connected socket is the node the
// lock file tells of; else why it is not trusted.
std::string NotTheNode(int fd, const NodeLockInfo& info, const std::string& path);
