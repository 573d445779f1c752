// Tests of the setup program over real directories: a fresh temporary tree
// made current in its "start" directory, files laid out by name, read back
// as bytes. A file whose content begins with "#!" is made executable; one
// whose content is "->" and a path is a symbolic link to that path.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include "setup/console.h"
#include "setup/files_posix.h"

// Files by name relative to the tree; a name ending in "/" is a directory.
using Tree = std::map<std::string, std::string>;

inline Tree With(Tree tree, const Tree& more) {
  for (const auto& [k, v] : more) tree[k] = v;
  return tree;
}

class TempTree : public ::testing::Test {
 protected:
  void SetUp() override {
    old_cwd_ = std::filesystem::current_path();
    char tmpl[] = "/tmp/quorcfg-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    std::filesystem::create_directories(root_ + "/start");
    std::filesystem::current_path(root_ + "/start");
  }
  void TearDown() override {
    std::filesystem::current_path(old_cwd_);
    std::filesystem::remove_all(root_);
  }

  void Make(const Tree& tree) {
    for (const auto& [name, content] : tree) {
      std::filesystem::path p = root_ + "/" + name;
      if (name.back() == '/') {
        std::filesystem::create_directories(p);
        continue;
      }
      std::filesystem::create_directories(p.parent_path());
      if (content.rfind("->", 0) == 0) {
        std::filesystem::create_symlink(content.substr(2), p);
        continue;
      }
      std::ofstream(p, std::ios::binary) << content;
      if (content.rfind("#!", 0) == 0) chmod(p.c_str(), 0755);
    }
  }
  std::optional<std::string> Read(const std::string& name) const {
    std::ifstream in(root_ + "/" + name, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  bool Exists(const std::string& name) const {
    return std::filesystem::exists(std::filesystem::symlink_status(root_ + "/" + name));
  }
  // The host's add-on list reads as want (filled), or is absent when want is
  // empty; either way no scratch list is left beside it.
  void ExpectList(const std::optional<std::string>& want) const {
    std::optional<std::string> list = Read("host/3RDPARTY.DAT");
    EXPECT_FALSE(Exists("host/3RDPARTY.MAX"));
    if (!want) {
      EXPECT_FALSE(list.has_value());
      return;
    }
    ASSERT_TRUE(list.has_value());
    EXPECT_EQ(*list, Fill(*want));
  }
  // Replaces "{root}" in a text with the tree's path.
  std::string Fill(std::string text) const {
    for (size_t at; (at = text.find("{root}")) != std::string::npos;) text.replace(at, 6, root_);
    return text;
  }

  std::string root_;
  std::filesystem::path old_cwd_;
};

// The whole screen as lines: rows joined by new lines, except that a full
// row runs on into the next, as a long text wraps on the screen.
inline std::string ScreenText(const Console& con) {
  std::string all;
  for (int row = 1; row <= Console::kRows; ++row) {
    const std::string text = con.RowText(row);
    all += text;
    if (static_cast<int>(text.size()) < Console::kColumns) all += "\n";
  }
  return all;
}

// The real files, with the setup program's own directory (where a new
// module directory's program and sample settings come from) set by the test.
class TestFiles : public PosixSetupFiles {
 public:
  std::string program_dir;
  std::string ProgramDir() override { return program_dir.empty() ? PosixSetupFiles::ProgramDir() : program_dir; }
};

// A host directory with the module program below it, and an entry as the
// setup program writes it for that program.
inline const char kModuleProgram[] = "#!/bin/sh\n";
inline const Tree kHost = {{"host/VARN.EXE", "x"}, {"host/QUORVIN/QUORVIN.EXE", kModuleProgram}};
inline const std::string kEntryName = "`0Q`2uorvin\r\n";
inline const std::string kEntry = "{root}/host/QUORVIN/QUORVIN.EXE *\r\n" + kEntryName;
inline const std::string kOther = "/opt/other/OTHER.EXE *\r\n`0Other\r\n";
