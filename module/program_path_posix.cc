#include "module/program_path_posix.h"

#include <limits.h>
#include <unistd.h>

#include <string>

std::string ProgramPath(const char* argv0) {
  std::string given = argv0 ? argv0 : "";
  if (given.find('/') == std::string::npos) {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n > 0) return std::string(buf, static_cast<size_t>(n));
    return given;
  }
  if (given.front() == '/') return given;
  char cwd[PATH_MAX];
  if (getcwd(cwd, sizeof cwd) == nullptr) return given;
  std::string dir = cwd;
  if (dir.back() != '/') dir += '/';
  // "./quorvin" and "bin/./quorvin" name the same directory; drop the "./"
  // pieces so the module directory reads cleanly.
  while (given.rfind("./", 0) == 0) given.erase(0, 2);
  return dir + given;
}
