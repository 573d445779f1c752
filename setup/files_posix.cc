#include "setup/files_posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "setup/setup_end.h"

namespace {

[[noreturn]] void Fail(const std::string& what, const std::string& path) {
  throw SetupIoError(what + " " + path + ": " + std::strerror(errno));
}

bool IsRegularFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void WriteAll(int fd, const std::string& bytes, const std::string& path) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int saved = errno;
      close(fd);
      errno = saved;
      Fail("cannot write", path);
    }
    done += static_cast<size_t>(n);
  }
}

void SyncAndClose(int fd, const std::string& path) {
  if (fsync(fd) != 0 && errno != EINVAL) {
    int saved = errno;
    close(fd);
    errno = saved;
    Fail("cannot write", path);
  }
  if (close(fd) != 0) Fail("cannot close", path);
}

std::string DirectoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

std::string PosixSetupFiles::CurrentDir() {
  std::vector<char> buf(4096);
  while (getcwd(buf.data(), buf.size()) == nullptr) {
    if (errno != ERANGE) Fail("cannot read", "the current directory");
    buf.resize(buf.size() * 2);
  }
  return buf.data();
}

bool PosixSetupFiles::ChangeDir(const std::string& dir) {
  return !dir.empty() && chdir(dir.c_str()) == 0;
}

std::string PosixSetupFiles::FindFile(const std::string& dir, const std::string& name) {
  if (IsRegularFile(dir + name)) return name;
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) return "";
  std::vector<std::string> matches;
  while (dirent* e = readdir(d)) {
    if (strcasecmp(e->d_name, name.c_str()) == 0 && IsRegularFile(dir + e->d_name)) {
      matches.emplace_back(e->d_name);
    }
  }
  closedir(d);
  if (matches.empty()) return "";
  return *std::min_element(matches.begin(), matches.end());
}

std::optional<std::string> PosixSetupFiles::ReadFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string content;
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int saved = errno;
      close(fd);
      errno = saved;
      Fail("cannot read", path);
    }
    if (n == 0) break;
    content.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return content;
}

void PosixSetupFiles::CreateIfMissing(const std::string& path) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd < 0) Fail("cannot create", path);
  if (close(fd) != 0) Fail("cannot close", path);
}

void PosixSetupFiles::AppendFile(const std::string& path, const std::string& bytes) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd < 0) Fail("cannot open", path);
  WriteAll(fd, bytes, path);
  SyncAndClose(fd, path);
}

void PosixSetupFiles::ReplaceFile(const std::string& scratch, const std::string& target,
                                  const std::string& bytes) {
  int fd = open(scratch.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) Fail("cannot create", scratch);
  // The new list keeps the old one's permissions.
  struct stat st;
  if (stat(target.c_str(), &st) == 0) fchmod(fd, st.st_mode & 07777);
  WriteAll(fd, bytes, scratch);
  SyncAndClose(fd, scratch);
  if (rename(scratch.c_str(), target.c_str()) != 0) Fail("cannot rename " + scratch + " to", target);
  // Make the rename itself last.
  int dir = open(DirectoryOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
}

std::string PosixSetupFiles::MakeLink(const std::string& link_path, const std::string& target) {
  struct stat st;
  // A dangling link of that name is replaced; anything else is left alone.
  if (lstat(link_path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) unlink(link_path.c_str());
  if (symlink(target.c_str(), link_path.c_str()) != 0) return std::strerror(errno);
  return "";
}
