#include "platform/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/file_trust_posix.h"
#include "platform/test_support.h"

namespace {

std::string Slurp(const std::string& name) {
  std::string s;
  EXPECT_EQ(ReadWholeFile(name, &s, 1 << 20), kDosOk) << name;
  return s;
}

void Put(const std::string& name, const std::string& bytes) {
  ASSERT_EQ(WriteWholeFile(name, bytes), kDosOk) << name;
}

// The entries of a directory other than the test's own, sorted.
std::vector<std::string> ScopedDirEntries(const std::string& path) {
  std::vector<std::string> names;
  DIR* d = opendir(path.c_str());
  if (d == nullptr) return names;
  while (struct dirent* e = readdir(d))
    if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

// Writes a file as another program would, without the file layer.
void PutBehindTheLayer(const std::string& name, const std::string& bytes) {
  FILE* f = std::fopen(name.c_str(), "wb");
  ASSERT_NE(f, nullptr) << name;
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

mode_t CurrentUmask() {
  mode_t mask = umask(0);
  umask(mask);
  return mask;
}

struct HookGuard {
  ~HookGuard() { SetFileFaultHook(nullptr); }
};

TEST(FileNames, ExistingFileIsFoundWhateverTheCase) {
  ScopedTempDir dir;
  Put("player.dat", "abc");
  FileHandle h;
  ASSERT_EQ(FileOpen("PLAYER.DAT", FileAccess::kRead, FileSharing::kDenyNone, &h), kDosOk);
  char buf[8];
  size_t got = 0;
  ASSERT_EQ(FileRead(h, buf, sizeof buf, &got), kDosOk);
  EXPECT_EQ(std::string(buf, got), "abc");
  EXPECT_EQ(FileClose(h), kDosOk);
  EXPECT_EQ(FindFileName("Player.Dat"), "player.dat");
  EXPECT_EQ(FindFileName("./PLAYER.DAT"), "./player.dat");
  // A rewrite replaces the file under its name on disk.
  Put("PLAYER.DAT", "xyz");
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"player.dat"});
  EXPECT_EQ(Slurp("player.dat"), "xyz");
}

TEST(FileNames, NewFileTakesTheGivenName) {
  ScopedTempDir dir;
  FileHandle h;
  ASSERT_EQ(FileCreate("QUORVIN.DAT", &h), kDosOk);
  FileClose(h);
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"QUORVIN.DAT"});
  // Creating it again in another case empties the same file.
  Put("QUORVIN.DAT", "full");
  ASSERT_EQ(FileCreate("quorvin.dat", &h), kDosOk);
  FileClose(h);
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"QUORVIN.DAT"});
  EXPECT_EQ(Slurp("QUORVIN.DAT"), "");
}

// Each name is looked up once per run; what another program does to the
// file afterwards (made it under another spelling, renamed or removed it)
// is still seen by the next open.
TEST(FileNames, ChangesBehindTheLayerAreSeen) {
  struct Case {
    const char* before;  // the file's spelling at the first lookup (nullptr: none)
    const char* after;   // its spelling at the next open (nullptr: removed)
  };
  const Case cases[] = {
      {nullptr, "player.dat"},
      {nullptr, "PLAYER.DAT"},
      {"player.dat", "Player.Dat"},
      {"PLAYER.DAT", "player.dat"},
      {"player.dat", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.before ? c.before : "none") + " -> " + (c.after ? c.after : "none"));
    ScopedTempDir dir;
    if (c.before != nullptr) Put(c.before, "abc");
    FileHandle h;
    const int first = FileOpen("PLAYER.DAT", FileAccess::kRead, FileSharing::kDenyNone, &h);
    ASSERT_EQ(first, c.before ? kDosOk : kDosFileNotFound);
    FileClose(h);
    if (c.before != nullptr && c.after != nullptr)
      ASSERT_EQ(rename(c.before, c.after), 0);
    else if (c.before != nullptr)
      ASSERT_EQ(unlink(c.before), 0);
    else
      PutBehindTheLayer(c.after, "abc");
    if (c.after == nullptr) {
      EXPECT_EQ(FileOpen("PLAYER.DAT", FileAccess::kRead, FileSharing::kDenyNone, &h),
                kDosFileNotFound);
      continue;
    }
    EXPECT_EQ(Slurp("PLAYER.DAT"), "abc");
    EXPECT_EQ(FindFileName("PLAYER.DAT"), c.after);
  }
  // A rename and a delete behind the layer's back, then the layer's own.
  ScopedTempDir dir;
  Put("news.txt", "abc");
  ASSERT_EQ(FindFileName("NEWS.TXT"), "news.txt");
  ASSERT_EQ(rename("news.txt", "News.Txt"), 0);
  ASSERT_EQ(FileRename("NEWS.TXT", "NEWS.OLD"), kDosOk);
  ASSERT_EQ(rename("NEWS.OLD", "news.old"), 0);
  ASSERT_EQ(FileDelete("NEWS.OLD"), kDosOk);
  EXPECT_TRUE(dir.Entries().empty());
}

