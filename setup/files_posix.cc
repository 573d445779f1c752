/*
 * Works on files, links and directories through POSIX calls, and judges whether the user who runs
 * the nodes could use a program or directory. Content is written by WriteAll and then
 * SyncAndClose; both close the descriptor before they throw, so their callers clean up only by
 * path. FindNodeUser fills the NodeUser whose uid and groups the checks compare with a file's mode
 * bits, so it has to run before them. Writers such as AppendFile and ReplaceFile throw
 * SetupIoError, while checks such as RunProblem return a text that is empty when they find nothing
 * wrong. The reason for a failure travels in errno, so it is saved across the clean-up calls in
 * between.
 */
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
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "setup/setup_end.h"

namespace {

// Takes the reason from errno, so a caller that closes or removes something first must put the
// failing call's errno back.
[[noreturn]] void Fail(const std::string& what, const std::string& path) {
  throw SetupIoError(what + " " + path + ": " + std::strerror(errno));
}

// stat follows links: a link to a regular file counts, a dangling one does not.
bool IsRegularFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Takes over the descriptor and closes it on every path. EINVAL from fsync means the file is of a
// kind that cannot be synced, which is no write error.
void SyncAndClose(int fd, const std::string& path) {
  if (fsync(fd) != 0 && errno != EINVAL) {
    int saved = errno;
    close(fd);
    errno = saved;
    Fail("cannot write", path);
  }
  // Some file systems report a failed write only at close, so its result counts too.
  if (close(fd) != 0) Fail("cannot close", path);
}

// Purely textual: "list" gives ".", "/list" gives "/" and "/a/list" gives "/a".
std::string DirectoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Opens the file for appending, creating it when missing. A file it creates
// gets the owner and group of its directory, as far as the running user may
// give them: quorcfg run as root for a Varn directory of the nodes' user
// makes a list that user can still change (an uninstall of their own).
int OpenForAppend(const std::string& path) {
  // O_EXCL tells a file made here from one that was there before, so only a new file has its owner
  // changed.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0666);
  if (fd >= 0) {
    struct stat dir;
    if (stat(DirectoryOf(path).c_str(), &dir) == 0) {
      // An ordinary user may not give files away; the result is dropped because the file can be
      // written all the same.
      [[maybe_unused]] int owned = fchown(fd, dir.st_uid, dir.st_gid);
    }
    return fd;
  }
  // A dangling link also ends in EEXIST here. The second open has no O_CREAT, so it then fails
  // instead of creating the link's target.
  if (errno != EEXIST) return -1;
  return open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
}

}  // namespace

// A single write, which may take fewer bytes than it was given; WriteAll carries on from there.
ssize_t PosixSetupFiles::WriteSome(int fd, const char* data, size_t size) { return write(fd, data, size); }

// On failure the descriptor is closed before the throw, so a caller must not close it again. After
// a short write the loop goes on at the first unwritten byte: if 4 of 10 bytes were taken, the
// next call gets 6 bytes from offset 4.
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
  // ERANGE means the path did not fit, so the buffer doubles (4096, 8192 and so on) until it does.
  while (getcwd(buf.data(), buf.size()) == nullptr) {
    if (errno != ERANGE) Fail("cannot read", "the current directory");
    buf.resize(buf.size() * 2);
  }
  return buf.data();
}

// The reason for a failure is left in change_dir_error_. A later success does not clear it, so it
// means something only right after a false result.
bool PosixSetupFiles::ChangeDir(const std::string& dir) {
  if (dir.empty()) {
    change_dir_error_ = std::strerror(ENOENT);
    return false;
  }
  if (chdir(dir.c_str()) == 0) return true;
  change_dir_error_ = std::strerror(errno);
  return false;
}

// Returns the name as it is spelled on disk, without the directory, or an empty string. The
// directory is put straight in front of the name, so it must be empty or end in a slash.
std::string PosixSetupFiles::FindFile(const std::string& dir, const std::string& name) {
  if (IsRegularFile(dir + name)) return name;
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) return "";
  std::vector<std::string> matches;
  while (dirent* e = readdir(d)) {
    // The entry type is checked as well, so a directory whose name differs only in case is passed
    // over.
    if (strcasecmp(e->d_name, name.c_str()) == 0 && IsRegularFile(dir + e->d_name)) {
      matches.emplace_back(e->d_name);
    }
  }
  closedir(d);
  if (matches.empty()) return "";
  // readdir gives no fixed order, so the smallest name in byte order is taken: of "LIST" and
  // "List" it is "LIST", as capitals sort first.
  return *std::min_element(matches.begin(), matches.end());
}

