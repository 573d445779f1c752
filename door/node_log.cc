/*
 * Builds the lines of the node log and hands them to the sink the door holds. LogEvent joins the
 * sink's stamp, the node, the player and the event text; the event passes byte by byte through
 * AppendEscaped, as quoted text does in LogQuoted. EndText turns a ProgramEnd into words, and
 * NoteEndFailure uses both: it stores a late failure in d.end or logs it at once.
 */
#include "door/node_log.h"

#include <cstdio>
#include <string>
#include <utility>

#include "door/door.h"
#include "door/numbers.h"

namespace {

void AppendEscaped(std::string& out, unsigned char c) {
  switch (c) {
    case '\t': out += "\\t"; return;
    case '\r': out += "\\r"; return;
    case '\n': out += "\\n"; return;
    default: break;
  }
  if (c < 32 || c >= 127) {
    // Room for four characters and the closing zero: byte 0x1B becomes \x1B, and no unsigned char
    // needs more than two hex digits.
    char hex[5];
    std::snprintf(hex, sizeof hex, "\\x%02X", c);
    out += hex;
    return;
  }
  out += static_cast<char>(c);
}

// The caller's name is shown only when it cannot be mistaken for part of the
// line's fields: printable, no parentheses, not empty.
bool PlainName(const std::string& name) {
  if (name.empty() || name.front() == ' ' || name.back() == ' ') return false;
  for (unsigned char c : name)
    if (c < 32 || c >= 127 || c == '(' || c == ')') return false;
  return true;
}

std::string WithReason(std::string what, const std::string& reason) {
  if (!reason.empty()) what += ": " + reason;
  return what;
}

}  // namespace

// A backslash in the text stays single, so a written \t and a real tab look alike here; LogQuoted
// keeps them apart.
std::string LogEscaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) AppendEscaped(out, static_cast<unsigned char>(c));
  return out;
}

std::string LogQuoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    // The extra backslash goes in front of the text's own byte only, so the one AppendEscaped
    // makes for a tab is not doubled.
    if (c == '"' || c == '\\') out += '\\';
    AppendEscaped(out, static_cast<unsigned char>(c));
  }
  out += '"';
  return out;
}

std::string EndText(const ProgramEnd& end) {
  switch (end.kind) {
    case EndKind::kNormal: return WithReason("normal", end.reason);
    case EndKind::kRepeatVisit: return WithReason("repeat visit", end.reason);
    case EndKind::kHangUp: return WithReason("hang-up", end.reason);
    // The reason of a signal end is the signal's name.
    case EndKind::kSignal: return end.reason.empty() ? "signal" : end.reason;
    case EndKind::kTimeUp: return WithReason("time used up", end.reason);
    case EndKind::kInactivity: return WithReason("inactivity", end.reason);
    case EndKind::kIdleLimit: return WithReason("idle limit", end.reason);
    case EndKind::kSysop: return WithReason("sysop (ALT-T)", end.reason);
    case EndKind::kFileError: return WithReason("file error", end.reason);
    case EndKind::kConfigError: return WithReason("configuration error", end.reason);
    case EndKind::kDeviceError: return WithReason("device error", end.reason);
    case EndKind::kNodeBusy: return WithReason("node busy", end.reason);
    case EndKind::kRefused: return WithReason("refused", end.reason);
  }
  // Reached by a value that matches no case, so every path returns text.
  return WithReason("unknown", end.reason);
}

void LogEvent(Door& d, std::string_view event) {
  if (d.log == nullptr) return;
  std::string line = d.log->Stamp() + " node " + std::to_string(d.call.NodeNumber) + " player ";
  if (d.handoff.Read) {
    line += std::to_string(d.handoff.PlayerIndex);
    // The names as the start-up upper-cases them, also on the lines written
    // before it does.
    std::string name = CallerNameText(d.call.FirstName);
    const std::string last = CallerNameText(d.call.LastName);
    // The space is added only between two non-empty names; a last name alone gets none in front.
    if (!last.empty()) name += (name.empty() ? "" : " ") + last;
    if (PlainName(name)) line += " (" + name + ")";
  } else {
    line += "-";
  }
  line += " " + LogEscaped(event);
  d.log->Append(line);
}

void NoteEndFailure(Door& d, EndKind kind, std::string reason) {
  // A normal end is replaced without logging anything here; any other end stays as the run's
  // reason.
  if (EndedNormally(d.end.kind)) {
    d.end = ProgramEnd{kind, std::move(reason)};
    return;
  }
  LogEvent(d, "exit: " + EndText(ProgramEnd{kind, std::move(reason)}));
}
