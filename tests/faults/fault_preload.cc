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
//                   of each kind counted ("open 12 read 30 ...")
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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
};
Plan g;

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
  ssize_t n = readlink(link, path, sizeof path - 1);
  if (n <= 0) return false;
  path[n] = '\0';
  return Under(path);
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
  Load();
  if (PathCounts(path)) {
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
  Load();
  if (FdCounts(fd)) {
    if (int err = Decide(kRead); err > 0) {
      errno = err;
      return -1;
    }
  }
  return Next<ssize_t (*)(int, void*, size_t)>("read")(fd, buf, n);
}

ssize_t write(int fd, const void* buf, size_t n) {
  Load();
  if (FdCounts(fd)) {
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
  Load();
  if (FdCounts(fd)) {
    if (int err = Decide(kFsync); err > 0) {
      errno = err;
      return -1;
    }
  }
  return Next<int (*)(int)>("fsync")(fd);
}

// Counted and failed as an fsync: the program flushes a write in place so.
int fdatasync(int fd) {
  Load();
  if (FdCounts(fd)) {
    if (int err = Decide(kFsync); err > 0) {
      errno = err;
      return -1;
    }
  }
  return Next<int (*)(int)>("fdatasync")(fd);
}

// A failing close has closed the descriptor all the same, as on Linux.
int close(int fd) {
  Load();
  int err = FdCounts(fd) ? Decide(kClose) : 0;
  int rc = Next<int (*)(int)>("close")(fd);
  if (err > 0) {
    errno = err;
    return -1;
  }
  return rc;
}

}  // extern "C"
