// quorvin-hostfix: writes a stand-in host directory, shows the players of
// one, and compares two player files field by field.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/hostfix/host_fixture.h"

#ifndef QUORVIN_VERSION
// Used only when the build defines no version of its own, so --version has text to print in either
// case.
#define QUORVIN_VERSION "unknown"
#endif

namespace {

// The caller picks the stream: help that was asked for goes to stdout with exit code 0, while a
// wrong command line sends the same text to stderr and ends with 2.
void Usage(FILE* to) {
  std::fprintf(to,
               "usage:\n"
               "  quorvin-hostfix make DIR [options]   write a host directory\n"
               "  quorvin-hostfix show DIR             list the players of DIR/PLAYER.DAT\n"
               "  quorvin-hostfix diff A B             compare two PLAYER.DAT files\n"
               "  quorvin-hostfix -h | --help          this text\n"
               "  quorvin-hostfix -V | --version       the program's version\n"
               "diff ends with 0 when the files hold the same players, 1 when they differ.\n"
               "make options:\n"
               "  --player IDX:NAME[:LEVEL[:GOLD]][:FIELD=VALUE...]   a player at record IDX\n"
               "        fields: name hp hpmax gold defense strength charm level armour exp\n"
               "                sex status horse kids\n"
               "  --records N       at least N records in PLAYER.DAT\n"
               "  --node N          node number (NODE<N>.DAT, INFO.<N>), default 1\n"
               "  --node-line TEXT  a NODE<N>.DAT line (repeatable; replaces the defaults)\n"
               "  --no-node-file    write no NODE<N>.DAT\n"
               "  --index N         caller's record number (INFO line 1), default 0\n"
               "  --graphics N      INFO line 2, default 3\n"
               "  --rip TEXT        INFO line 3, default \"RIP NO\"\n"
               "  --fairy yes|no    INFO line 4\n"
               "  --time-left N     INFO line 5, default 60\n"
               "  --first NAME      INFO line 7    --last NAME  INFO line 8\n"
               "  --comport N       INFO line 9, default 0 (local)\n"
               "  --baud N          INFO line 10, default 38400\n"
               "  --locked N        INFO line 11, default 0\n"
               "  --no-info         write no INFO.<N>\n"
               "  --day N           TIME.DAT day number, default 100\n"
               "  --time-text TEXT  TIME.DAT holds this line instead\n"
               "  --news TEXT       a LOGNOW.TXT line (repeatable)\n");
}

// Accepts a decimal number only when it takes up the whole string: "12" passes, while "12x", "x"
// and "" fail because the end pointer does not reach the terminator or the text is empty. For a
// non-empty string v is overwritten even when the result is false, so callers must check the
// result before they rely on v.
bool ToInt(const std::string& s, long long& v) {
  if (s.empty()) return false;
  char* end = nullptr;
  v = std::strtoll(s.c_str(), &end, 10);
  return *end == '\0';
}

// Keeps empty parts and returns at least one element: "a::b" gives "a", "", "b", and "" gives one
// empty string. ParsePlayer can therefore read parts[0] once it knows the size.
std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t p = s.find(sep, start);
    parts.push_back(s.substr(start, p == std::string::npos ? std::string::npos : p - start));
    if (p == std::string::npos) return parts;
    start = p + 1;
  }
}