// Only a failed open gives nullopt, with errno left for the caller, as CopyFile uses it. A read
// that fails later throws, so part of a file is never returned as the whole.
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

// Opening for append does not truncate, so a file that exists keeps its content; it must be
// writable, though, or this throws.
void PosixSetupFiles::CreateIfMissing(const std::string& path) {
  int fd = OpenForAppend(path);
  if (fd < 0) Fail("cannot create", path);
  if (close(fd) != 0) Fail("cannot close", path);
}

void PosixSetupFiles::AppendFile(const std::string& path, const std::string& bytes) {
  int fd = OpenForAppend(path);
  if (fd < 0) Fail("cannot open", path);
  struct stat st;
  // The size before the first write is the length the file is cut back to on failure.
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
    // truncate may overwrite errno; the exception already holds its text, and errno is kept to
    // match it.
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
  // With O_EXCL and O_NOFOLLOW, anything that takes the name after the unlink makes this open fail
  // instead of receiving the content.
  int fd = open(scratch.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) Fail("cannot create", scratch);
  try {
    // The new list keeps the old one's owner (when quorcfg may give it, as
    // root in a package hook) and permissions.
    struct stat st;
    if (stat(target.c_str(), &st) == 0) {
      // The owner comes before the mode, because a change of owner can clear the set-user-ID and
      // set-group-ID bits that fchmod then sets again.
      [[maybe_unused]] int owned = fchown(fd, st.st_uid, st.st_gid);
      fchmod(fd, st.st_mode & 07777);
    }
    WriteAll(fd, bytes, scratch);
    // The content must be on disk before the rename; otherwise a crash could leave the target's
    // name on an empty or partial file.
    SyncAndClose(fd, scratch);
    // rename swaps the file in one step, so a reader sees the old list or the new one, never a
    // mixture. Both paths must be on the same file system. A link at the target would itself be
    // replaced; ResolveLinks finds the path of the file behind it.
    if (rename(scratch.c_str(), target.c_str()) != 0) Fail("cannot rename " + scratch + " to", target);
  } catch (const SetupIoError&) {
    int saved = errno;
    unlink(scratch.c_str());
    errno = saved;
    throw;
  }
  // Make the rename itself last.
  int dir = open(DirectoryOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // By now the new list is in place, so a directory that cannot be opened or synced is not
  // reported as a failure.
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
}

std::string PosixSetupFiles::MakeLink(const std::string& link_path, const std::string& target) {
  struct stat st;
  // A dangling link of that name is replaced; anything else is left alone.
  if (lstat(link_path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) unlink(link_path.c_str());
  // symlink never overwrites: a file or directory of that name gives EEXIST, whose text is
  // returned.
  if (symlink(target.c_str(), link_path.c_str()) != 0) return std::strerror(errno);
  return "";
}

// Follows the links at the end of the path one at a time, because realpath would fail where the
// last target does not exist. When a step cannot be read, the path reached so far is returned; a
// ring of links ends after 40 steps with a path that is still a link.
std::string PosixSetupFiles::ResolveLinks(const std::string& path) {
  std::string at = path;
  // As many links as the kernel follows in one path.
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return at;
    // Some file systems give a link's size as 0, hence the 255. The extra byte shows truncation: a
    // readlink that fills the whole buffer may have been cut short.
    std::vector<char> buf(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
    ssize_t n = readlink(at.c_str(), buf.data(), buf.size());
    if (n < 0 || static_cast<size_t>(n) >= buf.size()) return at;
    std::string next(buf.data(), static_cast<size_t>(n));
    if (next.empty()) return at;
    if (next.front() != '/') {
      size_t slash = at.rfind('/');
      // A relative target counts from the link's own directory: "/a/list" pointing to "../b/list"
      // becomes "/a/../b/list".
      next = (slash == std::string::npos ? std::string() : at.substr(0, slash + 1)) + next;
    }
    at = next;
  }
  return at;
}

namespace {

// Whether the user may use a file by the right in the bits for its owner,
// its group and others. Root may search every directory and run a file
// anyone may run.
bool May(const NodeUser& user, const struct stat& st, mode_t user_bit, mode_t group_bit, mode_t other_bit) {
  // For root a file needs at least one of the three bits: asked for execute, 0644 is refused and
  // 0744 passes.
  if (user.uid == 0) return S_ISDIR(st.st_mode) || (st.st_mode & (user_bit | group_bit | other_bit)) != 0;
  // The first class that fits decides alone, as in the kernel: the owner of a file with mode 0077
  // is refused although everyone else is let in.
  if (st.st_uid == user.uid) return (st.st_mode & user_bit) != 0;
  if (std::find(user.groups.begin(), user.groups.end(), st.st_gid) != user.groups.end())
    return (st.st_mode & group_bit) != 0;
  return (st.st_mode & other_bit) != 0;
}

// The chmod that gives the user the right ('x' or 'w') on the file.
std::string ChmodFor(const NodeUser& user, const struct stat& st, char right, const std::string& path) {
  // Picks the class by the same order as May; a right given to another class would not help this
  // user.
  char who = 'o';
  if (st.st_uid == user.uid) {
    who = 'u';
  } else if (std::find(user.groups.begin(), user.groups.end(), st.st_gid) != user.groups.end()) {
    who = 'g';
  }
  return std::string("chmod ") + who + "+" + right + " " + path;
}

// The directories a path passes through, from the root down.
std::vector<std::string> DirectoriesOnTheWay(const std::string& path) {
  // Expects an absolute path. The last part is left out unless a slash follows it: "/a/b/c" gives
  // "/", "/a" and "/a/b", and "/a/b/c/" adds "/a/b/c".
  std::vector<std::string> dirs{"/"};
  for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
    dirs.push_back(path.substr(0, at));
  }
  return dirs;
}

std::string ForUser(const NodeUser& user) { return " for user " + user.name + " " + user.how; }

}  // namespace

// Returns an empty string when the user was found. A given name must be in the user database;
// without one, the owner of host_dir is taken, even if that owner has no entry there.
std::string PosixSetupFiles::FindNodeUser(const std::string& host_dir, const std::string& name, NodeUser& user) {
  user = NodeUser{};
  std::vector<char> buf(16384);
  passwd pw;
  passwd* found = nullptr;
  if (!name.empty()) {
    if (getpwnam_r(name.c_str(), &pw, buf.data(), buf.size(), &found) != 0 || found == nullptr) {
      return "no such user: " + name;
    }
    user.how = "(named by --user)";
    user.named = true;
  } else {
    struct stat host;
    if (stat(host_dir.c_str(), &host) != 0) return host_dir + ": " + std::strerror(errno);
    user.uid = host.st_uid;
    user.gid = host.st_gid;
    // The number stands in for the name, and the directory's group for the user's own, until an
    // entry replaces them below.
    user.name = std::to_string(host.st_uid);
    user.how = "(the owner of " + host_dir + ", who runs the nodes)";
    if (getpwuid_r(host.st_uid, &pw, buf.data(), buf.size(), &found) != 0) found = nullptr;
  }
  if (found != nullptr) {
    user.uid = found->pw_uid;
    user.gid = found->pw_gid;
    user.name = found->pw_name;
    int count = 64;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    // With more than 64 groups the call fails and sets count to the number needed, so the second
    // call has enough room.
    if (getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0) {
      groups.resize(static_cast<size_t>(count));
      getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count);
    }
    groups.resize(static_cast<size_t>(count));
    user.groups.assign(groups.begin(), groups.end());
  }
  // May looks only at the list of groups, never at gid, so the list must hold at least this one.
  if (user.groups.empty()) user.groups.push_back(user.gid);
  return "";
}