// A name found missing is not trusted when a file is created under it: a
// file that another program made meanwhile under another spelling is the
// one opened, or (for the exclusive create of a flag file) the one that
// makes the create give way.
TEST(FileNames, CreatesFindAFileMadeMeanwhileUnderAnotherSpelling) {
  ScopedTempDir dir;
  ASSERT_EQ(FindFileName("TIME.DAX"), "TIME.DAX");
  ASSERT_EQ(FindFileName("LOGNOW.TXT"), "LOGNOW.TXT");
  PutBehindTheLayer("time.dax", "");
  PutBehindTheLayer("lognow.txt", "old");
  FileHandle h;
  EXPECT_EQ(FileCreateNew("TIME.DAX", &h), kDosFileExists);
  EXPECT_EQ(h, kNoFile);
  ASSERT_EQ(FileOpenOrCreate("LOGNOW.TXT", &h), kDosOk);
  FileClose(h);
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"lognow.txt", "time.dax"}));
  EXPECT_EQ(Slurp("LOGNOW.TXT"), "old");
  // Once the other program's flag is gone, the flag is made under its
  // spelling.
  ASSERT_EQ(unlink("time.dax"), 0);
  ASSERT_EQ(FileCreateNew("TIME.DAX", &h), kDosOk);
  FileClose(h);
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"lognow.txt", "time.dax"}));
}

// The layer's own deletes and renames leave the next create under the right
// spelling: a file removed is made anew under the name as given, a file
// renamed onto another's spelling is found there.
TEST(FileNames, OwnRemovesAndRenamesKeepTheSpelling) {
  ScopedTempDir dir;
  Put("time.dax", "");
  ASSERT_EQ(FindFileName("TIME.DAX"), "time.dax");
  ASSERT_EQ(FileDelete("TIME.DAX"), kDosOk);
  FileHandle h;
  ASSERT_EQ(FileCreateNew("TIME.DAX", &h), kDosOk);
  FileClose(h);
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"TIME.DAX"});
  // Renamed over a file found under another spelling, and back.
  Put("news.txt", "old");
  Put("NEWS.NEW", "new");
  ASSERT_EQ(FileRename("NEWS.NEW", "NEWS.TXT"), kDosOk);
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"TIME.DAX", "news.txt"}));
  EXPECT_EQ(Slurp("NEWS.TXT"), "new");
  ASSERT_EQ(FileRename("NEWS.TXT", "NEWS.NEW"), kDosOk);
  ASSERT_EQ(FileCreateNew("NEWS.TXT", &h), kDosOk);
  FileClose(h);
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"NEWS.NEW", "NEWS.TXT", "TIME.DAX"}));
}

TEST(FileOpen, MissingFileAndDirectoryAreErrors) {
  ScopedTempDir dir;
  FileHandle h = 7;
  EXPECT_EQ(FileOpen("NOPE.DAT", FileAccess::kRead, FileSharing::kDenyNone, &h), kDosFileNotFound);
  EXPECT_EQ(h, kNoFile);
  EXPECT_EQ(FileOpen("NODIR/NOPE.DAT", FileAccess::kRead, FileSharing::kDenyNone, &h),
            kDosFileNotFound);
  EXPECT_EQ(FileOpen(".", FileAccess::kRead, FileSharing::kDenyNone, &h), kDosAccessDenied);
}

// A FIFO (or a device) in a shared file's place is refused at once, in
// every access, with its path and the reason; nothing blocks waiting for a
// writer or a reader at the other end.
TEST(FileOpen, WhatIsNoRegularFileIsRefusedAtOnce) {
  ScopedTempDir dir;
  ASSERT_EQ(mkfifo("PLAYER.DAT", 0666), 0);
  struct Case {
    FileAccess access;
    FileSharing sharing;
  } cases[] = {{FileAccess::kRead, FileSharing::kDenyNone},
               {FileAccess::kWrite, FileSharing::kDenyAll},
               {FileAccess::kReadWrite, FileSharing::kCompatible}};
  for (const Case& c : cases) {
    FileHandle h = 7;
    EXPECT_EQ(FileOpen("player.dat", c.access, c.sharing, &h), kDosGeneralFailure);
    EXPECT_EQ(h, kNoFile);
    EXPECT_EQ(LastFileFailureText(), dir.path() + "/PLAYER.DAT: not a regular file");
  }
  FileHandle h = kNoFile;
  EXPECT_EQ(FileOpenOrCreate("PLAYER.DAT", &h), kDosGeneralFailure);
  std::string s;
  EXPECT_EQ(ReadWholeFile("PLAYER.DAT", &s, 100), kDosGeneralFailure);
  EXPECT_EQ(FileOpen("/dev/null", FileAccess::kRead, FileSharing::kCompatible, &h), kDosGeneralFailure);
  // A regular file's descriptor blocks as usual after the open.
  Put("TIME.DAT", "1\r\n");
  ASSERT_EQ(FileOpen("TIME.DAT", FileAccess::kRead, FileSharing::kDenyNone, &h), kDosOk);
  char b[4];
  size_t got = 0;
  EXPECT_EQ(FileRead(h, b, sizeof b, &got), kDosOk);
  EXPECT_EQ(got, 3u);
  FileClose(h);
}

