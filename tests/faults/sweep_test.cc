// Every file-layer call of whole visits failed in turn, for each kind of
// failure a disk or a file system can give: the run ends as that failure
// says (through the exit procedure, exit code 0) or goes on as if nothing
// had happened, and every file stands whole as the visit left it at one of
// its steps (before the failure, or after the step it failed in). Each point
// is counted as ok (the visit went on to the same files as without the
// failure), a clean error (the visit ended naming the file and the reason),
// torn (a file in no state the visit ever left it), reset (a file put back
// to a state the visit never had, or a gift, its news or its darts record
// without its spent visit) or
// silent (a normal end with other files than the visit writes); the counts
// are printed, and the last three must stay at zero.
#include <errno.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "door/node_log.h"
#include "module/scene_test_support.h"
#include "platform/files.h"

namespace {

// A visit and the files it writes between its scenes.
struct Visit {
  const char* name;
  std::string keys;
  std::vector<int32_t> draws;
  bool topdart = true;  // a darts record on disk at the start
  int record = 50;      // its score
  bool gift = true;     // the record gets a gift that spends the visit
};

// A single 10 at darts: the starting column (19 + 2), the multiplier kept,
// five drifts.
std::vector<int32_t> DartsDraws() {
  std::vector<int32_t> d{0};  // who departs through the back door
  for (int i = 0; i < 3; ++i) d.insert(d.end(), {2, 7, 0, 1, 0, 1, 0});
  return d;
}

const Visit kVisits[] = {
    // QUORVIN.DAT created at start-up, two news lines, the visit flags, the
    // hand-off file, the record.
    {"gold", "Y B G ", {0, 0}, true, 50, true},
    // Three news lines, with the kid's name typed.
    {"kid", "Y B KBo\r ", {0, 0, 0, 0}, true, 50, true},
    // The starting darts record written when the file is missing.
    {"talk", "Y T Q", {0}, false, 50, false},
    // Three tens beat a record of 20: the record rewritten, under its flag,
    // and the prize.
    {"darts", "Y P Y \r \r \r Q", DartsDraws(), true, 20, true},
};

void PrintTo(const Visit& v, std::ostream* os) { *os << v.name; }

// The kinds of failure: which calls fail, and how, once the sweep's point
// (call number `at` of the run) is reached.
enum class Persist { kOnce, kNextWrite, kWritesAfter, kSyncsAfter };
struct Kind {
  const char* name;
  int err;  // an errno value, or kFaultShortWrite
  // The calls the point may be: every call, or only those of one operation.
  std::optional<FileOp> only;
  Persist persist = Persist::kOnce;
  int then = 0;  // what the later writes or syncs answer
};

const Kind kKinds[] = {
    {"EIO", EIO, std::nullopt},
    {"ENOSPC", ENOSPC, std::nullopt},
    {"EACCES", EACCES, std::nullopt},
    {"ENOENT", ENOENT, std::nullopt},
    {"EINTR", EINTR, std::nullopt},
    {"ENOLCK", ENOLCK, std::nullopt},
    {"EAGAIN", EAGAIN, std::nullopt},
    {"disk stays full", ENOSPC, FileOp::kWrite, Persist::kWritesAfter, ENOSPC},
    {"fsync keeps failing", EIO, FileOp::kSync, Persist::kSyncsAfter, EIO},
    {"close fails after closing", EIO, FileOp::kClose},
    {"short write", kFaultShortWrite, FileOp::kWrite},
    {"short write, then disk full", kFaultShortWrite, FileOp::kWrite, Persist::kNextWrite, ENOSPC},
    // The disk stays full after a short write: an in-place record whose old
    // bytes cannot go back either is named in the end as possibly torn.
    {"short write, then disk stays full", kFaultShortWrite, FileOp::kWrite, Persist::kWritesAfter,
     ENOSPC},
};

// Every file of the host and module directories: name -> bytes.
using Files = std::map<std::string, std::vector<uint8_t>>;

Files ReadAll(const SceneRun& run) {
  Files files;
  for (const std::string& dir : {run.host, run.module}) {
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
      std::string tag = (dir == run.host ? "host/" : "module/") + e.path().filename().string();
      if (e.is_regular_file()) files[tag] = hostfix::ReadBytes(e.path().string());
    }
  }
  return files;
}

