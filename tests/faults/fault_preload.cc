// A library preloaded into the real quorvin program to fail one of its
// system calls on the files of a test's directory, as a disk or a file
// system can: the real program's side of the file fault sweep.
//
//   QV_FAULT_DIR    only files under these directories (':' between them)
//                   count
//   QV_FAULT        "<call>:<n>:<how>": the n-th such call (from 1) fails;
//                   call is open, read, write, fsync (an fdatasync counts
//                   as one) or close; how is an errno name (EIO, ENOSPC,
//                   EACCES, ENOENT, EINTR, ENOLCK, EAGAIN), "short" (a
//                   write puts half its bytes down), "short-full" (a short
//                   write, then every later write finds the disk full),
//                   "full" (that write and every later one),
//                   "fsync-keeps-failing" or "close-after" (EIO); a
//                   failing close has always closed, as on Linux
//   QV_FAULT_COUNTS a file that gets, at the program's end, how many calls
//                   of each kind counted ("open 12 read 30 ...") and how many
//                   file-system calls of every kind there were ("all 80")
//   QV_KILL_AT      n: the program kills itself with SIGKILL just before its
//                   n-th file-system call (from 1) on those files, of any
//                   kind (the five above and every other call on a path or
//                   a descriptor: stat, lseek, fcntl, flock, rename, link,
//                   unlink, mkostemp, ftruncate, directory reads...): the
//                   kill sweep's point
//   QV_CALL_LOG     a file that gets a line per such call as it happens
//                   ("12 rename /dir/QUORVIN.DAT"), for naming a point
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>

namespace {

enum Call { kOpen, kRead, kWrite, kFsync, kClose, kCalls };
const char* const kCallNames[kCalls] = {"open", "read", "write", "fsync", "close"};

struct Plan {
  bool loaded = false;
  int call = -1;
  long nth = 0;
  char how[32] = {};
  long counts[kCalls] = {};
  bool disk_full = false;     // every write from now on fails
  bool sync_broken = false;   // every fsync from now on fails
  char dir[4096] = {};
  long kill_at = 0;  // 0: never
  int call_log = -1;
};
Plan g;
// Every file-system call that counts, of any kind (the process's threads
// share the count).
std::atomic<long> g_all{0};

int ErrnoNamed(const char* name) {
  static const struct {
    const char* name;
    int err;
  } kNames[] = {{"EIO", EIO},       {"ENOSPC", ENOSPC}, {"EACCES", EACCES}, {"ENOENT", ENOENT},
                {"EINTR", EINTR},   {"ENOLCK", ENOLCK}, {"EAGAIN", EAGAIN}};
  for (const auto& n : kNames)
    if (std::strcmp(n.name, name) == 0) return n.err;
  return 0;
}

void Load() {
  if (g.loaded) return;
  g.loaded = true;
  if (const char* d = std::getenv("QV_FAULT_DIR")) std::snprintf(g.dir, sizeof g.dir, "%s", d);
  if (const char* k = std::getenv("QV_KILL_AT")) g.kill_at = std::strtol(k, nullptr, 10);
  if (const char* l = std::getenv("QV_CALL_LOG")) {
    using Open = int (*)(const char*, int, ...);
    g.call_log = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "open"))(
        l, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  }
  if (const char* f = std::getenv("QV_FAULT")) {
    char call[16] = {};
    if (std::sscanf(f, "%15[a-z]:%ld:%31s", call, &g.nth, g.how) == 3)
      for (int c = 0; c < kCalls; ++c)
        if (std::strcmp(call, kCallNames[c]) == 0) g.call = c;
  }
}

// True when the path lies under one of the directories (':' between them).
bool Under(const char* path) {
  if (path == nullptr) return false;
  for (const char* d = g.dir; *d != '\0';) {
    const char* end = std::strchr(d, ':');
    const size_t len = end ? static_cast<size_t>(end - d) : std::strlen(d);
    if (len > 0 && std::strncmp(path, d, len) == 0 && (path[len] == '/' || path[len] == '\0'))
      return true;
    if (end == nullptr) break;
    d = end + 1;
  }
  return false;
}

