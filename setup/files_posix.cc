#include "setup/files_posix.h"

#include <dirent.h>
#include <grp.h>
#include <pwd.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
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

ssize_t PosixSetupFiles::WriteSome(int fd, const char* data, size_t size) { return write(fd, data, size); }

void PosixSetupFiles::WriteAll(int fd, const std::string& bytes, const std::string& path) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = WriteSome(fd, bytes.data() + done, bytes.size() - done);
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

std::string PosixSetupFiles::CurrentDir() {
  std::vector<char> buf(4096);
  while (getcwd(buf.data(), buf.size()) == nullptr) {
    if (errno != ERANGE) Fail("cannot read", "the current directory");
    buf.resize(buf.size() * 2);
  }
  return buf.data();
}

bool PosixSetupFiles::ChangeDir(const std::string& dir) {
  if (dir.empty()) {
    change_dir_error_ = std::strerror(ENOENT);
    return false;
  }
  if (chdir(dir.c_str()) == 0) return true;
  change_dir_error_ = std::strerror(errno);
  return false;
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
  struct stat st;
  if (fstat(fd, &st) != 0) {
    int saved = errno;
    close(fd);
    errno = saved;
    Fail("cannot open", path);
  }
  // A failed write or flush (a full disk) must not leave part of the bytes:
  // the file is cut back to what it held. The descriptor is closed by then,
  // so the cut goes through the path.
  try {
    WriteAll(fd, bytes, path);
    SyncAndClose(fd, path);
  } catch (const SetupIoError&) {
    int saved = errno;
    [[maybe_unused]] int cut = truncate(path.c_str(), st.st_size);
    errno = saved;
    throw;
  }
}

void PosixSetupFiles::ReplaceFile(const std::string& scratch, const std::string& target,
                                  const std::string& bytes) {
  // An old scratch file loses its content: it is removed and made anew, so a
  // link of that name is never written through.
  if (unlink(scratch.c_str()) != 0 && errno != ENOENT) Fail("cannot create", scratch);
  int fd = open(scratch.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) Fail("cannot create", scratch);
  try {
    // The new list keeps the old one's owner (when quorcfg may give it, as
    // root in a package hook) and permissions.
    struct stat st;
    if (stat(target.c_str(), &st) == 0) {
      [[maybe_unused]] int owned = fchown(fd, st.st_uid, st.st_gid);
      fchmod(fd, st.st_mode & 07777);
    }
    WriteAll(fd, bytes, scratch);
    SyncAndClose(fd, scratch);
    if (rename(scratch.c_str(), target.c_str()) != 0) Fail("cannot rename " + scratch + " to", target);
  } catch (const SetupIoError&) {
    int saved = errno;
    unlink(scratch.c_str());
    errno = saved;
    throw;
  }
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

std::string PosixSetupFiles::ResolveLinks(const std::string& path) {
  std::string at = path;
  // As many links as the kernel follows in one path.
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return at;
    std::vector<char> buf(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
    ssize_t n = readlink(at.c_str(), buf.data(), buf.size());
    if (n < 0 || static_cast<size_t>(n) >= buf.size()) return at;
    std::string next(buf.data(), static_cast<size_t>(n));
    if (next.empty()) return at;
    if (next.front() != '/') {
      size_t slash = at.rfind('/');
      next = (slash == std::string::npos ? std::string() : at.substr(0, slash + 1)) + next;
    }
    at = next;
  }
  return at;
}

namespace {

// The user the host's nodes run as, and whether it may use a file.
struct NodeUser {
  uid_t uid = 0;
  std::string name;
  std::vector<gid_t> groups;

  bool May(const struct stat& st, mode_t user_bit, mode_t group_bit, mode_t other_bit) const {
    if (uid == 0) return S_ISDIR(st.st_mode) || (st.st_mode & (user_bit | group_bit | other_bit)) != 0;
    if (st.st_uid == uid) return (st.st_mode & user_bit) != 0;
    if (std::find(groups.begin(), groups.end(), st.st_gid) != groups.end())
      return (st.st_mode & group_bit) != 0;
    return (st.st_mode & other_bit) != 0;
  }
};

NodeUser OwnerOf(const struct stat& dir) {
  NodeUser user;
  user.uid = dir.st_uid;
  user.name = std::to_string(dir.st_uid);
  gid_t primary = dir.st_gid;
  std::vector<char> buf(16384);
  passwd pw;
  passwd* found = nullptr;
  if (getpwuid_r(dir.st_uid, &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr) {
    user.name = found->pw_name;
    primary = found->pw_gid;
    int count = 64;
    user.groups.resize(static_cast<size_t>(count));
    if (getgrouplist(found->pw_name, primary, user.groups.data(), &count) < 0) {
      user.groups.resize(static_cast<size_t>(count));
      getgrouplist(found->pw_name, primary, user.groups.data(), &count);
    }
    user.groups.resize(static_cast<size_t>(count));
  }
  if (user.groups.empty()) user.groups.push_back(primary);
  return user;
}

// The directories a path passes through, from the root down.
std::vector<std::string> DirectoriesOnTheWay(const std::string& path) {
  std::vector<std::string> dirs{"/"};
  for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
    dirs.push_back(path.substr(0, at));
  }
  return dirs;
}

}  // namespace

std::string PosixSetupFiles::RunProblem(const std::string& program, const std::string& host_dir) {
  struct stat host;
  if (stat(host_dir.c_str(), &host) != 0) return host_dir + ": " + std::strerror(errno);
  const NodeUser user = OwnerOf(host);
  const std::string who = " for user " + user.name + " (the owner of " + host_dir + ", who runs the nodes)";

  std::vector<std::string> paths{program};
  if (char* real = realpath(program.c_str(), nullptr)) {
    paths.emplace_back(real);
    free(real);
  }
  for (const std::string& path : paths) {
    for (const std::string& dir : DirectoriesOnTheWay(path)) {
      struct stat st;
      if (stat(dir.c_str(), &st) != 0) return dir + ": " + std::strerror(errno);
      if (!user.May(st, S_IXUSR, S_IXGRP, S_IXOTH)) return dir + ": no search right" + who;
    }
  }
  struct stat st;
  if (stat(program.c_str(), &st) != 0) return program + ": " + std::strerror(errno);
  if (!S_ISREG(st.st_mode)) return program + ": not a regular file";
  if (!user.May(st, S_IXUSR, S_IXGRP, S_IXOTH)) return program + ": no execute right" + who;
  return "";
}
