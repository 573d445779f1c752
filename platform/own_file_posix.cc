/*
 * Judges whether an entry may pass as the node's own, answering in text where empty means
 * accepted. NotOwnEntryAt takes the lstat and NotOwnEntry judges it, wording a refusal through
 * EntryKindText and UserName. No state is kept between calls.
 */
#include "platform/own_file_posix.h"

#include <pwd.h>

#include <cerrno>
#include <cstring>
#include <vector>

std::string EntryKindText(mode_t mode) {
  switch (mode & S_IFMT) {
    case S_IFLNK:
      return "a symbolic link";
    case S_IFIFO:
      return "a FIFO";
    case S_IFDIR:
      return "a directory";
    case S_IFSOCK:
      return "a socket";
    case S_IFREG:
      return "a plain file";
    case S_IFCHR:
    case S_IFBLK:
      return "a device";
    default:
      return "an entry of an unknown kind";
  }
}

std::string NotOwnEntry(const std::string& path, const struct stat& st, mode_t want, uid_t uid) {
  // The owner is named only for a refusal: a look at the users reads the
  // password file, whose buffers would stay in every node's dirty pages.
  const bool kind_ok = (st.st_mode & S_IFMT) == want;
  if (kind_ok && st.st_uid == uid && !(want == S_IFREG && st.st_nlink > 1)) return {};
  const std::string what = path + ": " + EntryKindText(st.st_mode) + " of user " + UserName(st.st_uid) + ": ";
  // The first failed test gives the reason: another user's FIFO where S_IFREG is wanted reads "not
  // a plain file".
  if (!kind_ok) {
    if (S_ISLNK(st.st_mode)) return what + "a link is never followed to this node's own file";
    return what + "not " + EntryKindText(want);
  }
  if (st.st_uid != uid) return what + "not this node's own (it runs as " + UserName(uid) + ")";
  if (want == S_IFREG && st.st_nlink > 1)
    return what + "it has " + std::to_string(st.st_nlink) + " names: another may be a file of its own";
  return {};
}

std::string NotOwnEntryAt(const std::string& path, mode_t want, uid_t uid) {
  struct stat st {};
  // With stat a link would be judged by its target and could pass.
  if (lstat(path.c_str(), &st) != 0) return path + ": " + std::strerror(errno);
  return NotOwnEntry(path, st, want, uid);
}

std::string LoginName(uid_t uid) {
  // On the heap: a node's stack pages, once used, stay its own.
  std::vector<char> buf(4096);
  struct passwd pw {};
  struct passwd* found = nullptr;
  // An unknown uid also returns 0, with found left null. pw_name points into buf, so it is copied
  // out before buf goes.
  if (getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr) return found->pw_name;
  return {};
}

std::string UserName(long uid) {
  // A negative uid skips the lookup, as the cast would wrap it to another number; -1 gives "uid
  // -1".
  const std::string name = uid >= 0 ? LoginName(static_cast<uid_t>(uid)) : std::string();
  return name.empty() ? "uid " + std::to_string(uid) : name;
}
