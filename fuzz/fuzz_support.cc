/*
 * Gives the fuzz targets a rule check that aborts, a private work directory and a cleanup after
 * each input. The directory is made on first use and becomes the current one, so readers opening
 * plain names find what FuzzWriteFile put there. FuzzFileRun notes the open descriptors before an
 * input and closes the newer ones after it.
 */
#include "fuzz/fuzz_support.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

#include <dirent.h>
#include <unistd.h>

void FuzzCheck(bool holds, std::string_view rule) {
  if (holds) return;
  std::fprintf(stderr, "fuzz rule broken: %.*s\n", static_cast<int>(rule.size()), rule.data());
  std::abort();
}

namespace {

std::string& WorkDirPath() {
  static std::string path;
  return path;
}

void RemoveWorkDir() {
  std::error_code ec;
  if (!WorkDirPath().empty()) std::filesystem::remove_all(WorkDirPath(), ec);
}

}  // namespace

const std::string& FuzzWorkDir() {
  std::string& path = WorkDirPath();
  if (path.empty()) {
    std::string pattern = (std::filesystem::temp_directory_path() / "quorvin-fuzz-XXXXXX").string();
    // mkdtemp replaces the X's in place, so pattern holds the real name afterwards.
    FuzzCheck(mkdtemp(pattern.data()) != nullptr, "a temporary directory can be made");
    path = pattern + "/";
    std::filesystem::current_path(pattern);
    // The path string was constructed before this registration, so at exit the handler runs before
    // the string is destroyed.
    std::atexit(RemoveWorkDir);
  }
  return path;
}

void FuzzWriteFile(const std::string& name, std::string_view bytes) {
  std::ofstream out(FuzzWorkDir() + name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  FuzzCheck(out.good(), "the input file can be written");
}

void FuzzClearWorkDir() {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(FuzzWorkDir(), ec))
    std::filesystem::remove_all(entry.path(), ec);
}

namespace {

std::vector<int> OpenDescriptors() {
  std::vector<int> fds;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return fds;
  // The scan's own descriptor is left out, as closedir closes it before the list is used.
  const int own = dirfd(dir);
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const int fd = std::atoi(entry->d_name);
    if (fd != own) fds.push_back(fd);
  }
  closedir(dir);
  return fds;
}

}  // namespace

FuzzFileRun::FuzzFileRun() : open_before_(OpenDescriptors()) { FuzzWorkDir(); }

FuzzFileRun::~FuzzFileRun() {
  for (int fd : OpenDescriptors())
    if (std::find(open_before_.begin(), open_before_.end(), fd) == open_before_.end()) close(fd);
  FuzzClearWorkDir();
}