bool PathCounts(const char* path) {
  if (path == nullptr) return false;
  if (path[0] == '/') return Under(path);
  char cwd[4096];
  return getcwd(cwd, sizeof cwd) != nullptr && Under(cwd);
}

bool FdCounts(int fd) {
  char link[64], path[4096];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  using ReadLink = ssize_t (*)(const char*, char*, size_t);
  ssize_t n = reinterpret_cast<ReadLink>(dlsym(RTLD_NEXT, "readlink"))(link, path, sizeof path - 1);
  if (n <= 0) return false;
  path[n] = '\0';
  return Under(path);
}

// One file-system call that counts: logged, and the kill sweep's point
// when it is the n-th.
void Step(const char* call, const char* path) {
  const long n = ++g_all;
  if (g.call_log >= 0) {
    char line[4200];
    int len = std::snprintf(line, sizeof line, "%ld %s %s\n", n, call, path ? path : "");
    if (len > 0) {
      using Write = ssize_t (*)(int, const void*, size_t);
      reinterpret_cast<Write>(dlsym(RTLD_NEXT, "write"))(
          g.call_log, line, std::min<size_t>(static_cast<size_t>(len), sizeof line - 1));
    }
  }
  if (n == g.kill_at) kill(getpid(), SIGKILL);
}

// The path a descriptor stands for, for the call log.
const char* FdPath(int fd, char* buf, size_t size) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  using ReadLink = ssize_t (*)(const char*, char*, size_t);
  ssize_t n = reinterpret_cast<ReadLink>(dlsym(RTLD_NEXT, "readlink"))(link, buf, size - 1);
  buf[n > 0 ? n : 0] = '\0';
  return buf;
}

// A call on a path: counted when the path is under the directories.
bool PathStep(const char* call, const char* path) {
  Load();
  if (!PathCounts(path)) return false;
  Step(call, path);
  return true;
}

// A call on a descriptor: counted when its file is under the directories.
bool FdStep(const char* call, int fd) {
  Load();
  if (!FdCounts(fd)) return false;
  char buf[4096];
  Step(call, g.call_log >= 0 ? FdPath(fd, buf, sizeof buf) : "");
  return true;
}

// For a call that counts: 0 to go on, an errno value to fail with, or -1 for
// a short write.
int Decide(Call call) {
  const long n = ++g.counts[call];
  if (call == kWrite && g.disk_full) return ENOSPC;
  if (call == kFsync && g.sync_broken) return EIO;
  if (call != g.call || n != g.nth) return 0;
  if (std::strcmp(g.how, "short") == 0) return -1;
  if (std::strcmp(g.how, "short-full") == 0) {
    g.disk_full = true;
    return -1;
  }
  if (std::strcmp(g.how, "full") == 0) {
    g.disk_full = true;
    return ENOSPC;
  }
  if (std::strcmp(g.how, "fsync-keeps-failing") == 0) {
    g.sync_broken = true;
    return EIO;
  }
  if (std::strcmp(g.how, "close-after") == 0) return EIO;
  return ErrnoNamed(g.how);
}

template <typename F>
F Next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

int OpenCommon(int dirfd, const char* path, int flags, mode_t mode, const char* real_name) {
  if (PathStep(real_name, path)) {
    if (int err = Decide(kOpen); err > 0) {
      errno = err;
      return -1;
    }
  }
  using OpenAt = int (*)(int, const char*, int, ...);
  if (dirfd == -1) {
    using Open = int (*)(const char*, int, ...);
    return Next<Open>(real_name)(path, flags, mode);
  }
  return Next<OpenAt>(real_name)(dirfd, path, flags, mode);
}

__attribute__((destructor)) void WriteCounts() {
  const char* to = std::getenv("QV_FAULT_COUNTS");
  if (to == nullptr) return;
  if (FILE* f = std::fopen(to, "w")) {
    for (int c = 0; c < kCalls; ++c) std::fprintf(f, "%s %ld\n", kCallNames[c], g.counts[c]);
    std::fprintf(f, "all %ld\n", g_all.load());
    std::fclose(f);
  }
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? static_cast<mode_t>(va_arg(ap, int)) : 0;
  va_end(ap);
  return OpenCommon(-1, path, flags, mode, "open");
}

