#include "config/node_config.h"

#include <cstring>
#include <string>
#include <utility>

#include "config/shared_file.h"
#include "door/door.h"
#include "door/local_screen.h"
#include "door/node_log.h"
#include "door/numbers.h"
#include "platform/files.h"
#include "platform/program_end.h"

const std::array<std::string_view, 15> BbsTypeName{
    "Maint",      "Local",      "Sysop",    "QBBS",    "PCBoard 12",
    "WWIV",       "PCBoard 15", "RBBS 16+", "Phoenix", "Wildcat",
    "PCBoard 14", "DOORSYS",    "Spitfire", "2am-bbs", "TriBBS"};

const std::array<std::string_view, 15> DropFileName{
    "n/a",         "n/a",         "n/a",          "DORINFOx.DEF", "PCBOARD.SYS",
    "CHAIN.TXT",   "PCBOARD.SYS", "DORINFOx.DEF", "INFO.BBS",     "CALLINFO.BBS",
    "PCBOARD.SYS", "DOOR.SYS",    "SFDOORS.DAT",  "JUMPER.DAT",   "TRIBBS.SYS"};

namespace {

constexpr size_t kLineMax = 255;  // a configuration line
constexpr size_t kWordMax = 80;   // a key, a value, the rest of a line
constexpr size_t kTextMax = 255;  // DropPath

std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

std::string_view SkipSpaces(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  return s.substr(i);
}

// Word n (1-based) of the line, case kept, cut to the word limit.
std::string RawWord(std::string_view line, int n) {
  std::string_view s = SkipSpaces(line);
  for (int i = 1; i < n; ++i) {
    size_t end = s.find(' ');
    if (end == std::string_view::npos) return {};
    s = SkipSpaces(s.substr(end));
  }
  std::string_view word = s.substr(0, s.find(' '));
  return std::string(word.substr(0, kWordMax));
}

// The drop path rule: a backslash is appended unless the text ends in one.
std::string WithBackslash(std::string path) {
  if (path.empty() || path.back() != '\\') path.push_back('\\');
  if (path.size() > kTextMax) path.resize(kTextMax);
  return path;
}

// Plain text on the local screen: the colour-code writer when the text holds
// nothing it would take as a code, straight onto the screen otherwise, so a
// value echoed from a file is shown as it is.
void LocalPlainLine(Door& d, std::string_view text) {
  if (text.find('`') == std::string_view::npos && text.find('\x1b') == std::string_view::npos) {
    LocalPrintLine(d, text);
    return;
  }
  d.screen.Write(text);
  d.screen.NewLine();
}

void ShowLegacyNodeNotice(Door& d) {
  static constexpr std::string_view kLines[] = {
      "",
      "  `%WOAH NELLY!",
      "  `2As of VARN V3.26 the /N<node> option is no longer used.",
      "",
      "  Simply run VARN like this:  START.BAT 1 (for node 1) or ",
      "  START.BAT 2 (for node 2) and so on.  Putting no number may",
      "  screw things up.",
      "",
      "  (And make sure you switch to your VARN dir first!)",
  };
  for (std::string_view line : kLines) LocalPrintLine(d, line);
  WaitHundredths(d, 300);
}

struct BbsTypeKey {
  std::string_view value;
  uint8_t code;
};
constexpr BbsTypeKey kBbsTypes[] = {
    {"LOCAL", 1},    {"QBBS", 3},      {"PCBOARD12", 4}, {"WWIV", 5},       {"PCBOARD15", 6},
    {"RBBS16+", 7},  {"PHOENIX", 8},   {"WILDCAT", 9},   {"PCBOARD14", 10}, {"WC30", 11},
    {"DOORSYS", 11}, {"SPITFIRE", 12}, {"2AM-BBS", 13},  {"TRIBBS", 14},
};

// Keys that are read and have no effect in this system.
constexpr std::string_view kAcceptedKeys[] = {"SYSOPFIRST", "SYSOPLAST", "BBSNAME", "PAUSECODE",
                                              "MAXTIME",    "ALLNODES",  "NOOPEN",  "DIGI",
                                              "STATBACK",   "COLOR1"};

// Acts on one line; false when its key is none the reader knows. `where`
// names the file and the line for a bad value's report.
bool ApplyConfigLine(Door& d, std::string_view line, const std::string& where) {
  const std::string key = ConfigWord(line, 1);
  const std::string value = ConfigWord(line, 2);
  const std::string value2 = ConfigWord(line, 3);
  CallRecord& c = d.call;

  if (key == "COLOR") {
    c.LocalColour = true;
  } else if (key == "MONO") {
    c.LocalColour = false;
  } else if (key == "BBSTYPE") {
    for (const BbsTypeKey& t : kBbsTypes) {
      if (value == t.value) {
        c.BbsType = t.code;
        return true;
      }
    }
    ConfigFatal(d, "Invalid parameter :" + value, where + ": " + LogQuoted(line));
  } else if (key == "STATUS") {
    if (value == "ON") {
      c.StatusLine = true;
    } else if (value == "OFF") {
      c.StatusLine = false;
    } else {
      ConfigFatal(d, "Invalid parameter :" + value, where + ": " + LogQuoted(line));
    }
  } else if (key == "BBSDROP") {
    c.DropPath = WithBackslash(value);
  } else if (key == "FOSSIL" || key == "XFOSSIL") {
    c.UseFossil = true;
  } else if (key == "TELNET") {
    // Telnet on the stdio line: by default when it is a TCP connection.
    if (value == "ON") {
      d.comm.line.telnet = LineOptions::Telnet::kOn;
    } else if (value == "OFF") {
      d.comm.line.telnet = LineOptions::Telnet::kOff;
    } else {
      ConfigFatal(d, "Invalid parameter :" + value, where + ": " + LogQuoted(line));
    }
  } else if (key == "CHARSET") {
    // Every caller of the node in this character set, on any line.
    if (value == "CP437") {
      d.comm.line.charset = Charset::kCp437;
    } else if (value == "UTF8" || value == "UTF-8") {
      d.comm.line.charset = Charset::kUtf8;
    } else {
      ConfigFatal(d, "Invalid parameter :" + value, where + ": " + LogQuoted(line));
    }
  } else if (key == "NORESET") {
    c.NoPortReset = true;
  } else if (key == "STATFORE") {
    c.StatusColour = static_cast<uint8_t>(ConfigNumber(value));
  } else if (key == "COMPORT") {
    c.ComPort = static_cast<uint8_t>(ConfigNumber(value));
  } else if (key == "LOCKBAUD") {
    c.LockedBaud = ConfigNumber(value);
  } else if (key.size() == 5 && key.compare(0, 4, "PORT") == 0 && key[4] >= '1' && key[4] <= '4') {
    const int n = key[4] - '0';
    const std::string device = RawWord(line, 2);
    if (!device.empty() && device[0] == '/') {
      // A serial device named directly; the interrupt number means nothing.
      c.PortDevice[n] = device;
    } else {
      c.PortDevice[n].clear();
      c.PortAddress[n] = static_cast<uint16_t>(ConfigNumber("$" + value));
      c.PortIrq[n] = static_cast<uint8_t>(ConfigNumber(value2));
    }
  } else {
    for (std::string_view accepted : kAcceptedKeys)
      if (key == accepted) return true;
    return false;
  }
  return true;
}

}  // namespace

