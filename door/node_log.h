// The node log: one line per event of a run (the start and the line in use,
// each gift and darts game, every end with its reason), appended to
// QUORVIN.LOG in the module directory. The door holds a sink; without one
// (most tests) events go nowhere. A log that cannot be written never stops
// a visit.
//
// A line reads
//   YYYY-MM-DD HH:MM:SS node <n> player <index> [(<name>)] <event>
// where the player is "-" until the hand-off file has been read, and the
// caller's name stands in parentheses after the index only when it is plain
// printable text. Bytes below 32 (and from 127 on) are written escaped, as
// \t or \xNN, so an event can never break its line.
#pragma once

#include <string>
#include <string_view>

#include "platform/program_end.h"

struct Door;

class NodeLog {
 public:
  virtual ~NodeLog() = default;
  // Appends one whole line (the text holds no line end).
  virtual void Append(std::string_view line) = 0;
  // The local date and time now, "YYYY-MM-DD HH:MM:SS".
  virtual std::string Stamp() = 0;
};

// Logs one event of this run: the line gets the time, the node and the
// player in front of the text.
void LogEvent(Door& d, std::string_view event);

// The text as a log shows it: bytes below 32 and from 127 on as \t, \r, \n
// or \xNN; everything else as it is.
std::string LogEscaped(std::string_view text);
// The text in double quotes, escaped as above, with a double quote or a
// backslash inside it written \" and \\: how a line read from a file is
// shown.
std::string LogQuoted(std::string_view text);

// What an end is called in the log ("normal", "hang-up", "file error: <path>:
// <reason>"...), without the "end: " in front.
std::string EndText(const ProgramEnd& end);

// A failure met while the program ends (the caller's record cannot be
// written back): it becomes the run's end when the run had ended normally
// (a repeat visit too),
// and is logged as an event of its own otherwise.
void NoteEndFailure(Door& d, EndKind kind, std::string reason);
