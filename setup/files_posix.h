// The setup program's files on the local file system.
#pragma once

#include "setup/setup_files.h"

class PosixSetupFiles : public SetupFiles {
 public:
  std::string CurrentDir() override;
  bool ChangeDir(const std::string& dir) override;
  std::string FindFile(const std::string& dir, const std::string& name) override;
  std::optional<std::string> ReadFile(const std::string& path) override;
  void CreateIfMissing(const std::string& path) override;
  void AppendFile(const std::string& path, const std::string& bytes) override;
  void ReplaceFile(const std::string& scratch, const std::string& target,
                   const std::string& bytes) override;
  std::string MakeLink(const std::string& link_path, const std::string& target) override;
};
