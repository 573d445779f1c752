#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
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
    int err = fd < 0 ? errno : 0;
    const bool exists = fd >= 0 || access(path_.c_str(), F_OK) == 0;
    if (fd < 0 && err == EACCES && exists) {
      // Left by a run of another user, who may write it: the lock needs
      // only reading, so it is taken all the same (without the id).
      do {
        fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
      } while (fd < 0 && errno == EINTR);
      err = fd < 0 ? errno : 0;
    }
    if (fd < 0) {
      // No file can be made in the directory: neither can any flag file or
      // rewrite of the visit, so no update can be lost there; the caller
      // decides how to go on.
      if ((err == EACCES || err == EROFS) && !exists) {
        *why = path_ + ": " + std::strerror(err);
        return RunLockResult::kNoRoom;
      }
      return fail(err);
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      close(fd);
      return fail(EISDIR);
    }
    // flock, not a record lock: it needs no write access to the file, and
    // the kernel lets go of it with the last descriptor, however the
    // process ends.
    int rc;
    do {
      rc = flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
      int err = errno;
      if (err == EWOULDBLOCK) {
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
    fd_ = fd;
    notes_.clear();
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
    notes_.emplace_back("host", host);
    char since[32] = {};
    const time_t now = time(nullptr);
    struct tm tm {};
    localtime_r(&now, &tm);
    strftime(since, sizeof since, "%Y-%m-%d %H:%M:%S", &tm);
    notes_.emplace_back("since", since);
    WriteNotes();
    return RunLockResult::kTaken;
  }
  return fail(EAGAIN);
}

void RunLock::Note(std::string_view key, std::string_view value) {
  if (fd_ < 0) return;
  std::string clean(value);
  for (char& c : clean)
    if (c == '\n' || c == '\r') c = ' ';
  for (auto& [k, v] : notes_) {
    if (k == key) {
      v = clean;
      WriteNotes();
      return;
    }
  }
  notes_.emplace_back(std::string(key), clean);
  WriteNotes();
}

void RunLock::WriteNotes() {
  std::string text = std::to_string(static_cast<long>(getpid())) + "\n";
  for (const auto& [k, v] : notes_) text += k + "=" + v + "\n";
  // The notes are only for messages and listings: a failure to write them
  // leaves the lock as good. The new text is written before the file is
  // cut to its length, so a reader sees the process id at every moment.
  const bool noted = pwrite(fd_, text.data(), text.size(), 0) > 0 &&
                     ftruncate(fd_, static_cast<off_t>(text.size())) == 0;
  static_cast<void>(noted);
}

void RunLock::Release() {
  if (fd_ < 0) return;
  // Removed while still held, and only while it is still this lock's file.
  if (SameFile(fd_, path_)) unlink(path_.c_str());
  close(fd_);
  fd_ = -1;
}
