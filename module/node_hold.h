// One run of the module per node: the run holds its node's lock file,
// QUORVIN<n>.LCK in the host directory, from its start-up to its very end,
// and the kernel lets go of it when the process dies however it dies.
#pragma once

#include <string>

struct Game;

// The lock file's name for a node.
std::string NodeLockFileName(int node);

// Takes the node's lock for the rest of the run. A node that another live
// run holds ends the program at once, with the message on both screens and
// nothing else touched; so does a lock that cannot be taken at all. In a
// directory the node may not write (no lock file can be made) it goes on
// without the lock, and says so in the node log.
void HoldNode(Game& g);