// The files whose every state is checked.
const char* const kChecked[] = {"host/PLAYER.DAT", "host/QUORVIN.DAT", "host/INFO.1",
                                "host/LOGNOW.TXT", "module/TOPDART.DAT"};

struct Outcome {
  Files before, after;
  std::vector<FileOp> calls;  // the file-layer calls of the run, in order
  std::vector<Files> states;  // the files as they stood before each call
  ProgramEnd end;
  int exit_code = -1;
};

Outcome RunVisit(const Visit& v, const Kind* kind, size_t at) {
  SceneRun run;
  run.Remote();
  run.player().level = 12;
  run.write_rat = true;  // the sysop's odds, the same as the built-in ones
  run.rat_lines = {"; odds", "GOLDMOST=4000000"};
  run.MarkHandOff();  // a hand-off file that its rewrite changes
  if (!v.topdart) std::filesystem::remove(run.module + "/TOPDART.DAT");
  else hostfix::WriteLines(run.module + "/TOPDART.DAT", {"Lefty", std::to_string(v.record)});
  Outcome out;
  out.before = ReadAll(run);
  size_t count = 0;
  bool next_done = false;
  SetFileFaultHook([&](FileOp op, std::string_view) {
    const size_t n = count++;
    if (kind == nullptr) {
      out.calls.push_back(op);
      out.states.push_back(ReadAll(run));
      return 0;
    }
    if (n == at) return kind->err;
    if (n > at && kind->persist == Persist::kWritesAfter && op == FileOp::kWrite) return kind->then;
    if (n > at && kind->persist == Persist::kNextWrite && op == FileOp::kWrite && !next_done) {
      next_done = true;
      return kind->then;
    }
    if (n > at && kind->persist == Persist::kSyncsAfter && op == FileOp::kSync) return kind->then;
    return 0;
  });
  for (int32_t d : v.draws) run.random.Push(d);
  run.Run(v.keys);
  SetFileFaultHook(nullptr);
  out.exit_code = run.exit_code;
  out.end = run.door.end;
  out.after = ReadAll(run);
  return out;
}

// A record's bytes without the status byte (which every write-back clears).
std::vector<uint8_t> WithoutStatus(std::vector<uint8_t> players) {
  if (players.size() > 170) players[170] = 0;
  return players;
}

// An empty flag file (a data file's name ending in "X").
bool IsFlagFile(const std::string& tag, const std::vector<uint8_t>& bytes) {
  return tag.size() > 4 && tag.substr(tag.size() - 4) == ".DAX" && bytes.empty();
}

struct Counts {
  int points = 0, ok = 0, clean = 0, named_torn = 0, torn = 0, reset = 0, silent = 0;
};

class Sweep : public ::testing::TestWithParam<Visit> {};