// Judges by mode bits for the given user, since access() would answer for whoever runs this
// program. The path is walked as given and again as realpath resolves it, because a link may lead
// through directories the user cannot search.
std::string PosixSetupFiles::RunProblem(const std::string& program, const NodeUser& user) {
  std::vector<std::string> paths{program};
  if (char* real = realpath(program.c_str(), nullptr)) {
    paths.emplace_back(real);
    free(real);
  }
  for (const std::string& path : paths) {
    for (const std::string& dir : DirectoriesOnTheWay(path)) {
      struct stat st;
      // A missing part is reported here by name; when realpath fails, the walk over the given path
      // still finds the cause.
      if (stat(dir.c_str(), &st) != 0) return dir + ": " + std::strerror(errno);
      if (!May(user, st, S_IXUSR, S_IXGRP, S_IXOTH)) return dir + ": no search right" + ForUser(user);
    }
  }
  struct stat st;
  if (stat(program.c_str(), &st) != 0) return program + ": " + std::strerror(errno);
  if (!S_ISREG(st.st_mode)) return program + ": not a regular file";
  if (!May(user, st, S_IXUSR, S_IXGRP, S_IXOTH)) return program + ": no execute right" + ForUser(user);
  return "";
}

// The result pairs the problem with a command that mends it; the command stays empty where stat
// fails, as no change of rights would help.
AccessProblem PosixSetupFiles::WriteProblem(const std::string& dir, const NodeUser& user) {
  std::string path = dir;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  // The added slash makes the directory itself part of the walk, since creating a file in it needs
  // the search right there too.
  for (const std::string& on_the_way : DirectoriesOnTheWay(path + "/")) {
    struct stat st;
    if (stat(on_the_way.c_str(), &st) != 0) return {on_the_way + ": " + std::strerror(errno), ""};
    if (!May(user, st, S_IXUSR, S_IXGRP, S_IXOTH)) {
      return {on_the_way + ": no search right" + ForUser(user), ChmodFor(user, st, 'x', on_the_way)};
    }
  }
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return {path + ": " + std::strerror(errno), ""};
  // May asks for some write bit even for a root user if the file is not a directory; root is let
  // through here without it.
  if (user.uid == 0 || May(user, st, S_IWUSR, S_IWGRP, S_IWOTH)) return {};
  // A directory made by root for the nodes is mended by giving it to them.
  const std::string mend =
      st.st_uid == user.uid ? ChmodFor(user, st, 'w', path) : "chown " + user.name + " " + path;
  return {path + ": no write right" + ForUser(user), mend};
}

