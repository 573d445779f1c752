// The setup program's files on the local file system.
#pragma once

#include <sys/types.h>

#include "setup/setup_files.h"

// Does the setup program's file work with system calls and hands refusals back as words. For
// RunProblem, MakeLink, MakeDirectory, CopyFile and ChangeProblem an empty string means that
// nothing stands in the way, and any text is the reason to show the sysop. A failed write to the
// add-on list or to its scratch file comes as a SetupIoError instead, with the path in its text.
class PosixSetupFiles : public SetupFiles {
 public:
  std::string CurrentDir() override;
  bool ChangeDir(const std::string& dir) override;
  std::string ChangeDirError() override { return change_dir_error_; }
  std::string FindFile(const std::string& dir, const std::string& name) override;
  std::optional<std::string> ReadFile(const std::string& path) override;
  void CreateIfMissing(const std::string& path) override;
  void AppendFile(const std::string& path, const std::string& bytes) override;
  void ReplaceFile(const std::string& scratch, const std::string& target,
                   const std::string& bytes) override;
  std::string MakeLink(const std::string& link_path, const std::string& target) override;
  std::string ResolveLinks(const std::string& path) override;
  std::string FindNodeUser(const std::string& host_dir, const std::string& name, NodeUser& user) override;
  std::string RunProblem(const std::string& program, const NodeUser& user) override;
  AccessProblem WriteProblem(const std::string& dir, const NodeUser& user) override;
  std::string OtherWriters(const std::string& dir, const NodeUser& user) override;
  std::string ChangeProblem(const std::string& path) override;
  // The result is the link's target, empty when there is no such link, and found receives the
  // link's name, since the refusal prints both.
  std::string DanglingLink(const std::string& dir, const std::string& name, std::string& found) override;
  std::string ProgramDir() override;
  bool PathExists(const std::string& path) override;
  std::string MakeDirectory(const std::string& dir, const NodeUser& user) override;
  std::string CopyFile(const std::string& from, const std::string& to, const NodeUser& user) override;
  void Remove(const std::string& path) override;

 protected:
  // One write(2) of the file layer; a test puts a failing disk in its place.
  virtual ssize_t WriteSome(int fd, const char* data, size_t size);

 private:
  // Kept after a refused ChangeDir, so that a caller can print its own words first and fetch the
  // reason later.
  std::string change_dir_error_;
  void WriteAll(int fd, const std::string& bytes, const std::string& path);
};
