// The files and directories the setup program works on. files_posix.cc is the
// real one. Paths are used as given; a directory argument is empty (the
// current directory) or ends in "/". Failures the setup program cannot go on
// from throw SetupIoError with a message naming the file and the error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The user the host's nodes run as, whose rights the install checks.
struct NodeUser {
  uint32_t uid = 0;
  uint32_t gid = 0;  // the group a module directory made for the user gets
  std::vector<uint32_t> groups;
  std::string name;
  // How the checks came to this user, for messages: "(the owner of /srv/varn/,
  // who runs the nodes)" or "(named by --user)".
  std::string how;
  bool named = false;  // given by --user rather than taken from the owner
};

// Why a user may not use a directory, and the command that mends it.
struct AccessProblem {
  std::string reason;  // empty: no problem
  std::string mend;
};

class SetupFiles {
 public:
  virtual ~SetupFiles() = default;

  // The absolute path of the current directory, without a trailing "/"
  // (except the root itself).
  virtual std::string CurrentDir() = 0;
  // Makes the directory current; false when that fails.
  virtual bool ChangeDir(const std::string& dir) = 0;
  // Why the last ChangeDir failed, as the system says it.
  virtual std::string ChangeDirError() = 0;
  // The name on disk of the regular file called `name` in `dir`, its case
  // not minded (an exact match first); empty when there is none.
  virtual std::string FindFile(const std::string& dir, const std::string& name) = 0;
  // The whole content of a file; nothing when it cannot be opened.
  virtual std::optional<std::string> ReadFile(const std::string& path) = 0;
  // Creates the file empty unless it exists. A file made here or by
  // AppendFile belongs to the owner and group of its directory where the
  // running user may give it (root).
  virtual void CreateIfMissing(const std::string& path) = 0;
  // Adds the bytes at the end of the file (made when missing), which reach
  // the disk before this returns. When they cannot all be written the file
  // is cut back to its old length, so it never keeps half of them.
  virtual void AppendFile(const std::string& path, const std::string& bytes) = 0;
  // Writes the bytes into `scratch` (emptied first), puts them on the disk and
  // renames `scratch` over `target` in one step, so `target` is always either
  // the old or the new list. On a failure `scratch` is removed.
  virtual void ReplaceFile(const std::string& scratch, const std::string& target,
                           const std::string& bytes) = 0;
  // The file a path finally names: symbolic links followed to the end (a
  // relative link against its own directory); the path itself when it is no
  // link.
  virtual std::string ResolveLinks(const std::string& path) = 0;
  // The user the host's nodes run as: the one called `name`, or the owner
  // of `host_dir` when `name` is empty. Returns an error text, empty on
  // success.
  virtual std::string FindNodeUser(const std::string& host_dir, const std::string& name,
                                   NodeUser& user) = 0;
  // Why the user could not run `program`: no execute right on it, or no
  // search right on a directory on the way. Empty when it can.
  virtual std::string RunProblem(const std::string& program, const NodeUser& user) = 0;
  // Why the user could not make files in `dir` (no search right on the way,
  // no write or search right on dir itself), with the command that mends it.
  virtual AccessProblem WriteProblem(const std::string& dir, const NodeUser& user) = 0;
  // The warning for a directory that a user other than the nodes' user and
  // root may write ("warning: <dir>/ may be written by ...; mend it with:
  // <command>", the words the node logs at its start), or empty.
  virtual std::string OtherWriters(const std::string& dir, const NodeUser& user) = 0;
  // Why the running program may not change the file (its mode has no write
  // right for anyone, or the system refuses the running user); empty when
  // it may or the file does not exist.
  virtual std::string ChangeProblem(const std::string& path) = 0;
  // The target of the symbolic link called `name` in `dir` (its case not
  // minded) when that link leads to nothing; empty otherwise. `found` gets
  // the link's name on disk.
  virtual std::string DanglingLink(const std::string& dir, const std::string& name, std::string& found) = 0;
  // The directory of the running setup program, ending in "/"; empty when
  // the system does not say.
  virtual std::string ProgramDir() = 0;
  // True when something (a file, a directory, a link) has that path.
  virtual bool PathExists(const std::string& path) = 0;
  // Makes the directory (its parent must exist), owned by the user, open to
  // all for reading. Returns an error text, empty on success.
  virtual std::string MakeDirectory(const std::string& dir, const NodeUser& user) = 0;
  // Copies a file to a new file owned by the user. Returns an error text,
  // empty on success.
  virtual std::string CopyFile(const std::string& from, const std::string& to, const NodeUser& user) = 0;
  // Removes a file, link or empty directory; what cannot be removed stays.
  virtual void Remove(const std::string& path) = 0;
  // Makes `link_path` a symbolic link to `target` (a name in the same
  // directory, or a full path). Returns an error text, empty on success.
  virtual std::string MakeLink(const std::string& link_path, const std::string& target) = 0;
};