namespace {

// An owner without an entry in the user database is shown by number.
std::string NameOfUser(uid_t uid) {
  std::vector<char> buf(16384);
  passwd pw;
  passwd* found = nullptr;
  if (getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr) return found->pw_name;
  return std::to_string(uid);
}

std::string Listed(const std::vector<std::string>& items, const std::string& between) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) out += (i == 0 ? "" : between) + items[i];
  return out;
}

}  // namespace

// Reports who besides the nodes' user and root may write in the directory, together with the
// commands that stop it. It is empty when there is nobody, or when the directory cannot be
// examined.
std::string PosixSetupFiles::OtherWriters(const std::string& dir, const NodeUser& user) {
  std::string path = dir;
  if (path.empty() || path.back() != '/') path += '/';
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return "";
  const mode_t mode = st.st_mode & 07777;
  // The group's members other than the nodes' user and root: those it
  // lists, and those whose primary group it is.
  std::vector<std::string> members;
  bool primary = false;
  std::string group_name = std::to_string(st.st_gid);
  if (mode & S_IWGRP) {
    std::vector<char> buf(1 << 16);
    group gr;
    group* found = nullptr;
    if (getgrgid_r(st.st_gid, &gr, buf.data(), buf.size(), &found) == 0 && found != nullptr) {
      group_name = found->gr_name;
      for (char** m = found->gr_mem; *m != nullptr; ++m) {
        if (*m != user.name && std::string(*m) != "root") members.emplace_back(*m);
      }
    }
    // A group entry usually lists only its additional members, so users who have it as their
    // primary group are found by going through the whole user database.
    setpwent();
    while (passwd* pw = getpwent()) {
      if (pw->pw_gid != st.st_gid || pw->pw_uid == user.uid || pw->pw_uid == 0) continue;
      // Set even for a member already listed by name, because the choice of mend below depends on
      // it.
      primary = true;
      if (std::find(members.begin(), members.end(), pw->pw_name) == members.end()) members.emplace_back(pw->pw_name);
    }
    endpwent();
  }
  const bool world = (mode & S_IWOTH) != 0;
  // A group-writable directory is no concern while nobody else is in the group: mode 0775 with the
  // user's private group gives no warning.
  const bool grouped = (mode & S_IWGRP) != 0 && !members.empty();
  const bool owner = st.st_uid != user.uid && st.st_uid != 0;
  if (!world && !grouped && !owner) return "";

  char octal[8];
  std::snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(mode));
  std::vector<std::string> who;
  if (world) who.push_back("every user (mode " + std::string(octal) + ")");
  if (owner) who.push_back("its owner " + NameOfUser(st.st_uid));
  // Left out when everyone may write, as that already includes the group.
  if (grouped && !world) who.push_back("group " + group_name + " (" + Listed(members, ", ") + ")");
  // The mend keeps the nodes' user able to write, and nobody else.
  const bool in_group = std::find(user.groups.begin(), user.groups.end(), st.st_gid) != user.groups.end();
  // Whether the nodes' user has its write right from the group, which the mend must then not take
  // away without a replacement.
  const bool through_group = (mode & S_IWGRP) != 0 && in_group;
  bool owns = st.st_uid == user.uid;
  std::vector<std::string> mend;
  // Ownership stays with root only if the user can write through the group and the other members
  // can be taken out of it. gpasswd cannot remove someone from their primary group, so one such
  // member calls for chown, after which the group's write bit can go.
  if (!owns && (st.st_uid != 0 || !through_group || (grouped && primary))) {
    mend.push_back("chown " + user.name + " " + path);
    owns = true;
  }
  std::string bits;
  // An owner does not need the group's bit. For a root directory of mode 0775 with a primary
  // member, this gives "chown" and then "chmod g-w"; with only listed members it keeps the bit and
  // gives one gpasswd for each.
  if (grouped && owns) bits += "g";
  if (grouped && !owns) {
    for (const std::string& m : members) mend.push_back("gpasswd -d " + m + " " + group_name);
  }
  if (world) bits += "o";
  if (!bits.empty()) mend.push_back("chmod " + bits + "-w " + path);
  return "warning: " + path + " may be written by " + Listed(who, ", ") + " besides the nodes' user " + user.name +
         " and root, who could plant links and files there that the nodes would use; mend it with: " +
         Listed(mend, " && ");
}