// Because the argument is cut at each colon first, neither a name nor a field value given here can
// contain one. On false, error holds the text that Make prints; p may already be partly filled and
// must be dropped.
bool ParsePlayer(const std::string& arg, hostfix::Player& p, std::string& error) {
  std::vector<std::string> parts = Split(arg, ':');
  long long idx = 0;
  if (parts.size() < 2 || !ToInt(parts[0], idx) || idx < 0 || idx > 32767) {
    error = "--player needs IDX:NAME, got '" + arg + "'";
    return false;
  }
  p.index = static_cast<int>(idx);
  if (!hostfix::SetPlayerField(p, "name", parts[1])) {
    error = "player name too long: '" + parts[1] + "'";
    return false;
  }
  size_t next = 2;
  // Level and gold are recognised by place, and only while the part has no '='. In
  // "0:Bob:5:900:sex=5" level takes 5, gold takes 900 and the loop below starts at sex=5. In
  // "0:Bob:gold=7" both are skipped and keep their defaults. A single bare number is always the
  // level, so gold alone has to be written as gold=N.
  const char* positional[] = {"level", "gold"};
  for (const char* field : positional) {
    if (next < parts.size() && parts[next].find('=') == std::string::npos) {
      if (!hostfix::SetPlayerField(p, field, parts[next])) {
        error = std::string("bad ") + field + " '" + parts[next] + "'";
        return false;
      }
      ++next;
    }
  }
  // From here each part must be FIELD=VALUE; a bare value after a named field is an error. Parts
  // are applied in order, so "0:Bob:5:level=7" ends with level 7.
  for (; next < parts.size(); ++next) {
    // The first '=' separates field from value, so a value may itself contain '='.
    size_t eq = parts[next].find('=');
    if (eq == std::string::npos ||
        !hostfix::SetPlayerField(p, parts[next].substr(0, eq), parts[next].substr(eq + 1))) {
      error = "bad player field '" + parts[next] + "'";
      return false;
    }
  }
  return true;
}

// Collects all options into a HostLayout and writes only after the last one has been accepted, so
// a bad option returns 2 with nothing written. A failure reported by WriteHostDir returns 1.
int Make(int argc, char** argv) {
  if (argc < 3) {
    Usage(stderr);
    return 2;
  }
  hostfix::HostLayout layout;
  const std::string dir = argv[2];
  for (int i = 3; i < argc; ++i) {
    std::string opt = argv[i];
    // Takes the next argument and moves i past it, so the loop does not read it as an option. It
    // is taken as it stands, even if it begins with "--".
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    auto number = [&](long long& out) {
      std::string v;
      return value(v) && ToInt(v, out);
    };
    std::string s;
    long long n = 0;
    // The branches below may store a value before ok is tested. That does no harm, because the
    // test at the end of the loop body returns before layout is used.
    bool ok = true;
    if (opt == "--player") {
      hostfix::Player p;
      std::string error;
      // An error left empty means that the value itself was missing; otherwise ParsePlayer has
      // supplied a more exact message than the general one below.
      if (!value(s) || !ParsePlayer(s, p, error)) {
        std::fprintf(stderr, "quorvin-hostfix: %s\n",
                     error.empty() ? "--player needs a value" : error.c_str());
        return 2;
      }
      layout.players.push_back(p);
    } else if (opt == "--records") {
      ok = number(n);
      layout.records = static_cast<int>(n);
    } else if (opt == "--node") {
      ok = number(n);
      layout.node = static_cast<int>(n);
    } else if (opt == "--node-line") {
      ok = value(s);
      // The first line added makes node_lines non-empty, which is what turns off the default
      // lines.
      layout.node_lines.push_back(s);
    } else if (opt == "--no-node-file") {
      layout.write_node_file = false;
    } else if (opt == "--index") {
      ok = number(n);
      layout.player_index = static_cast<int>(n);
    } else if (opt == "--graphics") {
      ok = number(n);
      layout.graphics = static_cast<int>(n);
    } else if (opt == "--rip") {
      ok = value(layout.rip_line);
    } else if (opt == "--fairy") {
      ok = value(s) && (s == "yes" || s == "no");
      layout.fairy = s == "yes";
    } else if (opt == "--time-left") {
      ok = number(n);
      layout.time_left = static_cast<int>(n);
    } else if (opt == "--first") {
      ok = value(layout.first_name);
    } else if (opt == "--last") {
      ok = value(layout.last_name);
    } else if (opt == "--comport") {
      ok = number(n);
      layout.com_port = static_cast<int>(n);
    } else if (opt == "--baud") {
      ok = number(n);
      layout.baud = static_cast<int32_t>(n);
    } else if (opt == "--locked") {
      ok = number(n);
      layout.locked_baud = static_cast<int32_t>(n);
    } else if (opt == "--no-info") {
      layout.write_info = false;
    } else if (opt == "--day") {
      ok = number(n);
      layout.day = static_cast<int32_t>(n);
    } else if (opt == "--time-text") {
      ok = value(s);
      // Assigns rather than appends, so the last --time-text wins, whereas repeated --news lines
      // add up.
      layout.time_lines = std::vector<std::string>{s};
    } else if (opt == "--news") {
      ok = value(s);
      layout.news.push_back(s);
    } else {
      std::fprintf(stderr, "quorvin-hostfix: unknown option '%s'\n", opt.c_str());
      return 2;
    }
    if (!ok) {
      std::fprintf(stderr, "quorvin-hostfix: %s needs a valid value\n", opt.c_str());
      return 2;
    }
  }
  std::string error = hostfix::WriteHostDir(dir, layout);
  if (!error.empty()) {
    std::fprintf(stderr, "quorvin-hostfix: %s\n", error.c_str());
    return 1;
  }
  return 0;
}

