// The sysop's side of a node's console: `quorvin --console NODE [HOST_DIR]`
// attaches this terminal to the node's local screen and keyboard, and
// `quorvin --nodes [HOST_DIR]` lists the nodes running in a host directory.
#pragma once

#include <string>
#include <vector>

#include "console/console_protocol.h"

struct NodeLockInfo;

// The console socket's name that goes with a node's lock file (QUORVIN1.LCK
// gives QUORVIN1.SCK, in the same directory).
std::string ConsoleSocketPathFor(const std::string& lock_path);
// The lock file's "socket" note of a node that could offer no console
// socket (the note is otherwise the socket's full path).
inline constexpr const char* kNoConsoleSocket = "none";

// Attaches to the node until Ctrl-] (exit 0), the node's end (0 when its
// call ended, 1 when it went without a word) or an end signal (1). A node
// not running, a console already attached, a refused user or no terminal:
// a message on standard error and 1. `lock_name` is the node's lock file's
// name.
int RunConsole(int node, const std::string& host_dir, const std::string& lock_name);

// Says the console's hello on the connected socket and reads the node's
// first answer (its screen, a refusal, its end) into the decoder. A node
// that refuses a console does so at once and lets go of the socket, maybe
// before the hello went: the send then fails, but the refusal sent first
// is still read. *send_error is the send's errno where the hello could not
// go (then kNone also when no answer came), else 0.
ScreenDecoder::Event GreetNode(int fd, ScreenDecoder& decoder, int* send_error);

// Prints the running nodes (or that none runs): 0; 1 when the directory
// cannot be read or is no Varn directory (no NODE<n>.DAT in it). The
// directory is named by its absolute path.
int ListNodes(const std::string& host_dir);
// The table ListNodes prints: a heading and two lines per node (its line's
// description on the second), every text from the lock file made visible
// and cut to its column, so that each line fits 80 columns.
std::string NodeListing(const std::vector<NodeLockInfo>& nodes);
