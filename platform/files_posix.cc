#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/file_trust_posix.h"
#include "platform/files.h"

namespace {

FileFaultHook g_hook;
// What the layer keeps of each open handle: the name it was opened under
// (for the fault hook and messages) and the file it is (device and inode,
// from the check at its open; 0 and 0 when unknown).
struct OpenFile {
  std::string name;
  dev_t dev = 0;
  ino_t ino = 0;
};
std::unordered_map<int, OpenFile> g_names;

// The names this run has found, so each file's case-insensitive lookup is
// made once: the key is the directory's full path and the name folded to
// upper case, the value the name's spelling on disk (or the name as first
// given, where the lookup found no file in any case). The layer updates an
// entry itself where it creates, removes or renames a file.
std::unordered_map<std::string, std::string> g_found;
// The keys of g_found whose spelling is only the name as given: no file was
// there when it was looked up (or the layer removed it since).
std::unordered_set<std::string> g_absent;
// The files whose dead temporaries this run has removed already, keyed as
// g_found: a rewrite looks for them only once per run.
std::unordered_set<std::string> g_cleaned;
// Each directory's entries as this run read them (keyed by the directory's
// full path), so that one read of a directory serves every name missing
// under its exact spelling there, and the dead temporaries.
std::unordered_map<std::string, std::vector<std::string>> g_listings;

FileFailure g_last;

// The hook's answer for one call; an interrupted call (EINTR) is asked
// again, as the layer tries an interrupted system call again.
int Fault(FileOp op, std::string_view path) {
  if (!g_hook) return 0;
  int err;
  do {
    err = g_hook(op, path);
  } while (err == EINTR);
  return err;
}

// The current directory; empty when it cannot be told. A short buffer on
// the stack serves the usual directory: one of PATH_MAX there, at every
// lookup of a name, kept a page of each node's stack in use for good.
std::string CurrentDirectory() {
  char buf[256];
  if (getcwd(buf, sizeof buf) != nullptr) return buf;
  if (errno != ERANGE) return std::string();
  std::string big(PATH_MAX, '\0');
  if (getcwd(big.data(), big.size()) == nullptr) return std::string();
  big.resize(std::char_traits<char>::length(big.c_str()));
  return big;
}

// The full path of a name, for the record of a failure.
std::string FullPath(std::string_view path) {
  if (!path.empty() && path[0] == '/') return std::string(path);
  std::string dir = CurrentDirectory();
  if (dir.empty()) return std::string(path);
  if (dir.back() != '/') dir += '/';
  return dir + std::string(path);
}

// Records a failure and answers its DOS error code.
int Failed(FileOp op, std::string_view path, int err, int dos) {
  g_last.path = FullPath(path);
  g_last.err = err;
  g_last.dos = dos;
  g_last.op = op;
  g_last.note.clear();
  g_last.refused = false;
  return dos;
}
int FailedWithNote(std::string_view path, int dos, std::string note) {
  Failed(FileOp::kOpen, path, 0, dos);
  g_last.note = std::move(note);
  return dos;
}
// A file refused by the link rule or the own-file rule.
int Refused(const FileRefusal& refusal) {
  FailedWithNote(refusal.path, kDosAccessDenied, refusal.why);
  g_last.refused = true;
  return kDosAccessDenied;
}
int Failed(FileOp op, std::string_view path, int err) {
  return Failed(op, path, err, DosErrorFromErrno(err));
}

std::string NameOf(FileHandle h) {
  auto it = g_names.find(h);
  return it == g_names.end() ? std::string() : it->second.name;
}

char FoldCase(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (FoldCase(a[i]) != FoldCase(b[i])) return false;
  return true;
}

// Splits "dir/base" into "dir/" and "base"; a bare name has an empty dir.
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

std::string DirectoryKey(const std::string& dir) {
  std::string key = FullPath(dir);
  if (key.empty() || key.back() != '/') key += '/';
  return key;
}

// The key of a name in g_found and g_cleaned.
std::string FoundKey(const std::string& dir, const std::string& base) {
  std::string key = DirectoryKey(dir);
  for (char c : base) key += FoldCase(c);
  return key;
}

// The directory's entries: as this run first read them, or read now when
// `fresh`. nullptr when the directory cannot be read.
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

// Records the spelling under which the name's file now is (or is to be
// created), after the layer itself created, renamed or removed it.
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

int LockError(int err) {
  if (err == EAGAIN || err == EACCES) return kDosAccessDenied;
  if (err == ENOLCK) return kDosNoLockService;
  return DosErrorFromErrno(err);
}

// Takes (or, with F_UNLCK, gives up) the lock; with `on_signal` it waits,
// asleep, until the lock is granted, calling `on_signal` each time a signal
// interrupts the wait.
// The lock of that type on the range, as fcntl takes it.
struct flock LockOf(short type, LockRange range) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = range.start;
  fl.l_len = range.length;
  fl.l_pid = 0;
  return fl;
}