int32_t ConfigNumber(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  if (i >= text.size()) return 0;
  if (text[i] == '$') {
    ++i;
    if (i >= text.size() || text.size() - i > 8) return 0;
    uint32_t v = 0;
    for (; i < text.size(); ++i) {
      char ch = text[i];
      int digit;
      if (ch >= '0' && ch <= '9')
        digit = ch - '0';
      else if (ch >= 'A' && ch <= 'F')
        digit = ch - 'A' + 10;
      else if (ch >= 'a' && ch <= 'f')
        digit = ch - 'a' + 10;
      else
        return 0;
      v = v * 16 + static_cast<uint32_t>(digit);
    }
    if (negative) v = 0u - v;
    return static_cast<int32_t>(v);
  }
  int64_t v = 0;
  for (; i < text.size(); ++i) {
    char ch = text[i];
    if (ch < '0' || ch > '9') return 0;
    v = v * 10 + (ch - '0');
    if (v > int64_t{INT32_MAX} + 1) return 0;
  }
  if (negative) v = -v;
  if (v > INT32_MAX || v < INT32_MIN) return 0;
  return static_cast<int32_t>(v);
}

std::string ConfigWord(std::string_view line, int n) { return Upper(RawWord(line, n)); }

std::string ConfigRest(std::string_view line) {
  std::string_view s = SkipSpaces(line);
  size_t end = s.find(' ');
  if (end == std::string_view::npos) return {};
  s = SkipSpaces(s.substr(end));
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return std::string(s.substr(0, kWordMax));
}

