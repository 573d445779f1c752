#include "platform/node_log_posix.h"

#include <cerrno>
#include <ctime>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_trust_posix.h"
#include "platform/files.h"

namespace {

// One system call for the log, the file layer's fault hook asked first (an
// injected failure answers -1 with errno set; a short write writes part).
ssize_t LogWrite(const std::string& name, int fd, const char* p, size_t n) {
  int err = AskFileFault(FileOp::kWrite, name);
  if (err == kFaultShortWrite) {
    err = 0;
    if (n > 1) n /= 2;
  }
  if (err != 0) {
    errno = err;
    return -1;
  }
  return write(fd, p, n);
}

}  // namespace

int AppendLogLine(const std::string& path, std::string_view line, std::string* refused) {
  std::string name = FindFileName(path);
  if (int err = AskFileFault(FileOp::kOpen, name)) return err;
  // The log may be the sysop's link; one planted by another user is not
  // followed (the link rule of the host's files). A new log is the nodes'
  // user's and group's alone (0640, less the umask): it names callers and
  // their addresses, and whoever may read it may also lock its bytes, where
  // the nodes queue for the flags. An existing log keeps its mode.
  FileRefusal refusal;
  const int fd =
      OpenFollowingAllowedLinks(name, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0640, &refusal);
  if (fd < 0) {
    const int err = errno;
    if (refused != nullptr && !refusal.why.empty()) *refused = refusal.path + ": " + refusal.why;
    return err;
  }
  std::string whole(line);
  whole += '\n';
  // On a local disk the one O_APPEND write is enough; over a network file
  // system an append is a seek to the end and a write, so the nodes also
  // take turns under a lock, held only for that write. Without a lock
  // service the line is written all the same. The turn covers the bytes
  // below kLogTurnEnd, not the whole file, so that it never meets a flag
  // queue's lock on the log (a node logging while it holds its place in a
  // queue would otherwise wait on its own lock for ever).
  struct flock turn {};
  turn.l_type = F_WRLCK;
  turn.l_whence = SEEK_SET;
  turn.l_len = kLogTurnEnd;
  bool locked = AskFileFault(FileOp::kLock, name) == 0;
  if (locked) {
    int rc;
    do {
      rc = fcntl(fd, F_OFD_SETLKW, &turn);
    } while (rc != 0 && errno == EINTR);
    locked = rc == 0;
  }
  // Where the line starts, so that a write that fails midway is cut back
  // and never leaves half a line for the next one to be glued onto. Only
  // under the lock is the end sure to stay this node's own.
  struct stat st {};
  const bool sized = locked && AskFileFault(FileOp::kStat, name) == 0 && fstat(fd, &st) == 0;
  // One write as a rule: the line goes to the end of the file whole. A
  // signal arriving meanwhile makes the call start again; a short write
  // goes on with the rest.
  int err = 0;
  size_t done = 0;
  while (done < whole.size()) {
    ssize_t w = LogWrite(name, fd, whole.data() + done, whole.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      err = w < 0 ? errno : ENOSPC;
      break;
    }
    done += static_cast<size_t>(w);
  }
  if (err != 0 && done > 0 && sized) {
    while (ftruncate(fd, st.st_size) != 0 && errno == EINTR) {
    }
  }
  const int fault = AskFileFault(FileOp::kClose, name);
  const int closed = close(fd);  // the lock goes with it
  if (err == 0 && fault != 0) err = fault;
  if (err == 0 && closed != 0 && errno != EINTR) err = errno;
  return err;
}

std::string LocalDateTime() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}