TEST_P(Sweep, EveryCallFailsInTurnInEveryWay) {
  const Visit& v = GetParam();
  SetEndSignalPendingForTest(false);
  const Outcome clean = RunVisit(v, nullptr, 0);
  ASSERT_EQ(clean.exit_code, 0);
  ASSERT_EQ(clean.end.kind, EndKind::kNormal);
  ASSERT_FALSE(clean.calls.empty());
  // Every state each checked file was in during the visit.
  std::map<std::string, std::set<std::vector<uint8_t>>> states;
  std::set<std::string> known;  // file names the visit ever has
  auto note = [&](const Files& files) {
    for (const auto& [tag, bytes] : files) known.insert(tag);
    for (const char* tag : kChecked) {
      auto it = files.find(tag);
      states[tag].insert(it == files.end() ? std::vector<uint8_t>{0xFF, 0xFE} : it->second);
    }
  };
  note(clean.before);
  for (const Files& f : clean.states) note(f);
  note(clean.after);
  const std::vector<uint8_t> players_before = clean.before.at("host/PLAYER.DAT");
  const std::vector<uint8_t> players_done = clean.after.at("host/PLAYER.DAT");
  // A visit ended before its gift writes the record back with only its
  // status byte cleared.
  states["host/PLAYER.DAT"].insert(WithoutStatus(players_before));

  Counts counts;
  for (const Kind& kind : kKinds) {
    for (size_t i = 0; i < clean.calls.size(); ++i) {
      if (kind.only && clean.calls[i] != *kind.only) continue;
      ++counts.points;
      const std::string point = std::string(v.name) + ": " + kind.name + " at call " +
                                std::to_string(i) + " (" + FileOpVerb(clean.calls[i]) + ")";
      Outcome o = RunVisit(v, &kind, i);
      EXPECT_EQ(o.exit_code, 0) << point;
      bool torn = false, reset = false;
      for (const char* tag : kChecked) {
        auto it = o.after.find(tag);
        const std::vector<uint8_t> got = it == o.after.end() ? std::vector<uint8_t>{0xFF, 0xFE} : it->second;
        if (!states[tag].count(got)) {
          if (std::string(tag) == "host/PLAYER.DAT" &&
              o.end.reason.find("may be torn") != std::string::npos) {
            torn = true;
            continue;
          }
          // A file in no state of the visit: torn when it is not even a file
          // of its kind any more, reset when it is one the visit never had.
          (got.size() == states[tag].begin()->size() ? reset : torn) = true;
          std::string diff;
          const auto& b = clean.before.count(tag) ? clean.before.at(tag) : got;
          for (size_t k = 0; k < got.size() && k < b.size(); ++k)
            if (got[k] != b[k]) diff += " " + std::to_string(k);
          ADD_FAILURE() << point << ": " << tag << " is in no state the visit left it in;"
                        << " differs from the start at" << diff << " size " << got.size();
        }
      }
      // Nothing left behind but a flag file whose deletion failed (the next
      // run takes an unheld flag for stale and removes it).
      for (const auto& [tag, bytes] : o.after) {
        if (!known.count(tag) && !IsFlagFile(tag, bytes)) {
          torn = true;
          ADD_FAILURE() << point << ": left behind: " << tag;
        }
      }
      // No gift without its spent visit.
      const std::vector<uint8_t>& players = o.after["host/PLAYER.DAT"];
      const auto& day = o.after["host/QUORVIN.DAT"];
      if (v.gift && WithoutStatus(players) == WithoutStatus(players_done) &&
          (day.size() != 1322 || day[0] != 0)) {
        reset = true;
        ADD_FAILURE() << point << ": the gift is in the record, the visit not spent";
      }
      // No news and no new darts record without the spent visit either.
      for (const char* told : {"host/LOGNOW.TXT", "module/TOPDART.DAT"}) {
        if (v.gift && o.after[told] != clean.before.at(told) &&
            (day.size() != 1322 || day[0] != 0)) {
          reset = true;
          ADD_FAILURE() << point << ": " << told << " tells of the gift, the visit not spent";
        }
      }
      // Flag files left behind aside, the files are as the whole visit left them.
      Files after = o.after;
      for (auto it = after.begin(); it != after.end();)
        it = clean.after.count(it->first) || !IsFlagFile(it->first, it->second) ? std::next(it)
                                                                                : after.erase(it);
      const bool same = after == clean.after;
      const bool said_torn = o.end.reason.find("may be torn") != std::string::npos;
      if (torn && said_torn) {
        ++counts.named_torn;
      } else if (torn) {
        ++counts.torn;
      } else if (reset) {
        ++counts.reset;
      } else if (o.end.kind == EndKind::kNormal) {
        // A normal end must have done all the visit does.
        if (same) {
          ++counts.ok;
        } else {
          ++counts.silent;
          ADD_FAILURE() << point << ": a normal end with other files than the visit writes";
        }
      } else {
        // An end for the failure, naming the file and the reason.
        const bool named = o.end.reason.find('/') != std::string::npos &&
                           o.end.reason.find(": ") != std::string::npos;
        if (named) {
          ++counts.clean;
        } else {
          ++counts.silent;
          ADD_FAILURE() << point << ": ended without naming the file and the reason: "
                        << EndText(o.end);
        }
      }
    }
  }
  std::cout << "sweep " << v.name << ": " << clean.calls.size() << " calls, " << counts.points
            << " points, " << counts.ok << " ok, " << counts.clean << " clean errors, "
            << counts.named_torn << " records named as possibly torn, " << counts.torn << " torn, " << counts.reset << " reset, " << counts.silent
            << " silent\n";
  RecordProperty("points", counts.points);
  RecordProperty("ok", counts.ok);
  RecordProperty("clean_errors", counts.clean);
  EXPECT_EQ(counts.torn + counts.reset + counts.silent, 0);
  EXPECT_GT(counts.clean, 0);
  EXPECT_EQ(counts.ok + counts.clean + counts.named_torn, counts.points);
}

INSTANTIATE_TEST_SUITE_P(Visits, Sweep, ::testing::ValuesIn(kVisits),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