int SetLock(FileHandle h, short type, LockRange range,
            const std::function<void()>* on_signal = nullptr) {
  if (int err = Fault(FileOp::kLock, NameOf(h)))
    return Failed(FileOp::kLock, NameOf(h), err, LockError(err));
  struct flock fl = LockOf(type, range);
  if (range.start < 0 || range.length < 0)
    return Failed(FileOp::kLock, NameOf(h), EINVAL, kDosInvalidAccess);
  int rc;
  for (;;) {
    rc = fcntl(h, on_signal != nullptr ? F_OFD_SETLKW : F_OFD_SETLK, &fl);
    if (rc == 0 || errno != EINTR) break;
    if (on_signal != nullptr) (*on_signal)();
  }
  if (rc != 0) return Failed(FileOp::kLock, NameOf(h), errno, LockError(errno));
  return kDosOk;
}

int Remember(int fd, std::string name, FileHandle* out, const struct stat* st = nullptr) {
  OpenFile& f = g_names[fd];
  f.name = std::move(name);
  f.dev = st != nullptr ? st->st_dev : 0;
  f.ino = st != nullptr ? st->st_ino : 0;
  *out = fd;
  return kDosOk;
}

// Whom an open trusts: a host's file may be reached through a link the link
// rule allows; the module's own file through none, and must be a plain file
// of this process's user (platform/file_trust_posix.h).
enum class Trust { kHostFile, kOwnFile };

// An own file's open that failed: a refusal when what stands at the name is
// no plain file of this user (looked at only after such a failure).
bool RefuseOwnAfterFailure(const std::string& path, int err) {
  if (err != ELOOP && err != ENXIO && err != EISDIR && err != EACCES && err != EPERM) return false;
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return false;
  std::string why = OwnFileProblem(st);
  if (why.empty()) return false;
  Refused({path, std::move(why)});
  return true;
}

// Opens with the given flags, refusing directories and anything else that
// is not a regular file, and links as `trust` says. The open itself does
// not block (a FIFO would wait there for a writer for ever); the descriptor
// blocks again afterwards.
int OpenRegular(const std::string& path, int flags, mode_t mode, int* fd_out,
                struct stat* st_out = nullptr, Trust trust = Trust::kHostFile) {
  if (int err = Fault(FileOp::kOpen, path)) return Failed(FileOp::kOpen, path, err);
  int fd;
  FileRefusal refusal;
  if (trust == Trust::kOwnFile) {
    do {
      fd = open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW, mode);
    } while (fd < 0 && errno == EINTR);
  } else {
    fd = OpenFollowingAllowedLinks(path, flags | O_CLOEXEC | O_NONBLOCK, mode, &refusal);
  }
  if (fd < 0) {
    const int err = errno;
    if (!refusal.why.empty()) return Refused(refusal);
    if (trust == Trust::kOwnFile && RefuseOwnAfterFailure(path, err)) return kDosAccessDenied;
    // A FIFO without a reader refuses a write-only open that does not wait.
    if (err == ENXIO) return FailedWithNote(path, kDosGeneralFailure, "not a regular file");
    return Failed(FileOp::kOpen, path, err);
  }
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    const int err = errno;
    close(fd);
    return Failed(FileOp::kOpen, path, err);
  }
  if (trust == Trust::kOwnFile) {
    if (std::string why = OwnFileProblem(st); !why.empty()) {
      close(fd);
      return Refused({path, std::move(why)});
    }
  }
  if (S_ISDIR(st.st_mode)) {
    close(fd);
    return Failed(FileOp::kOpen, path, EISDIR, kDosAccessDenied);
  }
  if (!S_ISREG(st.st_mode)) {
    close(fd);
    return FailedWithNote(path, kDosGeneralFailure, "not a regular file");
  }
  // The only status flag the open set is O_NONBLOCK (no caller asks for
  // O_APPEND or the like): clearing every status flag clears just that one.
  fcntl(fd, F_SETFL, 0);
  if (st_out != nullptr) *st_out = st;
  *fd_out = fd;
  return kDosOk;
}