// A file that is missing or cannot be examined counts as no problem here.
std::string PosixSetupFiles::ChangeProblem(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return "";
  // Root may write any file; a list no one may write is still meant to stay.
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return "it is read-only";
  // access answers for the real user running this program and also catches a file system mounted
  // read-only.
  if (access(path.c_str(), W_OK) != 0) return std::strerror(errno);
  return "";
}

// Returns the link's target and puts the link's name in found; found is left untouched when the
// result is empty. As in FindFile, dir must be empty or end in a slash.
std::string PosixSetupFiles::DanglingLink(const std::string& dir, const std::string& name, std::string& found) {
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) return "";
  std::vector<std::string> matches;
  while (dirent* e = readdir(d)) {
    if (strcasecmp(e->d_name, name.c_str()) == 0) matches.emplace_back(e->d_name);
  }
  closedir(d);
  // Sorted so that the choice among several links does not depend on the directory's order.
  std::sort(matches.begin(), matches.end());
  for (const std::string& match : matches) {
    const std::string path = dir + match;
    struct stat st;
    // The link must exist while following it fails. That also covers a ring of links or a target
    // behind an unsearchable directory.
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode) || stat(path.c_str(), &st) == 0) continue;
    std::vector<char> buf(4096);
    ssize_t n = readlink(path.c_str(), buf.data(), buf.size() - 1);
    if (n <= 0) continue;
    found = match;
    return std::string(buf.data(), static_cast<size_t>(n));
  }
  return "";
}

// Keeps the final slash so that a file name can be added directly: "/opt/x/quorcfg" gives
// "/opt/x/". Empty when the link in /proc cannot be read.
std::string PosixSetupFiles::ProgramDir() {
  std::vector<char> buf(4096);
  ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return "";
  std::string path(buf.data(), static_cast<size_t>(n));
  return path.substr(0, path.rfind('/') + 1);
}

bool PosixSetupFiles::PathExists(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a dangling one counts as existing: its name is taken.
  return lstat(path.c_str(), &st) == 0;
}

// Makes only the last part of the path; a missing parent or an existing directory comes back as
// error text.
std::string PosixSetupFiles::MakeDirectory(const std::string& dir, const NodeUser& user) {
  if (mkdir(dir.c_str(), 0755) != 0) return std::strerror(errno);
  // mkdir's mode is cut by the umask; the nodes' directory is set in full.
  if (chown(dir.c_str(), user.uid, user.gid) != 0 || chmod(dir.c_str(), 0755) != 0) {
    // The text is taken before rmdir, which may change errno. The directory was made just above,
    // so removing it takes nothing older away.
    const std::string error = std::strerror(errno);
    rmdir(dir.c_str());
    return error;
  }
  return "";
}

std::string PosixSetupFiles::CopyFile(const std::string& from, const std::string& to, const NodeUser& user) {
  std::optional<std::string> content = ReadFile(from);
  if (!content) return from + ": " + std::strerror(errno);
  // O_EXCL refuses an existing file, so the unlinks below can only hit the copy made here.
  int fd = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return to + ": " + std::strerror(errno);
  // Set through the descriptor, so it applies to the file just made; the explicit 0644 undoes what
  // the umask took from the mode.
  if (fchown(fd, user.uid, user.gid) != 0 || fchmod(fd, 0644) != 0) {
    const std::string error = to + ": " + std::strerror(errno);
    close(fd);
    unlink(to.c_str());
    return error;
  }
  try {
    WriteAll(fd, *content, to);
    SyncAndClose(fd, to);
  } catch (const SetupIoError& e) {
    // The descriptor is already closed by whichever call threw, so only the partial copy is left
    // to remove.
    unlink(to.c_str());
    return e.what();
  }
  return "";
}

// Takes away a file, a link itself or an empty directory; a failure goes unreported.
void PosixSetupFiles::Remove(const std::string& path) { remove(path.c_str()); }
