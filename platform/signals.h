// SIGHUP, SIGTERM and SIGINT end the call like a lost carrier. The handler
// only sets a flag; the key wait and the other waits notice it and end the
// program the normal way, so the exit procedure runs once.
#pragma once

// Installs the handlers and ignores SIGPIPE (a write to a closed line then
// fails with EPIPE instead of killing the program).
void InstallEndSignalHandlers();
// True once one of the three signals arrived.
bool EndSignalPending();
// For tests: set or clear the flag as if a signal had arrived.
void SetEndSignalPendingForTest(bool pending);