mode_t NewFileMode() {
  mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

void SyncDirectoryOf(const std::string& path) {
  std::string dir, base;
  SplitName(path, &dir, &base);
  if (dir.empty()) dir = ".";
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);  // best effort: the rename itself already happened
  close(fd);
}

// How often a rewrite starts again on a new temporary file that a cleaner
// took from under it.
constexpr int kTemporaryAttempts = 8;

// A shared lock on the whole temporary file: an errno value, 0 when held.
int LockTemporary(int fd) {
  struct flock fl {};
  fl.l_type = F_RDLCK;
  fl.l_whence = SEEK_SET;
  return fcntl(fd, F_OFD_SETLK, &fl) == 0 ? 0 : errno;
}

// The file a name finally leads to: the name itself, or the end of its chain
// of symbolic links (a relative link counts from the link's own directory),
// each link checked by the link rule. A link that leads nowhere yet gives
// the name it leads to, where the rewrite then creates the file. Answers 0
// or an errno value (EPERM with *refused for a refused link); *final is
// what the last lookup found, and *exists whether it found a file at all.
int ResolveLinks(const std::string& name, std::string* out, struct stat* final, bool* exists,
                 FileRefusal* refused) {
  std::string path = name;
  for (int hop = 0; hop < 40; ++hop) {
    struct stat& st = *final;
    st = {};
    *exists = lstat(path.c_str(), &st) == 0;
    if (!*exists || !S_ISLNK(st.st_mode)) {
      *out = path;
      return 0;
    }
    std::string next;
    if (int err = ReadAllowedLink(path, &next, refused)) return err;
    path = next;
  }
  return ELOOP;
}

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

int DosErrorFromErrno(int err) {
  switch (err) {
    case 0:
      return kDosOk;
    case ENOENT:
      return kDosFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return kDosPathNotFound;
    case EMFILE:
    case ENFILE:
      return kDosTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case EAGAIN:
    case ETXTBSY:
    case EBUSY:
      return kDosAccessDenied;
    case EBADF:
      return kDosInvalidHandle;
    case EEXIST:
      return kDosFileExists;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return kDosDiskFull;
    case ENOLCK:
      return kDosNoLockService;
    case EINVAL:
      return kDosInvalidAccess;
    default:
      return kDosGeneralFailure;
  }
}

const FileFailure& LastFileFailure() { return g_last; }

void RestoreFileFailure(const FileFailure& failure) { g_last = failure; }

std::string FullPathOf(std::string_view name) { return FullPath(FindFileName(name)); }

const char* FileOpVerb(FileOp op) {
  switch (op) {
    case FileOp::kWrite: return "writing";
    case FileOp::kSync: return "flushing to disk";
    case FileOp::kClose: return "closing";
    case FileOp::kRename: return "renaming";
    case FileOp::kLock: return "locking";
    case FileOp::kRead: return "reading";
    case FileOp::kOpen: return "opening";
    case FileOp::kStat: return "reading its size";
    case FileOp::kSeek: return "seeking";
    case FileOp::kTruncate: return "cutting back";
    case FileOp::kDelete: return "deleting";
  }
  return "using";
}

std::string LastFileFailureText() {
  // A note (no system reason) says all by itself.
  if (g_last.err == 0 && !g_last.note.empty()) return g_last.path + ": " + g_last.note;
  std::string why = g_last.err != 0 ? std::string(std::strerror(g_last.err))
                                    : "DOS error " + std::to_string(g_last.dos);
  return g_last.path + ": " + why + " while " + FileOpVerb(g_last.op);
}

