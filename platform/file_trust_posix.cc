#include "platform/file_trust_posix.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/own_file_posix.h"

namespace {

// As many links as the kernel follows in one path.
constexpr int kMaxHops = 40;

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The link rule for a link of that owner standing in `dir`. The directory's
// owner is asked only for a link of another user than this one and root.
bool LinkAllowed(uid_t owner, const std::string& dir) {
  if (owner == geteuid() || owner == 0) return true;
  struct stat d {};
  return stat(dir.c_str(), &d) == 0 && d.st_uid == owner;
}

}  // namespace

std::string UserText(uid_t uid) {
  const std::string name = LoginName(uid);
  const std::string id = "uid " + std::to_string(uid);
  return name.empty() ? id : name + " (" + id + ")";
}

std::string OwnFileProblem(const struct stat& st) {
  const bool plain = S_ISREG(st.st_mode);
  if (plain && st.st_uid == geteuid()) return {};
  std::string why = "refused, " + EntryKindText(st.st_mode) + " of " + UserText(st.st_uid) + ": ";
  if (S_ISLNK(st.st_mode)) return why + "the module's own files are never reached through a link";
  return why + "the module's own files must be plain files of the node's user " + UserText(geteuid());
}

int ReadAllowedLink(const std::string& path, std::string* target, FileRefusal* refused) {
  // The look at a link is one more open for the file layer's fault hook.
  if (const int err = AskFileFault(FileOp::kOpen, path); err > 0) return err;
  int fd;
  do {
    fd = open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno;
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    const int err = errno;
    close(fd);
    return err;
  }
  if (!S_ISLNK(st.st_mode)) {
    // No link any more (swapped back meanwhile): the name itself is next.
    close(fd);
    *target = path;
    return 0;
  }
  const std::string dir = DirectoryOf(path);
  if (!LinkAllowed(st.st_uid, dir)) {
    close(fd);
    refused->path = path;
    refused->why = "refused, a symbolic link of " + UserText(st.st_uid) +
                   ": a link is followed only when its owner is the node's user " +
                   UserText(geteuid()) + ", root or the owner of its directory";
    return EPERM;
  }
  // On the heap, and only for a link: a node's stack pages, once used, stay
  // its own for the whole visit.
  std::string link(PATH_MAX, '\0');
  const ssize_t n = readlinkat(fd, "", link.data(), link.size());
  const int err = errno;
  close(fd);
  if (n < 0) return err;
  if (n == 0 || static_cast<size_t>(n) == link.size()) return ENAMETOOLONG;
  link.resize(static_cast<size_t>(n));
  if (link[0] != '/') {
    const size_t slash = path.rfind('/');
    if (slash != std::string::npos) link = path.substr(0, slash + 1) + link;
  }
  *target = link;
  return 0;
}

int OpenFollowingAllowedLinks(const std::string& path, int flags, mode_t mode, FileRefusal* refused) {
  std::string at = path;
  for (int hop = 0; hop <= kMaxHops; ++hop) {
    int fd;
    do {
      fd = open(at.c_str(), flags | O_NOFOLLOW, mode);
    } while (fd < 0 && errno == EINTR);
    // The last component is a link (or the path holds too many of them,
    // which ReadAllowedLink's look at the name tells apart). A create's
    // open of another user's link in a sticky directory is refused by the
    // system itself (fs.protected_regular) before the link is seen: that
    // refusal gets the same look, to name the link and its owner.
    const int failed = errno;
    if (fd >= 0 || (failed != ELOOP && !(failed == EACCES && (flags & O_CREAT) != 0))) return fd;
    std::string next;
    const int err = ReadAllowedLink(at, &next, refused);
    if (err != 0 || next == at) {
      // A refused link; else no link at the name: too many links on the
      // way to it, or the system's own refusal, which stands.
      if (!refused->why.empty())
        errno = EPERM;
      else
        errno = failed == ELOOP && err != 0 ? err : failed;
      return -1;
    }
    at = next;
  }
  errno = ELOOP;
  return -1;
}
