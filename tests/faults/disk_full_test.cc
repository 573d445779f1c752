// A full disk at every file write of whole visits, one write at a time: the
// run ends as that failure says (through the exit procedure, exit code 0),
// the files the visit had already finished stay finished, the files it had
// not reached stay as they were, the failing file keeps its old content, and
// no file is ever left short, empty or torn, nor a temporary file behind.
#include <errno.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "module/scene_test_support.h"
#include "platform/files.h"

namespace {

struct Op {
  FileOp op;
  std::string file;  // the file's name, upper case, without its directory
};

std::string BaseName(std::string_view path) {
  std::string name(path.substr(path.find_last_of('/') + 1));
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::toupper(c); });
  return name;
}

const char* OpName(FileOp op) {
  switch (op) {
    case FileOp::kWrite: return "write";
    case FileOp::kSync: return "sync";
    case FileOp::kClose: return "close";
    case FileOp::kRename: return "rename";
    case FileOp::kLock: return "lock";
    case FileOp::kRead: return "read";
  }
  return "?";
}

// A visit that, between its scenes, writes the files named in its comment.
struct Visit {
  const char* name;
  std::string keys;
  std::vector<int32_t> draws;
  bool topdart = true;  // a darts record on disk at the start
  int record = 50;      // its score
  const char* writes = "";  // a file the visit must rewrite, beyond the usual
};

// A single 10 at darts: the starting column (19 + 2), the multiplier kept,
// five drifts.
std::vector<int32_t> DartsDraws() {
  std::vector<int32_t> d{0};  // who departs through the back door
  for (int i = 0; i < 3; ++i) d.insert(d.end(), {2, 7, 0, 1, 0, 1, 0});
  return d;
}

const Visit kVisits[] = {
    // QUORVIN.DAT created at start-up, two news lines, the hand-off file,
    // the visit flags, the record.
    {"gold", "Y B G ", {0, 0}, true, 50, "LOGNOW.TXT"},
    // Three news lines, with the kid's name typed.
    {"kid", "Y B KBo\r ", {0, 0, 0, 0}, true, 50, "LOGNOW.TXT"},
    // The starting darts record written when the file is missing.
    {"talk", "Y T Q", {0}, false, 50, "TOPDART.DAT"},
    // Three tens beat a record of 20: the record rewritten, under its flag.
    {"darts", "Y P Y \r \r \r Q", DartsDraws(), true, 20, "TOPDART.DAT"},
};

void PrintTo(const Visit& v, std::ostream* os) { *os << v.name; }

// Every file of the host and module directories: name -> bytes.
using Files = std::map<std::string, std::vector<uint8_t>>;

Files ReadAll(const SceneRun& run) {
  Files files;
  for (const std::string& dir : {run.host, run.module}) {
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
      std::string tag = (dir == run.host ? "host/" : "module/") + e.path().filename().string();
      files[tag] = hostfix::ReadBytes(e.path().string());
    }
  }
  return files;
}

std::string Tag(const std::string& file) {
  return (file == "TOPDART.DAT" || file == "QUORVIN.RAT" ? "module/" : "host/") + file;
}

struct Outcome {
  int exit_code = -1;
  Files before;
  Files after;
  std::string sent;
  std::vector<Op> ops;  // the operations a full disk can fail, in order
  std::vector<Files> snapshots;  // the files as they stood before each of them
};

// Runs the visit; the write-like operation number `fail_at` (counted from 0
// over the run, locks left out) fails as on a full disk.
Outcome RunVisit(const Visit& v, std::optional<size_t> fail_at) {
  SceneRun run;
  run.Remote();
  run.player().level = 12;
  run.MarkHandOff();  // a hand-off file that its rewrite changes
  if (!v.topdart) std::filesystem::remove(run.module + "/TOPDART.DAT");
  else hostfix::WriteLines(run.module + "/TOPDART.DAT", {"Lefty", std::to_string(v.record)});
  Outcome out;
  out.before = ReadAll(run);
  size_t count = 0;
  std::set<std::string> written;  // files written since they were opened
  SetFileFaultHook([&](FileOp op, std::string_view path) {
    // What a full disk can fail: a write, a flush, a rename, and the close
    // of a file that was written. Locks, reads and closes after reading are
    // left alone.
    const std::string file = BaseName(path);
    if (op == FileOp::kLock || op == FileOp::kRead) return 0;
    if (op == FileOp::kWrite || op == FileOp::kSync) written.insert(file);
    if (op == FileOp::kClose && !written.erase(file)) return 0;
    if (!fail_at) out.snapshots.push_back(ReadAll(run));
    out.ops.push_back({op, file});
    return fail_at && count++ == *fail_at ? ENOSPC : 0;
  });
  for (int32_t d : v.draws) run.random.Push(d);
  run.Run(v.keys);
  SetFileFaultHook(nullptr);
  out.exit_code = run.exit_code;
  out.after = ReadAll(run);
  out.sent = run.line.sent;
  return out;
}