int open64(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? static_cast<mode_t>(va_arg(ap, int)) : 0;
  va_end(ap);
  return OpenCommon(-1, path, flags, mode, "open64");
}

int openat(int dirfd, const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? static_cast<mode_t>(va_arg(ap, int)) : 0;
  va_end(ap);
  return OpenCommon(dirfd, path, flags, mode, "openat");
}

ssize_t read(int fd, void* buf, size_t n) {
  if (FdStep("read", fd)) {
    if (int err = Decide(kRead); err > 0) {
      errno = err;
      return -1;
    }
  }
  return Next<ssize_t (*)(int, void*, size_t)>("read")(fd, buf, n);
}

ssize_t write(int fd, const void* buf, size_t n) {
  if (FdStep("write", fd)) {
    int err = Decide(kWrite);
    if (err > 0) {
      errno = err;
      return -1;
    }
    if (err < 0 && n > 1) n /= 2;
  }
  return Next<ssize_t (*)(int, const void*, size_t)>("write")(fd, buf, n);
}

int fsync(int fd) {
  if (FdStep("fsync", fd)) {
    if (int err = Decide(kFsync); err > 0) {
      errno = err;
      return -1;
    }
  }
  return Next<int (*)(int)>("fsync")(fd);
}

// Counted and failed as an fsync: the program flushes a write in place so.
int fdatasync(int fd) {
  if (FdStep("fdatasync", fd)) {
    if (int err = Decide(kFsync); err > 0) {
      errno = err;
      return -1;
    }
  }
  return Next<int (*)(int)>("fdatasync")(fd);
}

// A failing close has closed the descriptor all the same, as on Linux.
int close(int fd) {
  int err = FdStep("close", fd) ? Decide(kClose) : 0;
  int rc = Next<int (*)(int)>("close")(fd);
  if (err > 0) {
    errno = err;
    return -1;
  }
  return rc;
}

// The other file-system calls: counted (and the kill sweep's points), never
// failed.
#define QV_NEXT(name, type) Next<type>(#name)