struct ShareCase {
  FileAccess first_access;
  FileSharing first;
  LockRange first_range;
  FileAccess second_access;
  FileSharing second;
  LockRange second_range;
  int expected;
};

class SharingModes : public ::testing::TestWithParam<ShareCase> {};

// Two opens in one process conflict like opens of two nodes would.
TEST_P(SharingModes, SecondOpenIsLetInOrRefused) {
  const ShareCase& c = GetParam();
  ScopedTempDir dir;
  Put("PLAYER.DAT", std::string(2 * 236, 'p'));
  FileHandle a, b;
  ASSERT_EQ(FileOpen("PLAYER.DAT", c.first_access, c.first, &a, c.first_range), kDosOk);
  EXPECT_EQ(FileOpen("PLAYER.DAT", c.second_access, c.second, &b, c.second_range), c.expected);
  FileClose(b);
  FileClose(a);
  // Once the first is closed, its lock is gone.
  ASSERT_EQ(FileOpen("PLAYER.DAT", c.second_access, c.second, &b, c.second_range), kDosOk);
  FileClose(b);
}

constexpr LockRange kWhole{};
constexpr LockRange kRecord0{0, 236};
constexpr LockRange kRecord1{236, 236};
constexpr auto R = FileAccess::kRead;
constexpr auto W = FileAccess::kWrite;
constexpr auto RW = FileAccess::kReadWrite;

INSTANTIATE_TEST_SUITE_P(
    Table, SharingModes,
    ::testing::Values(
        ShareCase{R, FileSharing::kDenyNone, kWhole, R, FileSharing::kDenyNone, kWhole, kDosOk},
        ShareCase{R, FileSharing::kDenyNone, kWhole, W, FileSharing::kDenyAll, kWhole,
                  kDosAccessDenied},
        ShareCase{W, FileSharing::kDenyAll, kWhole, R, FileSharing::kDenyNone, kWhole,
                  kDosAccessDenied},
        ShareCase{W, FileSharing::kDenyAll, kWhole, W, FileSharing::kDenyAll, kWhole,
                  kDosAccessDenied},
        ShareCase{W, FileSharing::kDenyNone, kWhole, W, FileSharing::kDenyAll, kWhole,
                  kDosAccessDenied},
        ShareCase{R, FileSharing::kDenyWrite, kWhole, W, FileSharing::kDenyAll, kWhole,
                  kDosAccessDenied},
        ShareCase{R, FileSharing::kDenyAll, kWhole, R, FileSharing::kDenyNone, kWhole,
                  kDosAccessDenied},
        ShareCase{RW, FileSharing::kCompatible, kWhole, W, FileSharing::kDenyAll, kWhole, kDosOk},
        // Locks cover the one record: another record stays free.
        ShareCase{W, FileSharing::kDenyAll, kRecord0, W, FileSharing::kDenyAll, kRecord1, kDosOk},
        ShareCase{W, FileSharing::kDenyAll, kRecord1, R, FileSharing::kDenyNone, kRecord1,
                  kDosAccessDenied},
        ShareCase{W, FileSharing::kDenyAll, kRecord1, R, FileSharing::kDenyNone, kWhole,
                  kDosAccessDenied}));

TEST(FileLocks, MissingLockServiceIsAHardError) {
  ScopedTempDir dir;
  HookGuard guard;
  Put("PLAYER.DAT", "x");
  SetFileFaultHook([](FileOp op, std::string_view) { return op == FileOp::kLock ? ENOLCK : 0; });
  FileHandle h;
  EXPECT_EQ(FileOpen("PLAYER.DAT", R, FileSharing::kDenyNone, &h), kDosNoLockService);
  EXPECT_EQ(h, kNoFile);
  // Without a lock to take, the open works.
  ASSERT_EQ(FileOpen("PLAYER.DAT", R, FileSharing::kCompatible, &h), kDosOk);
  FileClose(h);
}

TEST(FileCreateNew, OnlyOneCreatorWins) {
  ScopedTempDir dir;
  FileHandle a, b;
  ASSERT_EQ(FileCreateNew("TIME.DAX", &a), kDosOk);
  EXPECT_EQ(FileCreateNew("TIME.DAX", &b), kDosFileExists);
  EXPECT_EQ(FileCreateNew("time.dax", &b), kDosFileExists);
  FileClose(a);
  EXPECT_EQ(FileDelete("time.dax"), kDosOk);
  EXPECT_EQ(FileDelete("TIME.DAX"), kDosFileNotFound);
}