int Show(const std::string& dir) {
  std::vector<uint8_t> file = hostfix::ReadBytes(dir + "/PLAYER.DAT");
  if (file.empty()) {
    std::fprintf(stderr, "quorvin-hostfix: no players in %s/PLAYER.DAT\n", dir.c_str());
    return 1;
  }
  // Integer division counts whole records only: 500 bytes give 2 records, and the remaining 28 are
  // reported as a short tail but not decoded.
  const size_t records = file.size() / hostfix::kRecordSize;
  std::printf("%zu records%s\n", records,
              file.size() % hostfix::kRecordSize ? " and a short tail" : "");
  for (size_t r = 0; r < records; ++r) {
    std::vector<uint8_t> rec(file.begin() + r * hostfix::kRecordSize,
                             file.begin() + (r + 1) * hostfix::kRecordSize);
    // The filler depends on the record number as well as the offset, so the record's own position
    // r must be passed. The loop stops at the first byte that differs, and one such byte is enough
    // for the record to be shown as a player.
    bool filler = true;
    for (int i = 0; i < hostfix::kRecordSize && filler; ++i)
      filler = rec[i] == hostfix::FillerByte(static_cast<int>(r), i);
    if (filler) {
      std::printf("%zu: (unused: filler bytes only)\n", r);
      continue;
    }
    hostfix::Player p = hostfix::DecodePlayer(rec, static_cast<int>(r));
    std::printf(
        "%zu: name=\"%s\" level=%d gold=%d exp=%d charm=%d strength=%d defense=%d hp=%d/%d "
        "sex=%d horse=%d kids=%d armour=\"%s\" status=%d\n",
        r, p.name.c_str(), p.level, p.gold, p.experience, p.charm, p.strength, p.defense,
        p.hit_points, p.hit_points_max, p.sex, p.horse, p.kids, p.armour.c_str(), p.status);
  }
  return 0;
}

// The exit code carries the result for scripts: 0 when no difference was found, 1 otherwise, with
// one printed line for each difference.
int Diff(const std::string& a, const std::string& b) {
  std::vector<hostfix::Difference> diffs =
      hostfix::ComparePlayerFiles(hostfix::ReadBytes(a), hostfix::ReadBytes(b));
  for (const hostfix::Difference& d : diffs)
    std::printf("%s\n", hostfix::DescribeDifference(d).c_str());
  return diffs.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    Usage(stderr);
    return 2;
  }
  const std::string command = argv[1];
  // --help anywhere prints the help and does nothing else (`make --help`
  // makes no directory of that name).
  bool help = command == "help";
  // Looks at every argument, including those that would be option values, and runs before any
  // command is dispatched. The bare word "help" counts only as the command.
  for (int i = 1; i < argc; ++i) help = help || std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0;
  if (help) {
    Usage(stdout);
    return 0;
  }
  if (command == "-V" || command == "--version") {
    std::printf("quorvin-hostfix %s\n", QUORVIN_VERSION);
    return 0;
  }
  // Make checks its own argument count because its options vary in number; show and diff must
  // match exactly, and anything else falls through to the usage text and exit code 2.
  if (command == "make") return Make(argc, argv);
  if (command == "show" && argc == 3) return Show(argv[2]);
  if (command == "diff" && argc == 4) return Diff(argv[2], argv[3]);
  Usage(stderr);
  return 2;
}