ssize_t pread(int fd, void* buf, size_t n, off_t at) {
  FdStep("pread", fd);
  return QV_NEXT(pread, ssize_t (*)(int, void*, size_t, off_t))(fd, buf, n, at);
}
ssize_t pread64(int fd, void* buf, size_t n, off_t at) {
  FdStep("pread", fd);
  return QV_NEXT(pread64, ssize_t (*)(int, void*, size_t, off_t))(fd, buf, n, at);
}
ssize_t pwrite(int fd, const void* buf, size_t n, off_t at) {
  FdStep("pwrite", fd);
  return QV_NEXT(pwrite, ssize_t (*)(int, const void*, size_t, off_t))(fd, buf, n, at);
}
ssize_t pwrite64(int fd, const void* buf, size_t n, off_t at) {
  FdStep("pwrite", fd);
  return QV_NEXT(pwrite64, ssize_t (*)(int, const void*, size_t, off_t))(fd, buf, n, at);
}
off_t lseek(int fd, off_t at, int whence) {
  FdStep("lseek", fd);
  return QV_NEXT(lseek, off_t (*)(int, off_t, int))(fd, at, whence);
}
off_t lseek64(int fd, off_t at, int whence) {
  FdStep("lseek", fd);
  return QV_NEXT(lseek64, off_t (*)(int, off_t, int))(fd, at, whence);
}
int ftruncate(int fd, off_t length) {
  FdStep("ftruncate", fd);
  return QV_NEXT(ftruncate, int (*)(int, off_t))(fd, length);
}
int ftruncate64(int fd, off_t length) {
  FdStep("ftruncate", fd);
  return QV_NEXT(ftruncate64, int (*)(int, off_t))(fd, length);
}
int fstat(int fd, struct stat* st) {
  FdStep("fstat", fd);
  return QV_NEXT(fstat, int (*)(int, struct stat*))(fd, st);
}
int fstat64(int fd, struct stat64* st) {
  FdStep("fstat", fd);
  return QV_NEXT(fstat64, int (*)(int, struct stat64*))(fd, st);
}
int stat(const char* path, struct stat* st) {
  PathStep("stat", path);
  return QV_NEXT(stat, int (*)(const char*, struct stat*))(path, st);
}
int stat64(const char* path, struct stat64* st) {
  PathStep("stat", path);
  return QV_NEXT(stat64, int (*)(const char*, struct stat64*))(path, st);
}
int lstat(const char* path, struct stat* st) {
  PathStep("lstat", path);
  return QV_NEXT(lstat, int (*)(const char*, struct stat*))(path, st);
}
int lstat64(const char* path, struct stat64* st) {
  PathStep("lstat", path);
  return QV_NEXT(lstat64, int (*)(const char*, struct stat64*))(path, st);
}
int fstatat(int dirfd, const char* path, struct stat* st, int flags) {
  if (!PathStep("fstatat", path)) FdStep("fstatat", dirfd);
  return QV_NEXT(fstatat, int (*)(int, const char*, struct stat*, int))(dirfd, path, st, flags);
}
int fstatat64(int dirfd, const char* path, struct stat64* st, int flags) {
  if (!PathStep("fstatat", path)) FdStep("fstatat", dirfd);
  return QV_NEXT(fstatat64, int (*)(int, const char*, struct stat64*, int))(dirfd, path, st, flags);
}
int access(const char* path, int mode) {
  PathStep("access", path);
  return QV_NEXT(access, int (*)(const char*, int))(path, mode);
}
ssize_t readlink(const char* path, char* buf, size_t size) {
  PathStep("readlink", path);
  return QV_NEXT(readlink, ssize_t (*)(const char*, char*, size_t))(path, buf, size);
}
int rename(const char* from, const char* to) {
  PathStep("rename", to);
  return QV_NEXT(rename, int (*)(const char*, const char*))(from, to);
}
int renameat(int fromfd, const char* from, int tofd, const char* to) {
  if (!PathStep("renameat", to)) FdStep("renameat", tofd);
  return QV_NEXT(renameat, int (*)(int, const char*, int, const char*))(fromfd, from, tofd, to);
}
int renameat2(int fromfd, const char* from, int tofd, const char* to, unsigned flags) {
  if (!PathStep("renameat2", to)) FdStep("renameat2", tofd);
  return QV_NEXT(renameat2, int (*)(int, const char*, int, const char*, unsigned))(fromfd, from, tofd,
                                                                                    to, flags);
}
int link(const char* from, const char* to) {
  PathStep("link", to);
  return QV_NEXT(link, int (*)(const char*, const char*))(from, to);
}
int linkat(int fromfd, const char* from, int tofd, const char* to, int flags) {
  if (!PathStep("linkat", to)) FdStep("linkat", tofd);
  return QV_NEXT(linkat, int (*)(int, const char*, int, const char*, int))(fromfd, from, tofd, to,
                                                                          flags);
}
int unlink(const char* path) {
  PathStep("unlink", path);
  return QV_NEXT(unlink, int (*)(const char*))(path);
}
int unlinkat(int dirfd, const char* path, int flags) {
  if (!PathStep("unlinkat", path)) FdStep("unlinkat", dirfd);
  return QV_NEXT(unlinkat, int (*)(int, const char*, int))(dirfd, path, flags);
}
int mkdir(const char* path, mode_t mode) {
  PathStep("mkdir", path);
  return QV_NEXT(mkdir, int (*)(const char*, mode_t))(path, mode);
}
int mkdirat(int dirfd, const char* path, mode_t mode) {
  if (!PathStep("mkdirat", path)) FdStep("mkdirat", dirfd);
  return QV_NEXT(mkdirat, int (*)(int, const char*, mode_t))(dirfd, path, mode);
}
ssize_t readlinkat(int dirfd, const char* path, char* buf, size_t size) {
  if (!PathStep("readlinkat", path)) FdStep("readlinkat", dirfd);
  return QV_NEXT(readlinkat, ssize_t (*)(int, const char*, char*, size_t))(dirfd, path, buf, size);
}
int faccessat(int dirfd, const char* path, int mode, int flags) {
  if (!PathStep("faccessat", path)) FdStep("faccessat", dirfd);
  return QV_NEXT(faccessat, int (*)(int, const char*, int, int))(dirfd, path, mode, flags);
}
int fchmodat(int dirfd, const char* path, mode_t mode, int flags) {
  if (!PathStep("fchmodat", path)) FdStep("fchmodat", dirfd);
  return QV_NEXT(fchmodat, int (*)(int, const char*, mode_t, int))(dirfd, path, mode, flags);
}
int fchownat(int dirfd, const char* path, uid_t uid, gid_t gid, int flags) {
  if (!PathStep("fchownat", path)) FdStep("fchownat", dirfd);
  return QV_NEXT(fchownat, int (*)(int, const char*, uid_t, gid_t, int))(dirfd, path, uid, gid, flags);
}
int statx(int dirfd, const char* path, int flags, unsigned mask, struct statx* st) {
  if (!PathStep("statx", path)) FdStep("statx", dirfd);
  return QV_NEXT(statx, int (*)(int, const char*, int, unsigned, struct statx*))(dirfd, path, flags,
                                                                                   mask, st);
}
// The C library makes the file with its own open, which no preloaded open
// sees: the call counts as one.
int mkostemp(char* templ, int flags) {
  PathStep("mkostemp", templ);
  return QV_NEXT(mkostemp, int (*)(char*, int))(templ, flags);
}
int mkostemp64(char* templ, int flags) {
  PathStep("mkostemp", templ);
  return QV_NEXT(mkostemp64, int (*)(char*, int))(templ, flags);
}
int mkstemp(char* templ) {
  PathStep("mkstemp", templ);
  return QV_NEXT(mkstemp, int (*)(char*))(templ);
}
int fchmod(int fd, mode_t mode) {
  FdStep("fchmod", fd);
  return QV_NEXT(fchmod, int (*)(int, mode_t))(fd, mode);
}
int fchown(int fd, uid_t uid, gid_t gid) {
  FdStep("fchown", fd);
  return QV_NEXT(fchown, int (*)(int, uid_t, gid_t))(fd, uid, gid);
}
int flock(int fd, int op) {
  FdStep("flock", fd);
  return QV_NEXT(flock, int (*)(int, int))(fd, op);
}
// Every command's argument passes as a pointer-sized word (an int or a
// pointer, in the same register).
int fcntl(int fd, int cmd, ...) {
  va_list ap;
  va_start(ap, cmd);
  void* arg = va_arg(ap, void*);
  va_end(ap);
  FdStep("fcntl", fd);
  return QV_NEXT(fcntl, int (*)(int, int, ...))(fd, cmd, arg);
}
int fcntl64(int fd, int cmd, ...) {
  va_list ap;
  va_start(ap, cmd);
  void* arg = va_arg(ap, void*);
  va_end(ap);
  FdStep("fcntl", fd);
  return QV_NEXT(fcntl64, int (*)(int, int, ...))(fd, cmd, arg);
}
DIR* opendir(const char* path) {
  PathStep("opendir", path);
  return QV_NEXT(opendir, DIR* (*)(const char*))(path);
}
struct dirent* readdir(DIR* dir) {
  FdStep("readdir", dirfd(dir));
  return QV_NEXT(readdir, struct dirent* (*)(DIR*))(dir);
}
struct dirent64* readdir64(DIR* dir) {
  FdStep("readdir", dirfd(dir));
  return QV_NEXT(readdir64, struct dirent64* (*)(DIR*))(dir);
}
int closedir(DIR* dir) {
  FdStep("closedir", dirfd(dir));
  return QV_NEXT(closedir, int (*)(DIR*))(dir);
}
char* realpath(const char* path, char* resolved) {
  PathStep("realpath", path);
  return QV_NEXT(realpath, char* (*)(const char*, char*))(path, resolved);
}

}  // extern "C"