TEST(FileIo, ReadWriteSeekSizeTruncateRename) {
  ScopedTempDir dir;
  FileHandle h;
  ASSERT_EQ(FileCreate("A.DAT", &h), kDosOk);
  ASSERT_EQ(FileWrite(h, "0123456789", 10), kDosOk);
  int64_t size = 0;
  ASSERT_EQ(FileSize(h, &size), kDosOk);
  EXPECT_EQ(size, 10);
  ASSERT_EQ(FileSeek(h, 4), kDosOk);
  ASSERT_EQ(FileWrite(h, "ab", 2), kDosOk);
  EXPECT_EQ(FileSeek(h, -1), kDosSeekError);
  ASSERT_EQ(FileTruncate(h, 8), kDosOk);
  ASSERT_EQ(FileSync(h), kDosOk);
  ASSERT_EQ(FileClose(h), kDosOk);
  ASSERT_EQ(FileRename("a.dat", "B.DAT"), kDosOk);
  EXPECT_EQ(Slurp("B.DAT"), "0123ab67");
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"B.DAT"});
  std::string big;
  EXPECT_EQ(ReadWholeFile("B.DAT", &big, 7), kDosGeneralFailure);
  EXPECT_TRUE(big.empty());
}

TEST(FileIo, WriteFailureIsReported) {
  ScopedTempDir dir;
  HookGuard guard;
  FileHandle h;
  ASSERT_EQ(FileCreate("A.DAT", &h), kDosOk);
  SetFileFaultHook([](FileOp op, std::string_view path) {
    return op == FileOp::kWrite && path == "A.DAT" ? ENOSPC : 0;
  });
  EXPECT_EQ(FileWrite(h, "x", 1), kDosDiskFull);
  SetFileFaultHook([](FileOp op, std::string_view) { return op == FileOp::kClose ? EIO : 0; });
  EXPECT_NE(FileClose(h), kDosOk);
}

TEST(WriteWholeFile, ReplacesContentAndKeepsPermissions) {
  ScopedTempDir dir;
  Put("QUORVIN.DAT", "old");
  ASSERT_EQ(chmod("QUORVIN.DAT", 0640), 0);
  Put("QUORVIN.DAT", std::string(5000, 'n'));
  EXPECT_EQ(Slurp("QUORVIN.DAT"), std::string(5000, 'n'));
  struct stat st {};
  ASSERT_EQ(stat("QUORVIN.DAT", &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"QUORVIN.DAT"});
}

std::string OpName(const ::testing::TestParamInfo<FileOp>& info) {
  static const char* const kNames[] = {"Write", "Sync", "Close", "Rename", "Lock", "Read"};
  return kNames[static_cast<int>(info.param)];
}

class RewriteFault : public ::testing::TestWithParam<FileOp> {};

// A failure at any step (a full disk) answers an error, keeps the old file
// whole and leaves no temporary file behind.
TEST_P(RewriteFault, OldFileStaysWhole) {
  ScopedTempDir dir;
  HookGuard guard;
  Put("INFO.1", "old content\r\n");
  FileOp failing = GetParam();
  SetFileFaultHook([failing](FileOp op, std::string_view) { return op == failing ? ENOSPC : 0; });
  EXPECT_NE(WriteWholeFile("INFO.1", "new content that is longer\r\n"), kDosOk);
  SetFileFaultHook(nullptr);
  EXPECT_EQ(Slurp("INFO.1"), "old content\r\n");
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"INFO.1"});
}

INSTANTIATE_TEST_SUITE_P(EveryStep, RewriteFault,
                         ::testing::Values(FileOp::kWrite, FileOp::kSync, FileOp::kClose,
                                           FileOp::kRename),
                         OpName);

TEST(FileIo, InjectedReadFaultIsAnErrorNamingTheFile) {
  ScopedTempDir dir;
  HookGuard guard;
  Put("NODE1.DAT", "COLOR\r\n");
  FileHandle h;
  ASSERT_EQ(FileOpen("NODE1.DAT", FileAccess::kRead, FileSharing::kDenyNone, &h), kDosOk);
  SetFileFaultHook([](FileOp op, std::string_view) { return op == FileOp::kRead ? EIO : 0; });
  char buf[8];
  size_t got = 9;
  EXPECT_EQ(FileRead(h, buf, sizeof buf, &got), kDosReadFault);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(LastFileFailure().path, dir.path() + "/NODE1.DAT");
  EXPECT_EQ(LastFileFailure().err, EIO);
  FileClose(h);
}

// How a link leads to the file that a rewrite must replace,
// real/QUORVIN.DAT.
struct LinkCase {
  const char* name;
  bool absolute;  // the link holds the full path
  bool chain;     // it leads there through a second link, "middle"
  bool exists;    // the file behind it is there already
};

class RewriteThroughLink : public ::testing::TestWithParam<LinkCase> {};

