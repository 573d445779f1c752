// SIGHUP, SIGTERM and SIGINT end the call like a lost carrier. The handler
// sets a flag, notes which signal came and makes a descriptor readable, so
// every blocking wait (which polls that descriptor) wakes at once; the waits
// then end the program the normal way, so the exit procedure runs once.
#pragma once

// Installs the handlers and ignores SIGPIPE (a write to a closed line then
// fails with EPIPE instead of killing the program).
void InstallEndSignalHandlers();
// True once one of the three signals arrived.
bool EndSignalPending();
// The name of the signal that arrived ("SIGTERM"), or "" when none did.
const char* EndSignalName();
// A descriptor that polls readable from the moment an end signal arrived
// (it is never read empty); -1 only when no pipe could be made.
int EndSignalFd();
// For tests: set or clear the flag as if a signal (SIGTERM) had arrived; the
// descriptor follows the flag.
void SetEndSignalPendingForTest(bool pending);
