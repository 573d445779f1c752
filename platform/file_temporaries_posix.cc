// The file layer's clearing of dead temporaries: the temporary files that
// writers killed in the middle of a rewrite left behind, removed once per
// run and file, and never a live writer's.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/file_trust_posix.h"
#include "platform/files.h"
#include "platform/files_internal.h"

using namespace file_layer;

namespace {

// The files whose dead temporaries this run has removed already, keyed as
// the names found (FoundKey): a rewrite looks for them only once per run.
std::unordered_set<std::string> g_cleaned;

// True for a name a rewrite of `base` gives its temporary file:
// "." + base + "." and six characters.
bool IsTemporaryOf(std::string_view entry, std::string_view base) {
  constexpr size_t kSuffix = 7;  // "." and the six characters mkostemp fills in
  if (entry.size() != base.size() + 1 + kSuffix || entry[0] != '.') return false;
  if (!SameIgnoringCase(entry.substr(1, base.size()), base)) return false;
  if (entry[1 + base.size()] != '.') return false;
  for (char c : entry.substr(entry.size() - 6))
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

// Removes the temporary files of earlier rewrites of `base` that no live
// process holds (a writer killed in the middle of a rewrite leaves its
// temporary behind). A temporary is removed only while this holds its lock
// exclusively, and only when its name still leads to the file locked, so a
// live writer's temporary is never touched. Without a lock service nothing
// is removed: a live writer could not be told from a dead one.
//
// What stands under a temporary's name and is no plain file of this user
// (a link, a FIFO, a directory, another user's file) is never opened
// through, nor removed: it is refused, and the answer is false with the
// refusal recorded (the first one met; the others stay as they are too).
bool RemoveDeadTemporaries(const std::string& dir, const std::string& base) {
  const std::vector<std::string>* entries = Listing(dir, false);
  if (entries == nullptr) return true;
  std::vector<std::string> found;
  for (const std::string& e : *entries)
    if (IsTemporaryOf(e, base)) found.push_back(dir + e);
  bool clean = true;
  const auto refuse = [&](const std::string& path, const struct stat& st) {
    if (clean) Refused({path, OwnFileProblem(st)});
    clean = false;
  };
  for (const std::string& path : found) {
    int fd = open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      // Gone meanwhile, or what the open could not take: a look at it.
      struct stat st {};
      if (errno != ENOENT && lstat(path.c_str(), &st) == 0 && !OwnFileProblem(st).empty())
        refuse(path, st);
      continue;
    }
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    struct stat held {}, named {};
    if (fstat(fd, &held) == 0 && !OwnFileProblem(held).empty()) {
      refuse(path, held);
    } else if (S_ISREG(held.st_mode) && fcntl(fd, F_OFD_SETLK, &fl) == 0 &&
               lstat(path.c_str(), &named) == 0 && named.st_dev == held.st_dev &&
               named.st_ino == held.st_ino) {
      unlink(path.c_str());
    }
    close(fd);
  }
  return clean;
}

}  // namespace

namespace file_layer {

bool RemoveDeadTemporariesOnce(const std::string& dir, const std::string& base) {
  return !g_cleaned.insert(FoundKey(dir, base)).second || RemoveDeadTemporaries(dir, base);
}

void ForgetCleanedFiles() { g_cleaned.clear(); }

}  // namespace file_layer

int FileRemoveDeadTemporaries(std::string_view name) {
  std::string found = FindFileName(name);
  std::string dir, base;
  SplitName(found, &dir, &base);
  // The name's own key first, so a later call costs no lookup of its links.
  if (base.empty() || !g_cleaned.insert(FoundKey(dir, base)).second) return kDosOk;
  std::string target;
  struct stat st {};
  bool exists = false;
  FileRefusal refusal;
  if (ResolveLinks(found, &target, &st, &exists, &refusal) != 0) return kDosOk;
  SplitName(target, &dir, &base);
  if ((target == found || g_cleaned.insert(FoundKey(dir, base)).second) &&
      !RemoveDeadTemporaries(dir, base))
    return kDosAccessDenied;
  return kDosOk;
}
