// The host's hand-off file INFO.<n> and the sysop's line information screen.
#pragma once

#include <string>

struct Door;

// Reads lines 1 to 11 of INFO.<NodeNumber> in the current directory into
// d.call and d.handoff. Without the file the module was not started by the
// host: a notice on the local screen, then the end of the program.
void LoadCallRecord(Door& d);

// The local-only screen of the call and line settings; returns after a key
// on the local keyboard, with the screen as it was.
void ShowBbsInfo(Door& d);

// The drop file name of the node's BBS type, its "x" replaced by the node.
std::string DropFileFor(int bbs_type, int node);
