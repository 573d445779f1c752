// One way for the program to end from anywhere: EndProgram() unwinds the
// stack to main, which then runs the exit procedure exactly once and returns
// exit code 0. Nothing catches ProgramEnd except main and the exit procedure
// runner.
//
// An end carries why it happened, so the node log and the sysop's standard
// error can say it: a kind and, for the kinds that need one, a reason text
// (a file's full path and the system's reason, a configuration file with its
// line number and the offending text, a device path and the system's reason).
// What the caller sees is printed where the end is raised, as before.
#pragma once

#include <string>
#include <utility>

enum class EndKind {
  kNormal,       // the visit ended as the scene ends it
  kRepeatVisit,  // as kNormal, for a caller who had today's visit already
  kHangUp,       // the carrier dropped (or the local terminal hung up)
  kSignal,       // SIGTERM, SIGHUP or SIGINT
  kTimeUp,       // the caller's time is used up
  kInactivity,   // the door's inactivity watchdog
  kIdleLimit,    // the module's own idle limit at a prompt
  kSysop,        // the sysop's ALT-T
  kFileError,    // a file operation failed
  kConfigError,  // a bad or missing configuration or hand-off file
  kDeviceError,  // the caller's line could not be opened
  kNodeBusy,     // another run of the module holds this node
  kRefused,      // a start that cannot go on (player index, no terminal...)
};

struct ProgramEnd {
  EndKind kind = EndKind::kNormal;
  std::string reason;
};

// The ends the scene itself makes: no failure, nothing for the sysop to do.
inline bool EndedNormally(EndKind kind) { return kind == EndKind::kNormal || kind == EndKind::kRepeatVisit; }

[[noreturn]] inline void EndProgram() { throw ProgramEnd{}; }
[[noreturn]] inline void EndProgram(EndKind kind, std::string reason = {}) {
  throw ProgramEnd{kind, std::move(reason)};
}