// The link stays a link, the file behind it gets the new bytes (keeping its
// permissions), and no temporary file is left in either directory.
TEST_P(RewriteThroughLink, KeepsTheLinkAndReplacesItsTarget) {
  ScopedTempDir dir;
  const LinkCase& c = GetParam();
  const std::string real = "real/QUORVIN.DAT";
  ASSERT_EQ(mkdir("real", 0755), 0);
  std::string link_to = c.absolute ? dir.path() + "/" + real : real;
  std::vector<std::string> top{"QUORVIN.DAT", "real"};
  if (c.chain) {
    ASSERT_EQ(symlink(link_to.c_str(), "middle"), 0);
    link_to = "middle";
    top = {"QUORVIN.DAT", "middle", "real"};
  }
  ASSERT_EQ(symlink(link_to.c_str(), "QUORVIN.DAT"), 0);
  if (c.exists) {
    Put(real, "old");
    ASSERT_EQ(chmod(real.c_str(), 0640), 0);
  }
  // The name is found whatever its case, as every host file is.
  Put("quorvin.dat", "new bytes");
  struct stat st {};
  ASSERT_EQ(lstat("QUORVIN.DAT", &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(Slurp(real), "new bytes");
  ASSERT_EQ(stat(real.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, c.exists ? 0640u : (0666u & ~CurrentUmask()));
  EXPECT_EQ(dir.Entries(), top);
  EXPECT_EQ(ScopedDirEntries("real"), std::vector<std::string>{"QUORVIN.DAT"});
}

INSTANTIATE_TEST_SUITE_P(Links, RewriteThroughLink,
                         ::testing::Values(LinkCase{"Relative", false, false, true},
                                           LinkCase{"Absolute", true, false, true},
                                           LinkCase{"Chain", false, true, true},
                                           LinkCase{"Dangling", false, false, false}),
                         [](const ::testing::TestParamInfo<LinkCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(WriteWholeFile, LinkLoopIsAnErrorAndChangesNothing) {
  ScopedTempDir dir;
  ASSERT_EQ(symlink("B", "A"), 0);
  ASSERT_EQ(symlink("A", "B"), 0);
  EXPECT_EQ(WriteWholeFile("A", "x"), kDosPathNotFound);
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"A", "B"}));
}

// A writer killed in the middle of a rewrite leaves its temporary file; the
// next rewrite of the same file removes it, but never the temporary of a
// writer still at work, nor anything else.
TEST(WriteWholeFile, RemovesTemporariesNoLiveWriterHolds) {
  ScopedTempDir dir;
  Put("QUORVIN.DAT", "old");
  // A writer that dies with its temporary file half written.
  ProcessSignal started;
  int child = StartChild([&] {
    FileReplacement r;
    if (FileBeginReplace("QUORVIN.DAT", &r) != kDosOk) return 1;
    FileWrite(r.handle, "half", 4);
    started.Notify();
    for (;;) pause();
  });
  started.ParentOnly();
  ASSERT_TRUE(started.Wait());
  auto temporaries = [&] {
    std::vector<std::string> t;
    for (const std::string& e : dir.Entries())
      if (e.rfind(".QUORVIN.DAT.", 0) == 0) t.push_back(e);
    return t;
  };
  ASSERT_EQ(temporaries().size(), 1u);
  const std::string dead = temporaries()[0];
  // While its writer lives, another rewrite leaves that temporary alone.
  Put("QUORVIN.DAT", "second");
  EXPECT_EQ(temporaries(), std::vector<std::string>{dead});
  kill(child, SIGKILL);
  WaitChild(child);
  // A run looks for dead temporaries at its first rewrite of a file: the
  // next run does so here.
  ForgetFoundNames();
  // Names that only look alike, and other files' temporaries, stay.
  Put(".QUORVIN.DAT.bak", "keep");
  Put(".QUORVIN.DAT.abc", "keep");
  Put(".TOPDART.DAT.Ab12Cd", "keep");
  // A writer in this process is at work on the same file meanwhile.
  FileReplacement live;
  ASSERT_EQ(FileBeginReplace("QUORVIN.DAT", &live), kDosOk);
  ASSERT_EQ(FileWrite(live.handle, "live", 4), kDosOk);
  Put("QUORVIN.DAT", "third");
  std::vector<std::string> left = temporaries();
  EXPECT_EQ(std::count(left.begin(), left.end(), dead), 0) << "the dead writer's temporary stayed";
  EXPECT_EQ(std::count(left.begin(), left.end(), live.temp.substr(live.temp.rfind('/') + 1)), 1)
      << "the live writer's temporary went";
  EXPECT_EQ(Slurp("QUORVIN.DAT"), "third");
  ASSERT_EQ(FileCommitReplace(&live), kDosOk);
  EXPECT_EQ(Slurp("QUORVIN.DAT"), "live");
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{".QUORVIN.DAT.abc", ".QUORVIN.DAT.bak",
                                                     ".TOPDART.DAT.Ab12Cd", "QUORVIN.DAT"}));
}