// The file names (upper case) that the operations from `from` on touch,
// a temporary file counted as the file it replaces.
std::string Target(const std::string& file) {
  for (const char* name : {"QUORVIN.DAT", "TOPDART.DAT", "INFO.1", "PLAYER.DAT", "LOGNOW.TXT",
                           "QUORVIN.DAX", "TIME.DAX"})
    if (file.rfind(name, 0) == 0 || file.find(name) != std::string::npos) return name;
  return file;
}

std::vector<std::string> Lines(const std::vector<uint8_t>& bytes) {
  std::vector<std::string> lines;
  std::string s(bytes.begin(), bytes.end());
  size_t at = 0;
  for (size_t p; (p = s.find("\r\n", at)) != std::string::npos; at = p + 2) lines.push_back(s.substr(at, p - at));
  if (at != s.size()) lines.push_back("<torn>" + s.substr(at));
  return lines;
}

class DiskFull : public ::testing::TestWithParam<Visit> {};

TEST_P(DiskFull, EveryWriteInTurn) {
  const Visit& v = GetParam();
  // 1. The whole visit, nothing failing: what it writes, and in what order.
  SetEndSignalPendingForTest(false);
  Outcome full = RunVisit(v, std::nullopt);
  ASSERT_EQ(full.exit_code, 0);
  ASSERT_FALSE(full.ops.empty());
  RecordProperty("operations", static_cast<int>(full.ops.size()));
  const Files& done = full.after;
  const Files& start = full.before;
  for (const auto& [tag, bytes] : done) {
    EXPECT_TRUE(start.count(tag) || tag == Tag("QUORVIN.DAT") || tag == Tag("TOPDART.DAT"))
        << "the whole visit left " << tag << " behind";
  }
  for (const char* f : {"PLAYER.DAT", "QUORVIN.DAT", "INFO.1", v.writes}) {
    ASSERT_TRUE(done.count(Tag(f))) << f;
    EXPECT_TRUE(!start.count(Tag(f)) || start.at(Tag(f)) != done.at(Tag(f))) << "the visit did not write " << f;
  }

  for (size_t i = 0; i < full.ops.size(); ++i) {
    const std::string failing = Target(full.ops[i].file);
    SCOPED_TRACE(std::string(v.name) + ": " + OpName(full.ops[i].op) + " of " + full.ops[i].file +
                 " (operation " + std::to_string(i) + ") fails");
    Outcome o = RunVisit(v, i);
    EXPECT_EQ(o.exit_code, 0);

    // Every file but the record stands as it stood just before the failing
    // operation: what the visit had finished stays finished, what it had
    // not reached is untouched, and a file being replaced keeps its old
    // content. A news line whose append went through before its close
    // failed may stay, whole.
    const Files& then = full.snapshots[i];
    const Files* next = i + 1 < full.snapshots.size() ? &full.snapshots[i + 1] : &done;
    for (const char* f : {"QUORVIN.DAT", "TOPDART.DAT", "INFO.1", "LOGNOW.TXT"}) {
      const std::string tag = Tag(f);
      auto got = o.after.find(tag);
      auto want = then.find(tag);
      const bool same = (got == o.after.end()) == (want == then.end()) &&
                        (got == o.after.end() || got->second == want->second);
      const bool appended = failing == f && f == std::string("LOGNOW.TXT") &&
                            full.ops[i].op == FileOp::kClose && got != o.after.end() &&
                            next->count(tag) && got->second == next->at(tag);
      EXPECT_TRUE(same || appended) << f << " is not as it stood before the failure";
    }

    // The record: written back by the exit procedure once it was loaded,
    // with what the visit gave; a failed write of it leaves it as it was
    // and tells the caller.
    const std::string players = Tag("PLAYER.DAT");
    if (failing == "PLAYER.DAT") {
      // Written in place: a failed flush or close may come after the bytes
      // went in.
      EXPECT_TRUE(o.after[players] == start.at(players) || o.after[players] == done.at(players));
      EXPECT_THAT(o.sent, ::testing::HasSubstr("An error occurred reading PLAYER.DAT!\r\nHalting!!!"));
    } else {
      const bool loaded = o.sent.find("INITIALIZING COLORS!") != std::string::npos;
      EXPECT_EQ(o.after[players], loaded ? done.at(players) : start.at(players))
          << "the record is neither as before nor as after the visit";
      EXPECT_THAT(o.sent, ::testing::Not(::testing::HasSubstr("Halting")));
    }
    // Nothing short, empty or left over.
    for (const auto& [tag, bytes] : o.after) {
      EXPECT_TRUE(done.count(tag) || start.count(tag)) << "left behind: " << tag;
      if (tag == Tag("QUORVIN.DAT")) {
        EXPECT_EQ(bytes.size(), 1322u);
      }
      if (tag == Tag("TOPDART.DAT")) {
        EXPECT_EQ(Lines(bytes).size(), 2u);
      }
      if (tag == Tag("INFO.1")) {
        EXPECT_EQ(Lines(bytes).size(), 14u);
      }
      if (tag == players) {
        EXPECT_EQ(bytes.size(), start.at(players).size());
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Visits, DiskFull, ::testing::ValuesIn(kVisits),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