void SetFileFaultHook(FileFaultHook hook) { g_hook = std::move(hook); }

int AskFileFault(FileOp op, std::string_view path) { return Fault(op, path); }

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
  g_cleaned.clear();
  g_listings.clear();
}

namespace {

int OpenExisting(const std::string& path, FileAccess access, FileSharing sharing,
                 FileHandle* out, LockRange range, Trust trust) {
  bool shared = sharing == FileSharing::kDenyNone || sharing == FileSharing::kDenyWrite;
  bool exclusive = sharing == FileSharing::kDenyAll || sharing == FileSharing::kDenyRead;
  int flags = access == FileAccess::kRead    ? O_RDONLY
              : access == FileAccess::kWrite ? O_WRONLY
                                             : O_RDWR;
  // A shared lock needs a readable descriptor and an exclusive one a
  // writable descriptor: widen the descriptor for the lock where needed.
  bool widened =
      (shared && access == FileAccess::kWrite) || (exclusive && access == FileAccess::kRead);
  int fd = -1;
  struct stat st {};
  int rc = OpenRegular(path, widened ? O_RDWR : flags, 0, &fd, &st, trust);
  if (rc != kDosOk && widened && !g_last.refused) {
    rc = OpenRegular(path, flags, 0, &fd, &st, trust);
    if (rc == kDosOk) {
      // Without the wider access, an exclusive reader still keeps writers
      // out with a shared lock; a writer that cannot read takes no lock.
      if (exclusive) {
        exclusive = false;
        shared = true;
      } else {
        shared = false;
      }
    }
  }
  if (rc != kDosOk) return rc;
  FileHandle h;
  Remember(fd, path, &h, &st);
  if (shared || exclusive) {
    rc = SetLock(h, exclusive ? F_WRLCK : F_RDLCK, range);
    if (rc != kDosOk) {
      g_names.erase(fd);
      close(fd);
      return rc;
    }
  }
  *out = h;
  return kDosOk;
}

int OpenName(std::string_view name, FileAccess access, FileSharing sharing, FileHandle* out,
             LockRange range, Trust trust) {
  *out = kNoFile;
  std::string path = FindFileName(name);
  int rc = OpenExisting(path, access, sharing, out, range, trust);
  // A miss under the remembered spelling is never trusted: the name is
  // looked up again, and opened under a spelling found now.
  std::string again;
  if (rc == kDosFileNotFound && FindAfresh(name, path, &again)) {
    path = again;
    rc = OpenExisting(path, access, sharing, out, range, trust);
  }
  if (rc == kDosOk) NoteSpelling(name, path, true);
  return rc;
}

}  // namespace

int FileOpen(std::string_view name, FileAccess access, FileSharing sharing, FileHandle* out,
             LockRange range) {
  return OpenName(name, access, sharing, out, range, Trust::kHostFile);
}

int FileOpenOwn(std::string_view name, FileAccess access, FileHandle* out) {
  return OpenName(name, access, FileSharing::kCompatible, out, {}, Trust::kOwnFile);
}

namespace {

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

}  // namespace

int FileCreate(std::string_view name, FileHandle* out) {
  *out = kNoFile;
  std::string path = SpellingToCreate(name);
  int fd = -1;
  struct stat st {};
  int rc = OpenRegular(path, O_RDWR | O_CREAT | O_TRUNC, 0666, &fd, &st);
  if (rc != kDosOk) return rc;
  NoteSpelling(name, path, true);
  return Remember(fd, path, out, &st);
}