TEST(WriteWholeFile, MissingDirectoryIsAnError) {
  ScopedTempDir dir;
  EXPECT_EQ(WriteWholeFile("NODIR/INFO.1", "x"), kDosFileNotFound);
}

// A new file appears whole or not at all, and never over one that is there,
// whatever the case of its name; a link that leads nowhere gets its file.
TEST(WriteNewFile, CreatesOnlyWhereNoFileIs) {
  ScopedTempDir dir;
  HookGuard guard;
  Put("topdart.dat", "Oskar\r\n30000\r\n");
  EXPECT_EQ(WriteNewFile("TOPDART.DAT", "Lefty\r\n50\r\n"), kDosFileExists);
  EXPECT_EQ(Slurp("topdart.dat"), "Oskar\r\n30000\r\n");
  SetFileFaultHook([](FileOp op, std::string_view) { return op == FileOp::kSync ? EIO : 0; });
  EXPECT_NE(WriteNewFile("NEW.DAT", "x"), kDosOk);
  SetFileFaultHook(nullptr);
  EXPECT_EQ(WriteNewFile("NEW.DAT", "whole"), kDosOk);
  EXPECT_EQ(Slurp("NEW.DAT"), "whole");
  ASSERT_EQ(symlink("elsewhere.dat", "LINK.DAT"), 0);
  EXPECT_EQ(WriteNewFile("LINK.DAT", "linked"), kDosOk);
  EXPECT_EQ(Slurp("elsewhere.dat"), "linked");
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"LINK.DAT", "NEW.DAT", "elsewhere.dat", "topdart.dat"}));
}

// A short write goes on with the rest; an interrupted call is tried again.
TEST(FileIo, ShortAndInterruptedWritesAreContinued) {
  ScopedTempDir dir;
  HookGuard guard;
  FileHandle h;
  ASSERT_EQ(FileCreate("A.DAT", &h), kDosOk);
  int calls = 0;
  SetFileFaultHook([&](FileOp op, std::string_view) {
    if (op != FileOp::kWrite) return 0;
    ++calls;
    return calls == 1 ? kFaultShortWrite : calls == 2 ? EINTR : calls == 3 ? kFaultShortWrite : 0;
  });
  EXPECT_EQ(FileWrite(h, "0123456789", 10), kDosOk);
  SetFileFaultHook(nullptr);
  EXPECT_EQ(FileClose(h), kDosOk);
  EXPECT_EQ(Slurp("A.DAT"), "0123456789");
  EXPECT_GE(calls, 4);
}

// A failure names the file, the reason and the operation.
TEST(FileIo, AFailureNamesTheOperation) {
  ScopedTempDir dir;
  HookGuard guard;
  Put("A.DAT", "x");
  SetFileFaultHook([](FileOp op, std::string_view) { return op == FileOp::kLock ? ENOLCK : 0; });
  FileHandle h;
  EXPECT_EQ(FileOpen("A.DAT", R, FileSharing::kDenyNone, &h), kDosNoLockService);
  EXPECT_EQ(LastFileFailureText(), dir.path() + "/A.DAT: No locks available while locking");
}

}  // namespace

