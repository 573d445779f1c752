#include "module/program_path_posix.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

// The buffers are on the heap: a node's stack pages, once used at its
// start, stay its own for the whole visit.
std::string ProgramPath(const char* argv0) {
  std::string given = argv0 ? argv0 : "";
  if (given.find('/') == std::string::npos) {
    std::string buf(PATH_MAX, '\0');
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    if (n > 0) return buf.substr(0, static_cast<size_t>(n));
    return given;
  }
  if (given.front() == '/') return given;
  char* cwd = getcwd(nullptr, 0);
  if (cwd == nullptr) return given;
  std::string dir = cwd;
  free(cwd);
  if (dir.back() != '/') dir += '/';
  // "./quorvin" and "bin/./quorvin" name the same directory; drop the "./"
  // pieces so the module directory reads cleanly.
  while (given.rfind("./", 0) == 0) given.erase(0, 2);
  return dir + given;
}

bool FoundThroughPath(const char* argv0) {
  return argv0 != nullptr && std::string(argv0).find('/') == std::string::npos;
}

bool IsSystemProgramDirectory(const std::string& module_dir) {
  static constexpr const char* kSystemDirs[] = {"/bin/", "/sbin/", "/usr/bin/", "/usr/sbin/",
                                                "/usr/local/bin/", "/usr/local/sbin/", "/usr/games/",
                                                "/usr/local/games/"};
  std::string dir = module_dir;
  // The same directory by another name (/bin on a merged /usr, "//usr/bin/").
  if (char* real = realpath(module_dir.c_str(), nullptr)) {
    dir = std::string(real) + "/";
    free(real);
  }
  for (const char* system : kSystemDirs) {
    if (dir == system || module_dir == system) return true;
  }
  return false;
}
