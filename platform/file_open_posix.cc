// The file layer's opens and creates by name (the link rule's use for the
// host's files, the own-file rule for the module's), deletes and renames,
// and the record of each open handle's name.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <unordered_map>

#include "platform/file_trust_posix.h"
#include "platform/files.h"
#include "platform/files_internal.h"

using namespace file_layer;

namespace {

// What the layer keeps of each open handle: the name it was opened under
// (for the fault hook and messages) and the file it is (device and inode,
// from the check at its open; 0 and 0 when unknown).
struct OpenFile {
  std::string name;
  dev_t dev = 0;
  ino_t ino = 0;
};
std::unordered_map<int, OpenFile> g_names;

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
  if (rc != kDosOk && widened && !LastFileFailure().refused) {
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

namespace file_layer {

std::string NameOf(FileHandle h) {
  auto it = g_names.find(h);
  return it == g_names.end() ? std::string() : it->second.name;
}

int Remember(int fd, std::string name, FileHandle* out, const struct stat* st) {
  OpenFile& f = g_names[fd];
  f.name = std::move(name);
  f.dev = st != nullptr ? st->st_dev : 0;
  f.ino = st != nullptr ? st->st_ino : 0;
  *out = fd;
  return kDosOk;
}

void ForgetHandle(FileHandle h) { g_names.erase(h); }

int OpenRegular(const std::string& path, int flags, mode_t mode, int* fd_out,
                struct stat* st_out, Trust trust) {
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

}  // namespace file_layer

int FileOpen(std::string_view name, FileAccess access, FileSharing sharing, FileHandle* out,
             LockRange range) {
  return OpenName(name, access, sharing, out, range, Trust::kHostFile);
}

int FileOpenOwn(std::string_view name, FileAccess access, FileHandle* out) {
  return OpenName(name, access, FileSharing::kCompatible, out, {}, Trust::kOwnFile);
}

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