// The link rule for the host's files, seen by a node that runs as nobody:
// a link is followed when its owner is the node's user, root, or the owner
// of the directory it stands in, and any other is refused (naming the link
// and its owner) for a read, an append's open and a rewrite alike, with the
// file behind it unchanged.
TEST(LinkRule, OnlyLinksOfTheNodesUserRootOrTheDirectorysOwnerAreFollowed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give links other owners";
  ScopedTempDir dir;
  constexpr uid_t kNode = 65534, kOther = 1;
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(mkdir("nodes", 0755), 0);
  ASSERT_EQ(mkdir("others", 0777), 0);
  ASSERT_EQ(chown("nodes", kNode, kNode), 0);
  ASSERT_EQ(chown("others", kOther, kOther), 0);
  ASSERT_EQ(mkdir("victim", 0755), 0);
  ASSERT_EQ(chown("victim", kNode, kNode), 0);
  struct Case {
    const char* link;
    uid_t owner;
    bool followed;
  };
  const Case cases[] = {
      {"nodes/OWN.DAT", kNode, true},       {"nodes/ROOT.DAT", 0, true},
      {"nodes/OTHER.DAT", kOther, false},   {"others/DIROWNER.DAT", kOther, true},
      {"nodes/CHAIN.DAT", kNode, false},  // leads on through nodes/OTHER.DAT
  };
  for (const Case& c : cases) {
    const std::string victim = std::string("victim/") + (c.link + std::string(c.link).rfind('/') + 1);
    FILE* f = std::fopen(victim.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("victim", f);
    std::fclose(f);
    ASSERT_EQ(chown(victim.c_str(), kNode, kNode), 0);
    const std::string to = std::string(c.link) == "nodes/CHAIN.DAT" ? "OTHER.DAT" : dir.path() + "/" + victim;
    ASSERT_EQ(symlink(to.c_str(), c.link), 0);
    ASSERT_EQ(lchown(c.link, c.owner, c.owner), 0);
  }
  const int child = StartChild([&] {
    if (setgroups(0, nullptr) != 0 || setresgid(kNode, kNode, kNode) != 0 ||
        setresuid(kNode, kNode, kNode) != 0)
      return 90;
    int failed = 0;
    for (const Case& c : cases) {
      ++failed;
      const std::string name = c.link;
      FileHandle h = kNoFile;
      const int read = FileOpen(name, FileAccess::kRead, FileSharing::kDenyNone, &h);
      FileClose(h);
      const int append = FileOpenOrCreate(name, &h);
      FileClose(h);
      const int rewrite = WriteWholeFile(name, "written");
      const std::string victim = "victim/" + name.substr(name.rfind('/') + 1);
      std::string now;
      std::FILE* f = std::fopen(victim.c_str(), "r");
      char buf[16] = {};
      if (f != nullptr) {
        now.assign(buf, std::fread(buf, 1, sizeof buf, f));
        std::fclose(f);
      }
      if (c.followed) {
        if (read != kDosOk || append != kDosOk || rewrite != kDosOk || now != "written") return failed;
      } else {
        const std::string text = LastFileFailureText();
        if (read != kDosAccessDenied || append != kDosAccessDenied || rewrite != kDosAccessDenied ||
            !LastFileFailure().refused || now != "victim" ||
            text.find("/nodes/OTHER.DAT: refused, a symbolic link of " + UserText(kOther)) ==
                std::string::npos)
          return failed;
      }
    }
    return 0;
  });
  // The number of the first case that went wrong (its place in `cases`).
  EXPECT_EQ(WaitChild(child), 0);
}

// The module's own files (flag files, the log as the flag queue) are opened
// only where a plain file of this user stands at the name: anything else is
// refused with its kind and owner, and never opened through.
TEST(FileOpenOwn, RefusesAnythingButAPlainFileOfThisUser) {
  ScopedTempDir dir;
  Put("target", "kept");
  ASSERT_EQ(symlink("target", "LINK.DAX"), 0);
  ASSERT_EQ(mkfifo("FIFO.DAX", 0666), 0);
  ASSERT_EQ(mkdir("DIR.DAX", 0755), 0);
  Put("OTHER.DAX", "");
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown("OTHER.DAX", 65534, 65534), 0);
  }
  Put("MINE.DAX", "");
  struct Case {
    const char* name;
    const char* kind;  // nullptr: opened
  };
  const Case cases[] = {{"LINK.DAX", "a symbolic link"},
                        {"FIFO.DAX", "a FIFO"},
                        {"DIR.DAX", "a directory"},
                        {"OTHER.DAX", root ? "a plain file" : nullptr},
                        {"MINE.DAX", nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (FileAccess access : {FileAccess::kRead, FileAccess::kReadWrite, FileAccess::kWrite}) {
      FileHandle h = kNoFile;
      const int rc = FileOpenOwn(c.name, access, &h);
      FileClose(h);
      if (c.kind == nullptr) {
        EXPECT_EQ(rc, kDosOk);
        continue;
      }
      EXPECT_EQ(rc, kDosAccessDenied);
      EXPECT_TRUE(LastFileFailure().refused);
      EXPECT_EQ(LastFileFailureText().find(dir.path() + "/" + c.name + ": refused, " + c.kind + " of "), 0u)
          << LastFileFailureText();
    }
  }
  EXPECT_EQ(Slurp("target"), "kept");
}

// Something planted under a rewrite's temporary name is neither opened
// through nor removed: the rewrite is refused before it writes, naming it.
TEST(WriteWholeFile, APlantedLinkAtATemporarysNameIsRefused) {
  ScopedTempDir dir;
  Put("victim", "kept");
  Put("QUORVIN.DAT", "old");
  ForgetFoundNames();
  ASSERT_EQ(symlink("victim", ".QUORVIN.DAT.AbC123"), 0);
  EXPECT_EQ(WriteWholeFile("QUORVIN.DAT", "new"), kDosAccessDenied);
  EXPECT_TRUE(LastFileFailure().refused);
  EXPECT_NE(LastFileFailureText().find("/.QUORVIN.DAT.AbC123: refused, a symbolic link of "), std::string::npos)
      << LastFileFailureText();
  EXPECT_EQ(Slurp("QUORVIN.DAT"), "old");
  EXPECT_EQ(Slurp("victim"), "kept");
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{".QUORVIN.DAT.AbC123", "QUORVIN.DAT", "victim"}));
  // The same for a file written in place, which only clears temporaries.
  ForgetFoundNames();
  EXPECT_EQ(FileRemoveDeadTemporaries("QUORVIN.DAT"), kDosAccessDenied);
}