int FileCreateNew(std::string_view name, FileHandle* out) {
  *out = kNoFile;
  std::string path = FindFileName(name);
  int fd = -1;
  struct stat st {};
  int rc = OpenRegular(path, O_RDWR | O_CREAT | O_EXCL, 0666, &fd, &st);
  if (rc != kDosOk) return rc;
  // The exclusive create decides between creators of this spelling; a
  // file of the name in all lower or all upper case (another program's,
  // made at any time before) is looked for as well, and this run's new file
  // gives way to it. Its spelling is the one tried next.
  std::string other;
  if (OtherSpelling(path, &other)) {
    unlink(path.c_str());
    close(fd);
    NoteSpelling(name, other, true);
    return Failed(FileOp::kOpen, other, EEXIST, kDosFileExists);
  }
  NoteSpelling(name, path, true);
  return Remember(fd, path, out, &st);
}

int FileOpenOrCreate(std::string_view name, FileHandle* out) {
  *out = kNoFile;
  std::string path = SpellingToCreate(name);
  int fd = -1;
  struct stat st {};
  int rc = OpenRegular(path, O_RDWR | O_CREAT, 0666, &fd, &st);
  if (rc != kDosOk) return rc;
  NoteSpelling(name, path, true);
  return Remember(fd, path, out, &st);
}

int FileLockExclusive(FileHandle h, LockRange range) { return SetLock(h, F_WRLCK, range); }
int FileLockShared(FileHandle h, LockRange range) { return SetLock(h, F_RDLCK, range); }
int FileLockExclusiveWait(FileHandle h, LockRange range, const std::function<void()>& on_signal) {
  return SetLock(h, F_WRLCK, range, &on_signal);
}
int FileLockSharedWait(FileHandle h, LockRange range, const std::function<void()>& on_signal) {
  return SetLock(h, F_RDLCK, range, &on_signal);
}
int FileUnlock(FileHandle h, LockRange range) { return SetLock(h, F_UNLCK, range); }

int FileLockHeldByOthers(FileHandle h, LockRange range, LockHeld* held, LockRange* where) {
  *held = LockHeld::kNone;
  if (int err = Fault(FileOp::kLock, NameOf(h)))
    return Failed(FileOp::kLock, NameOf(h), err, LockError(err));
  struct flock fl = LockOf(F_WRLCK, range);
  if (fcntl(h, F_OFD_GETLK, &fl) != 0) return Failed(FileOp::kLock, NameOf(h), errno, LockError(errno));
  if (fl.l_type == F_RDLCK) *held = LockHeld::kShared;
  if (fl.l_type == F_WRLCK) *held = LockHeld::kExclusive;
  if (where != nullptr) *where = {fl.l_start, fl.l_len};
  return kDosOk;
}

int FileRead(FileHandle h, void* buffer, size_t n, size_t* got) {
  *got = 0;
  if (h < 0) return kDosInvalidHandle;
  auto* p = static_cast<char*>(buffer);
  while (*got < n) {
    int err = Fault(FileOp::kRead, NameOf(h));
    ssize_t r = err != 0 ? -1 : read(h, p + *got, n - *got);
    if (r < 0) {
      if (err == 0 && errno == EINTR) continue;
      if (err == 0) err = errno;
      return Failed(
          FileOp::kRead, NameOf(h), err,
          err == EBADF ? kDosInvalidHandle : (err == EIO ? kDosReadFault : DosErrorFromErrno(err)));
    }
    if (r == 0) break;
    *got += static_cast<size_t>(r);
  }
  return kDosOk;
}

int FileWrite(FileHandle h, const void* data, size_t n) {
  if (h < 0) return kDosInvalidHandle;
  const auto* p = static_cast<const char*>(data);
  size_t done = 0;
  // A short write is no failure: the rest goes on until every byte is down
  // or a real error comes.
  do {
    int err = Fault(FileOp::kWrite, NameOf(h));
    size_t want = n - done;
    if (err == kFaultShortWrite) {
      err = 0;
      if (want > 1) want /= 2;
    }
    ssize_t w = err != 0 ? -1 : write(h, p + done, want);
    if (w < 0) {
      if (err == 0 && errno == EINTR) continue;
      if (err == 0) err = errno;
      return Failed(FileOp::kWrite, NameOf(h), err,
                    err == EIO ? kDosWriteFault : DosErrorFromErrno(err));
    }
    if (w == 0 && want > 0) return Failed(FileOp::kWrite, NameOf(h), ENOSPC, kDosDiskFull);
    done += static_cast<size_t>(w);
  } while (done < n);
  return kDosOk;
}

