// The files and directories the setup program works on. files_posix.cc is the
// real one. Paths are used as given; a directory argument is empty (the
// current directory) or ends in "/". Failures the setup program cannot go on
// from throw SetupIoError with a message naming the file and the error.
#pragma once

#include <optional>
#include <string>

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
  // Creates the file empty unless it exists.
  virtual void CreateIfMissing(const std::string& path) = 0;
  // Adds the bytes at the end of the file, which reach the disk before this
  // returns. When they cannot all be written the file is cut back to its old
  // length, so it never keeps half of them.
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
  // Why the owner of `host_dir` (the user the host's nodes run as) could not
  // run `program`: no execute right on it, or no search right on a
  // directory on the way. Empty when it can.
  virtual std::string RunProblem(const std::string& program, const std::string& host_dir) = 0;
  // Makes `link_path` a symbolic link to `target` (a name in the same
  // directory). Returns an error text, empty on success.
  virtual std::string MakeLink(const std::string& link_path, const std::string& target) = 0;
};
