// The file layer's names: the DOS-style lookup that ignores case
// (FindFileName), the spellings this run has found and the directories it
// has read once, and the spelling a create or an exclusive create takes.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/files.h"
#include "platform/files_internal.h"

using namespace file_layer;

namespace {

// The names this run has found, so each file's case-insensitive lookup is
// made once: the key is the directory's full path and the name folded to
// upper case, the value the name's spelling on disk (or the name as first
// given, where the lookup found no file in any case). The layer updates an
// entry itself where it creates, removes or renames a file.
std::unordered_map<std::string, std::string> g_found;
// The keys of g_found whose spelling is only the name as given: no file was
// there when it was looked up (or the layer removed it since).
std::unordered_set<std::string> g_absent;
// Each directory's entries as this run read them (keyed by the directory's
// full path), so that one read of a directory serves every name missing
// under its exact spelling there, and the dead temporaries.
std::unordered_map<std::string, std::vector<std::string>> g_listings;

std::string DirectoryKey(const std::string& dir) {
  std::string key = FullPath(dir);
  if (key.empty() || key.back() != '/') key += '/';
  return key;
}

// The spelling of `base` in `dir`: the exact name when it exists, else the
// first match without regard to case (in sorted order), else `base`. The
// directory is read only where the exact name is missing, and once per run
// unless `fresh`; once it has been read, its entries answer without a look
// at the exact name (the open that follows tells whether it is still
// there), and a match in another case is checked to be there still.
std::string LookUpName(const std::string& dir, const std::string& base, bool fresh = false,
                       bool* there = nullptr) {
  bool ignored;
  bool& seen = there != nullptr ? *there : ignored;
  seen = true;
  struct stat st {};
  const bool listed = g_listings.count(DirectoryKey(dir)) != 0;
  if (!fresh && listed) {
    const std::vector<std::string>& entries = g_listings[DirectoryKey(dir)];
    if (std::find(entries.begin(), entries.end(), base) != entries.end()) return base;
  } else if (lstat((dir + base).c_str(), &st) == 0) {
    return base;
  }
  for (;;) {
    const bool had = g_listings.count(DirectoryKey(dir)) != 0;
    const std::vector<std::string>* entries = Listing(dir, fresh);
    std::vector<std::string> matches;
    if (entries != nullptr)
      for (const std::string& e : *entries)
        if (SameIgnoringCase(e, base)) matches.push_back(e);
    if (matches.empty()) {
      seen = false;
      return base;
    }
    std::sort(matches.begin(), matches.end());
    if (fresh || !had || lstat((dir + matches.front()).c_str(), &st) == 0) return matches.front();
    fresh = true;  // gone since that read: read the directory again
  }
}

}  // namespace

namespace file_layer {

char FoldCase(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (FoldCase(a[i]) != FoldCase(b[i])) return false;
  return true;
}

void SplitName(std::string_view name, std::string* dir, std::string* base) {
  size_t slash = name.rfind('/');
  if (slash == std::string_view::npos) {
    dir->clear();
    *base = std::string(name);
  } else {
    *dir = std::string(name.substr(0, slash + 1));
    *base = std::string(name.substr(slash + 1));
  }
}

// The key of a name in g_found (and in the record of the files whose dead
// temporaries are gone, platform/file_temporaries_posix.cc).
std::string FoundKey(const std::string& dir, const std::string& base) {
  std::string key = DirectoryKey(dir);
  for (char c : base) key += FoldCase(c);
  return key;
}

const std::vector<std::string>* Listing(const std::string& dir, bool fresh) {
  const std::string key = DirectoryKey(dir);
  auto it = g_listings.find(key);
  if (it != g_listings.end() && !fresh) return &it->second;
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) return nullptr;
  std::vector<std::string> entries;
  while (struct dirent* e = readdir(d)) entries.emplace_back(e->d_name);
  closedir(d);
  std::vector<std::string>& kept = g_listings[key];
  kept = std::move(entries);
  return &kept;
}

void NoteSpelling(std::string_view path, std::string_view spelling_path, bool there) {
  std::string dir, base, spelling_dir, spelling;
  SplitName(path, &dir, &base);
  SplitName(spelling_path, &spelling_dir, &spelling);
  if (base.empty()) return;
  const std::string key = FoundKey(dir, base);
  g_found[key] = spelling;
  if (there)
    g_absent.erase(key);
  else
    g_absent.insert(key);
}

// True when the name's file is there under its spelling in all lower case
// or all upper case, other than `path`'s own (as a program of the DOS world
// makes it); *other is that spelling's path. Two lookups, not a read of the
// directory: on a shared mount a directory of a few hundred entries costs
// far more than a lookup.
bool OtherSpelling(const std::string& path, std::string* other) {
  std::string dir, base;
  SplitName(path, &dir, &base);
  std::string lower = base, upper = base;
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (char& c : upper) c = FoldCase(c);
  for (const std::string& spelling : {lower, upper}) {
    struct stat st {};
    if (spelling != base && lstat((dir + spelling).c_str(), &st) == 0) {
      *other = dir + spelling;
      return true;
    }
  }
  return false;
}

// After an open of an existing file found nothing under the spelling this
// run remembered: the name looked up afresh, as another program may have
// created, removed or renamed it meanwhile. True when that gives another
// spelling than the one tried, worth one more open.
bool FindAfresh(std::string_view name, const std::string& tried, std::string* path) {
  std::string dir, base;
  SplitName(name, &dir, &base);
  if (base.empty()) return false;
  bool there = false;
  std::string spelling = LookUpName(dir, base, true, &there);
  NoteSpelling(name, dir + spelling, there);
  *path = dir + spelling;
  return *path != tried;
}

// The spelling to create a file under: the one remembered where a file was
// there, else looked up afresh (another program may have made the file
// meanwhile under another spelling, which must be the one opened).
std::string SpellingToCreate(std::string_view name) {
  std::string path = FindFileName(name);
  std::string dir, base;
  SplitName(name, &dir, &base);
  if (!base.empty() && g_absent.count(FoundKey(dir, base)) != 0) FindAfresh(name, path, &path);
  return path;
}

}  // namespace file_layer

std::string FindFileName(std::string_view name) {
  std::string dir, base;
  SplitName(name, &dir, &base);
  if (base.empty()) return std::string(name);
  const std::string key = FoundKey(dir, base);
  auto it = g_found.find(key);
  if (it == g_found.end()) {
    bool there = false;
    it = g_found.emplace(key, LookUpName(dir, base, false, &there)).first;
    if (!there) g_absent.insert(key);
  }
  return dir + it->second;
}

void ForgetFoundNames() {
  g_found.clear();
  g_absent.clear();
  ForgetCleanedFiles();
  g_listings.clear();
}
