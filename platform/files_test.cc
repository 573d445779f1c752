#include "platform/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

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
  static const char* const kNames[] = {"Write", "Sync", "Close", "Rename", "Lock"};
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

TEST(WriteWholeFile, MissingDirectoryIsAnError) {
  ScopedTempDir dir;
  EXPECT_EQ(WriteWholeFile("NODIR/INFO.1", "x"), kDosFileNotFound);
}

}  // namespace
