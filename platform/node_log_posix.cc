#include "platform/node_log_posix.h"

#include <cerrno>
#include <ctime>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "platform/files.h"

void AppendLogLine(const std::string& path, std::string_view line) {
  std::string name = FindFileName(path);
  int fd = open(name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) return;
  std::string whole(line);
  whole += '\n';
  // On a local disk the one O_APPEND write is enough; over a network file
  // system an append is a seek to the end and a write, so the nodes also
  // take turns under a lock, held only for that write. Without a lock
  // service the line is written all the same.
  struct flock turn {};
  turn.l_type = F_WRLCK;
  turn.l_whence = SEEK_SET;
  fcntl(fd, F_OFD_SETLKW, &turn);
  // One write: the line goes to the end of the file whole. A signal arriving
  // meanwhile only makes the call start again.
  while (write(fd, whole.data(), whole.size()) < 0 && errno == EINTR) {
  }
  close(fd);  // the lock goes with it
}

std::string LocalDateTime() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}