int FileSeek(FileHandle h, int64_t position) {
  if (h < 0) return kDosInvalidHandle;
  if (position < 0) return kDosSeekError;
  if (int err = Fault(FileOp::kSeek, NameOf(h))) return Failed(FileOp::kSeek, NameOf(h), err);
  if (lseek(h, static_cast<off_t>(position), SEEK_SET) < 0)
    return Failed(FileOp::kSeek, NameOf(h), errno);
  return kDosOk;
}

int FileSize(FileHandle h, int64_t* size) {
  *size = 0;
  if (int err = Fault(FileOp::kStat, NameOf(h))) return Failed(FileOp::kStat, NameOf(h), err);
  struct stat st {};
  if (fstat(h, &st) != 0) return Failed(FileOp::kStat, NameOf(h), errno);
  *size = st.st_size;
  return kDosOk;
}

int FileTruncate(FileHandle h, int64_t length) {
  if (length < 0) return kDosInvalidAccess;
  if (int err = Fault(FileOp::kTruncate, NameOf(h)))
    return Failed(FileOp::kTruncate, NameOf(h), err);
  int rc;
  do {
    rc = ftruncate(h, static_cast<off_t>(length));
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return Failed(FileOp::kTruncate, NameOf(h), errno);
  return kDosOk;
}

namespace {

int SyncWith(FileHandle h, int (*sync)(int)) {
  if (h < 0) return kDosInvalidHandle;
  if (int err = Fault(FileOp::kSync, NameOf(h))) return Failed(FileOp::kSync, NameOf(h), err);
  int rc;
  do {
    rc = sync(h);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0)
    return Failed(FileOp::kSync, NameOf(h), errno,
                  errno == EIO ? kDosWriteFault : DosErrorFromErrno(errno));
  return kDosOk;
}

}  // namespace

int FileSync(FileHandle h) { return SyncWith(h, fsync); }
int FileSyncData(FileHandle h) { return SyncWith(h, fdatasync); }

int FileClose(FileHandle h) {
  if (h < 0) return kDosOk;
  std::string name = NameOf(h);
  g_names.erase(h);
  int fault = Fault(FileOp::kClose, name);
  // The descriptor is closed whatever happens, so its locks are released.
  // On Linux an interrupted close has closed the descriptor all the same.
  int rc = close(h);
  if (fault) return Failed(FileOp::kClose, name, fault);
  if (rc != 0 && errno != EINTR)
    return Failed(FileOp::kClose, name, errno,
                  errno == EIO ? kDosWriteFault : DosErrorFromErrno(errno));
  return kDosOk;
}

int FileDelete(std::string_view name) {
  std::string path = FindFileName(name);
  if (int err = Fault(FileOp::kDelete, path)) return Failed(FileOp::kDelete, path, err);
  int rc = unlink(path.c_str());
  // As for an open, a miss under the remembered spelling is looked up again.
  std::string again;
  if (rc != 0 && errno == ENOENT && FindAfresh(name, path, &again)) {
    path = again;
    rc = unlink(path.c_str());
  }
  if (rc != 0) return Failed(FileOp::kDelete, path, errno);
  NoteSpelling(name, name, false);  // a new file of that name gets the name as given
  return kDosOk;
}

int FileRename(std::string_view from, std::string_view to) {
  std::string src = FindFileName(from);
  std::string dst = FindFileName(to);
  if (int err = Fault(FileOp::kRename, src)) return Failed(FileOp::kRename, src, err);
  int rc = rename(src.c_str(), dst.c_str());
  std::string again;
  if (rc != 0 && errno == ENOENT && FindAfresh(from, src, &again)) {
    src = again;
    rc = rename(src.c_str(), dst.c_str());
  }
  if (rc != 0) return Failed(FileOp::kRename, src, errno);
  NoteSpelling(from, from, false);
  NoteSpelling(to, dst, true);
  return kDosOk;
}

bool FileIsNamed(FileHandle h, std::string_view name) {
  struct stat a {
  }, b{};
  // The handle's file is the one its open checked; only the name is looked
  // at again.
  auto it = g_names.find(h);
  if (it != g_names.end() && it->second.ino != 0) {
    a.st_dev = it->second.dev;
    a.st_ino = it->second.ino;
  } else if (fstat(h, &a) != 0) {
    return false;
  }
  std::string path = FindFileName(name);
  if (stat(path.c_str(), &b) != 0) return false;
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

int FileBeginReplace(std::string_view name, FileReplacement* r) {
  *r = FileReplacement{};
  std::string found = FindFileName(name);
  // A link is kept: the file it leads to is the one replaced. The lookup
  // that ends the chain also tells the target's type and permissions.
  struct stat st {};
  bool exists = false;
  FileRefusal refusal;
  if (int err = ResolveLinks(found, &r->target, &st, &exists, &refusal)) {
    if (!refusal.why.empty()) return Refused(refusal);
    return Failed(FileOp::kOpen, found, err);
  }
  std::string dir, base;
  SplitName(r->target, &dir, &base);
  if (base.empty()) return Failed(FileOp::kOpen, r->target, ENOENT, kDosFileNotFound);
  if (int err = Fault(FileOp::kOpen, r->target)) return Failed(FileOp::kOpen, r->target, err);
  if (exists) {
    if (!S_ISREG(st.st_mode))
      return Failed(FileOp::kOpen, r->target, S_ISDIR(st.st_mode) ? EISDIR : EINVAL,
                    kDosAccessDenied);
    r->mode = static_cast<int>(st.st_mode & 07777);
  } else {
    r->mode = static_cast<int>(NewFileMode());
  }
  // Once per run and file: a writer killed midway leaves its temporary
  // behind rarely, and the look costs a directory read on every rewrite.
  if (g_cleaned.insert(FoundKey(dir, base)).second && !RemoveDeadTemporaries(dir, base))
    return kDosAccessDenied;
  // The temporary file is hidden and lies beside the target, so the rename
  // stays within one file system. It carries a shared lock from the moment
  // it exists to its rename, which tells a cleaner that a live writer owns
  // it. A cleaner that got to a new temporary first (it takes the file's
  // lock, then removes it) makes this writer start again on a new one.
  std::string templ = dir + "." + base + ".XXXXXX";
  int fd = -1;
  for (int attempt = 0;; ++attempt) {
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    fd = mkostemp(buf.data(), O_CLOEXEC);
    if (fd < 0) return Failed(FileOp::kOpen, r->target, errno);
    int lock = LockTemporary(fd);
    struct stat now {};
    bool linked = fstat(fd, &now) == 0 && now.st_nlink > 0;
    if ((lock == 0 || lock == ENOLCK) && linked) {
      r->temp = buf.data();
      break;
    }
    if (linked) unlink(buf.data());
    close(fd);
    if (attempt == kTemporaryAttempts)
      return Failed(FileOp::kOpen, r->target, EAGAIN, kDosAccessDenied);
  }
  Remember(fd, r->target, &r->handle);
  return kDosOk;
}

void FileAbandonReplace(FileReplacement* r) {
  // Removed before its descriptor (and with it the lock) goes, so no
  // cleaner ever meets it unlocked.
  if (!r->temp.empty()) {
    unlink(r->temp.c_str());
    r->temp.clear();
  }
  if (r->handle != kNoFile) {
    g_names.erase(r->handle);
    close(r->handle);
    r->handle = kNoFile;
  }
}

int FileCommitReplace(FileReplacement* r, DirectorySync sync) {
  // The permissions come only now: until then the temporary stays the
  // owner's own (mkostemp's 0600), so a cleaner can always open it for the
  // lock that tells a dead writer's temporary from a live one.
  if (r->handle != kNoFile) fchmod(r->handle, static_cast<mode_t>(r->mode));
  int rc = FileSync(r->handle);
  if (rc != kDosOk) {
    FileAbandonReplace(r);
    return rc;
  }
  // A second descriptor keeps the temporary locked from the close of the
  // written one (whose failure must still leave the old file in place) to
  // the rename.
  // A duplicate shares the written descriptor's open file description, and
  // with it the lock, without another open of the file.
  int keeper = fcntl(r->handle, F_DUPFD_CLOEXEC, 0);
  struct KeeperCloser {
    int& fd;
    ~KeeperCloser() {
      if (fd >= 0) close(fd);
    }
  } keeper_closer{keeper};
  rc = FileClose(r->handle);
  r->handle = kNoFile;
  if (rc != kDosOk) {
    FileAbandonReplace(r);
    return rc;
  }
  if (int err = Fault(FileOp::kRename, r->target)) {
    FileAbandonReplace(r);
    return Failed(FileOp::kRename, r->target, err);
  }
  if (rename(r->temp.c_str(), r->target.c_str()) != 0) {
    int err = errno;
    FileAbandonReplace(r);
    return Failed(FileOp::kRename, r->target, err);
  }
  r->temp.clear();
  NoteSpelling(r->target, r->target, true);
  if (sync == DirectorySync::kNow) SyncDirectoryOf(r->target);
  return kDosOk;
}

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

void FileSyncDirectory(std::string_view name) { SyncDirectoryOf(FindFileName(name)); }

int WriteWholeFile(std::string_view name, std::string_view bytes, DirectorySync sync) {
  FileReplacement r;
  int rc = FileBeginReplace(name, &r);
  if (rc != kDosOk) return rc;
  rc = FileWrite(r.handle, bytes.data(), bytes.size());
  if (rc != kDosOk) {
    FileAbandonReplace(&r);
    return rc;
  }
  return FileCommitReplace(&r, sync);
}

int ReadWholeFile(std::string_view name, std::string* out, size_t max_bytes) {
  out->clear();
  FileHandle h;
  int rc = FileOpen(name, FileAccess::kRead, FileSharing::kCompatible, &h);
  if (rc != kDosOk) return rc;
  int64_t size = 0;
  rc = FileSize(h, &size);
  if (rc == kDosOk && static_cast<uint64_t>(size) > max_bytes)
    rc = Failed(FileOp::kRead, FindFileName(name), EFBIG, kDosGeneralFailure);
  if (rc == kDosOk) {
    out->resize(static_cast<size_t>(size));
    size_t got = 0;
    rc = FileRead(h, out->data(), out->size(), &got);
    out->resize(got);
  }
  const int closed = FileClose(h);
  if (rc == kDosOk) rc = closed;
  if (rc != kDosOk) out->clear();
  return rc;
}

int WriteNewFile(std::string_view name, std::string_view bytes) {
  FileReplacement r;
  int rc = FileBeginReplace(name, &r);
  if (rc != kDosOk) return rc;
  rc = FileWrite(r.handle, bytes.data(), bytes.size());
  if (rc == kDosOk) {
    if (r.handle != kNoFile) fchmod(r.handle, static_cast<mode_t>(r.mode));
    rc = FileSync(r.handle);
  }
  if (rc == kDosOk) {
    // Whatever the case of the name, a file already there is kept (a link
    // that leads nowhere yet gets its file, as a rewrite would make it).
    const std::string found = FindFileName(r.target);
    struct stat st {};
    if (lstat(found.c_str(), &st) == 0) {
      FileAbandonReplace(&r);
      return Failed(FileOp::kOpen, found, EEXIST, kDosFileExists);
    }
    if (int err = Fault(FileOp::kRename, r.target)) {
      rc = Failed(FileOp::kRename, r.target, err);
    } else if (link(r.temp.c_str(), r.target.c_str()) != 0) {
      const int err = errno;
      // A file system without hard links (some network shares) gets the
      // rename, just checked to replace nothing.
      const bool no_links = err == EPERM || err == EOPNOTSUPP || err == ENOSYS;
      if (no_links && rename(r.temp.c_str(), r.target.c_str()) == 0) {
        r.temp.clear();
      } else {
        rc = Failed(FileOp::kRename, r.target, no_links ? errno : err);
      }
    }
  }
  // The temporary goes in every case: after the link the file lives on
  // under its name.
  FileAbandonReplace(&r);
  if (rc == kDosOk) {
    NoteSpelling(r.target, r.target, true);
    SyncDirectoryOf(r.target);
  }
  return rc;
}