int ConfigWordCount(std::string_view line) {
  if (line.empty() || line[0] == ';' || (line.size() > 1 && line[1] == ';')) return 0;
  int count = 0;
  for (int n = 1; n <= 3; ++n)
    if (!RawWord(line, n).empty()) ++count;
  return count;
}

void ConfigFatal(Door& d, std::string_view message, std::string reason) {
  LocalPlainLine(d, "ERROR: " + std::string(message));
  LocalPrintLine(d, "");
  LocalPrintLine(d,
                 "  `0(HINT:  `2Use `%VARNCFG.EXE`2's (`0S`2)etup a node option.  You MUST have");
  LocalPrintLine(d, "  a node defined, even to play locally.`0)");
  EndProgram(EndKind::kConfigError, std::move(reason));
}

bool ParseCommandLine(Door& d) {
  bool local = false;
  CallRecord& c = d.call;
  for (const std::string& original : d.args) {
    const std::string arg = Upper(original);
    if (arg.size() > 1 && arg[0] == '/') {
      const std::string value = arg.substr(2);
      switch (arg[1]) {
        case 'B':
          c.LockedBaud = ConfigNumber(value);
          break;
        case 'C':
          c.ComPort = static_cast<uint8_t>(ConfigNumber(value));
          break;
        case 'L':
          local = true;
          break;
        case 'N':
          ShowLegacyNodeNotice(d);
          break;
        case 'P':
          c.DropPath = WithBackslash(value);
          break;
        default:  // D, E, R and every other letter: accepted, no effect
          break;
      }
    } else {
      c.NodeNumber = static_cast<int16_t>(TextToLong(arg));
    }
  }
  return local;
}

void ReadNodeConfig(Door& d) {
  CallRecord& c = d.call;
  c.BbsType = 1;
  c.StatusLine = true;
  c.LocalColour = true;
  c.UseFossil = false;
  c.LockedBaud = 0;
  d.comm.line = LineOptions{};

  ParseCommandLine(d);

  const std::string name = "NODE" + LongToText(c.NodeNumber) + ".DAT";
  LocalPlainLine(d, "Loading " + name);
  SharedTextFile file;
  AssignShared(file, name);
  if (OpenSharedForReading(d, file) != 0)
    ConfigFatal(d, "Configuration file, " + name + ", is missing!", LastFileFailureText());
  const std::string path = FullPathOf(name);
  {
    // A bad value ends the program from inside the loop: the file is closed
    // on that way out too.
    struct CloseWhenDone {
      Door& d;
      SharedTextFile& file;
      ~CloseWhenDone() {
        if (file.mode != SharedMode::kClosed) CloseShared(d, file);
      }
    } closer{d, file};
    std::string line;
    int number = 0;
    while (ReadSharedLine(file, &line, kLineMax)) {
      ++number;
      // Empty lines, comments and blank lines are not settings.
      if (ConfigWordCount(line) == 0) continue;
      const std::string where = path + " line " + std::to_string(number);
      if (!ApplyConfigLine(d, line, where)) LogEvent(d, "ignored: " + where + ": " + LogQuoted(line));
    }
    // A read that failed is no end of the file: the settings after it would
    // be lost without a word.
    if (file.error != 0) {
      const std::string why = LastFileFailureText();
      LocalPlainLine(d, "ERROR: Configuration file, " + name + ", cannot be read: " +
                            std::strerror(LastFileFailure().err));
      EndProgram(EndKind::kConfigError, why);
    }
  }

  if (ParseCommandLine(d)) c.BbsType = 1;
}
