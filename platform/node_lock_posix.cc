#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/files.h"
#include "platform/node_lock.h"
#include "platform/own_file_posix.h"

namespace {

// How often Take starts again when the file it locked was removed by the
// holder that let go of it meanwhile.
constexpr int kAttempts = 5;

bool SameFile(int fd, const std::string& path) {
  struct stat held {}, named {};
  return fstat(fd, &held) == 0 && lstat(path.c_str(), &named) == 0 &&
         held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

// The most of a lock file that is read: a run's notes take a few hundred
// bytes.
constexpr size_t kReadLimit = 4096;

// What the file holds, up to the limit.
std::string ContentOf(int fd) {
  std::string text(kReadLimit, '\0');
  ssize_t n;
  do {
    n = pread(fd, text.data(), text.size(), 0);
  } while (n < 0 && errno == EINTR);
  text.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return text;
}

long HolderOf(int fd) { return std::strtol(ContentOf(fd).c_str(), nullptr, 10); }

// The run named by a lock file's text: its first line and its notes.
RunLock::LeftRun LeftRunOf(const std::string& text) {
  RunLock::LeftRun left;
  left.pid = std::strtol(text.c_str(), nullptr, 10);
  for (size_t start = text.find('\n'); start != std::string::npos && start < text.size();) {
    ++start;
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    if (line.rfind("since=", 0) == 0) left.since = line.substr(6);
    if (line.rfind("event=", 0) == 0) left.event = line.substr(6);
    start = end;
  }
  if (left.pid < 0) left.pid = 0;
  return left;
}

int OpenLock(const std::string& path, int how) {
  int fd;
  do {
    fd = open(path.c_str(), how | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

RunLockResult RunLock::Take(std::string_view name, long* holder, std::string* why) {
  Release();
  left_ = LeftRun{};
  *holder = 0;
  why->clear();
  path_ = FullPathOf(name);
  auto fail = [&](int err) {
    *why = path_ + ": " + std::strerror(err);
    return RunLockResult::kFailed;
  };
  const uid_t me = geteuid();
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    // Never through a link, and never blocking on a FIFO: what the name
    // leads to is looked at (fstat) before a byte is written.
    int fd = OpenLock(path_, O_RDWR | O_CREAT);
    int err = fd < 0 ? errno : 0;
    const bool exists = fd >= 0 || access(path_.c_str(), F_OK) == 0;
    if (fd < 0 && err == EACCES && exists) {
      // A file of this user's that it may only read: the lock needs only
      // reading, so it is taken all the same (without the notes).
      fd = OpenLock(path_, O_RDONLY);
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
      // A link, a directory, another user's file that may not be opened:
      // named with its owner.
      struct stat at {};
      if (lstat(path_.c_str(), &at) == 0) {
        const std::string bad = NotOwnEntry(path_, at, S_IFREG, me);
        if (!bad.empty()) {
          *why = bad;
          return RunLockResult::kFailed;
        }
      }
      return fail(err);
    }
    struct stat st {};
    if (fstat(fd, &st) != 0) {
      const int e = errno;
      close(fd);
      return fail(e);
    }
    const std::string bad = NotOwnEntry(path_, st, S_IFREG, me);
    if (!bad.empty()) {
      close(fd);
      *why = bad;
      return RunLockResult::kFailed;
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
    // What is in the file now is a run's that is gone (one that let go
    // removed it): told once, by the caller, in the log.
    const std::string before = st.st_size > 0 ? ContentOf(fd) : std::string();
    left_ = LeftRunOf(before);
    written_ = 0;
    if (st.st_size > 0 && ftruncate(fd, 0) != 0) written_ = std::min(static_cast<size_t>(st.st_size), kReadLimit);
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
  // leaves the lock as good. The notes are rewritten at the events the node
  // logs, and each call is a round trip on a shared mount: a shorter text
  // is filled out with a line of spaces (a line without "=" is no note)
  // rather than cut, so the file never needs a second call, and a reader
  // sees the process id at every moment.
  if (text.size() < written_) text += std::string(written_ - text.size() - 1, ' ') + "\n";
  if (pwrite(fd_, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) return;
  written_ = text.size();
}

void RunLock::Release() {
  if (fd_ < 0) return;
  // Removed while still held, and only while it is still this lock's file.
  if (SameFile(fd_, path_)) unlink(path_.c_str());
  close(fd_);
  fd_ = -1;
}