// The look at a link is a call of the layer like any other: failed by the
// fault hook, the open answers that failure and opens nothing.
TEST(LinkRule, TheLookAtALinkIsAskedOfTheFaultHook) {
  ScopedTempDir dir;
  Put("real.dat", "bytes");
  ASSERT_EQ(symlink("real.dat", "LINK.DAT"), 0);
  int opens = 0;
  SetFileFaultHook([&](FileOp op, std::string_view path) {
    return op == FileOp::kOpen && path == "LINK.DAT" && ++opens == 2 ? EIO : 0;
  });
  FileHandle h = kNoFile;
  EXPECT_EQ(FileOpen("LINK.DAT", FileAccess::kRead, FileSharing::kDenyNone, &h), kDosGeneralFailure);
  SetFileFaultHook(nullptr);
  EXPECT_EQ(h, kNoFile);
  EXPECT_EQ(LastFileFailureText(), dir.path() + "/LINK.DAT: Input/output error while opening");
  EXPECT_EQ(opens, 2);
}

namespace {

// A child process holding a lock of the given type on a range of FILE
// (opened read-only for a shared lock), for hold_ms or until it goes.
struct LockHolder : HoldingChild {
  LockHolder(short type, LockRange range, int hold_ms = 60000)
      : HoldingChild(
            [type, range] {
              const int fd = open("FILE", type == F_RDLCK ? O_RDONLY : O_RDWR);
              struct flock fl {};
              fl.l_type = type;
              fl.l_whence = SEEK_SET;
              fl.l_start = range.start;
              fl.l_len = range.length;
              return fd >= 0 && fcntl(fd, F_OFD_SETLK, &fl) == 0;
            },
            hold_ms) {}
};

const std::function<void()> kNoSignalAction = [] {};

}  // namespace

// A wait with a limit ends at it while another process keeps its lock (a
// shared lock stops an exclusive wait, not a shared one), and leaves no
// timer behind: a sleep after it is not cut short.
TEST(FileLockWait, EndsAtItsLimitAndLeavesNoTimerArmed) {
  ScopedTempDir dir;
  Put("FILE", "");
  const LockRange slot{kLogTurnEnd + 7, 1};
  LockHolder holder(F_RDLCK, slot);
  ASSERT_TRUE(holder.holding());
  FileHandle h = kNoFile;
  ASSERT_EQ(FileOpenOwn("FILE", RW, &h), kDosOk);
  EXPECT_EQ(FileLockExclusiveWait(h, slot, kNoSignalAction, 100), kDosLockTimedOut);
  EXPECT_EQ(LastFileFailure().err, ETIMEDOUT);
  EXPECT_EQ(FileLockExclusiveWait(h, slot, kNoSignalAction, 100), kDosLockTimedOut);
  EXPECT_EQ(usleep(300 * 1000), 0) << "interrupted: " << std::strerror(errno);
  EXPECT_EQ(FileLockSharedWait(h, slot, kNoSignalAction, 100), kDosOk);
  FileClose(h);
}

// A lock given up before the limit is granted: the limit only bounds the
// wait.
TEST(FileLockWait, LockGivenUpWithinTheLimitIsGranted) {
  ScopedTempDir dir;
  Put("FILE", "");
  LockHolder holder(F_WRLCK, {0, 1}, 100);
  ASSERT_TRUE(holder.holding());
  FileHandle h = kNoFile;
  ASSERT_EQ(FileOpenOwn("FILE", RW, &h), kDosOk);
  EXPECT_EQ(FileLockExclusiveWait(h, {0, 1}, kNoSignalAction, 60000), kDosOk);
  FileClose(h);
}

// Waits on two threads at once: the one whose limit runs out ends alone;
// the other, with a long limit, is not woken by the first's timer and gets
// its lock when it is given up.
TEST(FileLockWait, EachThreadsWaitKeepsItsOwnLimit) {
  ScopedTempDir dir;
  Put("FILE", "");
  LockHolder forever(F_WRLCK, {0, 1});
  ASSERT_TRUE(forever.holding());
  auto until_told = std::make_unique<LockHolder>(F_WRLCK, LockRange{1, 1});
  ASSERT_TRUE(until_told->holding());
  FileHandle a = kNoFile, b = kNoFile;
  ASSERT_EQ(FileOpenOwn("FILE", RW, &a), kDosOk);
  ASSERT_EQ(FileOpenOwn("FILE", RW, &b), kDosOk);
  std::atomic<int> short_rc{-1}, long_rc{-1};
  std::thread long_wait([&] { long_rc = FileLockExclusiveWait(b, {1, 1}, kNoSignalAction, 60000); });
  std::thread short_wait([&] { short_rc = FileLockExclusiveWait(a, {0, 1}, kNoSignalAction, 100); });
  short_wait.join();
  EXPECT_EQ(short_rc, kDosLockTimedOut);
  usleep(200 * 1000);  // the first timer's repeats would have come by now
  EXPECT_EQ(long_rc, -1);
  until_told.reset();
  long_wait.join();
  EXPECT_EQ(long_rc, kDosOk);
  FileClose(a);
  FileClose(b);
}
