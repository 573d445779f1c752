#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/files.h"
#include "platform/node_lock.h"

namespace {

// How often Take starts again when the file it locked was removed by the
// holder that let go of it meanwhile.
constexpr int kAttempts = 5;

bool SameFile(int fd, const std::string& path) {
  struct stat held {}, named {};
  return fstat(fd, &held) == 0 && stat(path.c_str(), &named) == 0 &&
         held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

long HolderOf(int fd) {
  char buf[32] = {};
  ssize_t n = pread(fd, buf, sizeof buf - 1, 0);
  if (n <= 0) return 0;
  return std::strtol(buf, nullptr, 10);
}

}  // namespace

RunLockResult RunLock::Take(std::string_view name, long* holder, std::string* why) {
  Release();
  *holder = 0;
  why->clear();
  path_ = FullPathOf(name);
  auto fail = [&](int err) {
    *why = path_ + ": " + std::strerror(err);
    return RunLockResult::kFailed;
  };
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    int fd;
    do {
      fd = open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return fail(errno);
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      close(fd);
      return fail(EISDIR);
    }
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    if (fcntl(fd, F_OFD_SETLK, &fl) != 0) {
      int err = errno;
      if (err == EAGAIN || err == EACCES) {
        *holder = HolderOf(fd);
        *why = path_ + ": held by " +
               (*holder > 0 ? "process " + std::to_string(*holder) : std::string("another process"));
        close(fd);
        return RunLockResult::kBusy;
      }
      close(fd);
      return fail(err);
    }
    // A holder that let go removes the file: the one locked here must still
    // be the one the name leads to.
    if (!SameFile(fd, path_)) {
      close(fd);
      continue;
    }
    const std::string pid = std::to_string(static_cast<long>(getpid())) + "\n";
    // The process id is only for the message of another run: a failure to
    // write it leaves the lock as good.
    const bool noted = ftruncate(fd, 0) == 0 && pwrite(fd, pid.data(), pid.size(), 0) > 0;
    static_cast<void>(noted);
    fd_ = fd;
    return RunLockResult::kTaken;
  }
  return fail(EAGAIN);
}

void RunLock::Release() {
  if (fd_ < 0) return;
  // Removed while still held, and only while it is still this lock's file.
  if (SameFile(fd_, path_)) unlink(path_.c_str());
  close(fd_);
  fd_ = -1;
}
