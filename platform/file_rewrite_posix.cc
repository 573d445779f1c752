// The file layer's whole files: the atomic rewrite through a temporary file
// beside the target (links the link rule allows kept), the create of a new
// file that appears whole or not at all, and the read of a whole file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/file_trust_posix.h"
#include "platform/files.h"
#include "platform/files_internal.h"

using namespace file_layer;

namespace {

mode_t NewFileMode() {
  mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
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

}  // namespace

namespace file_layer {

void SyncDirectoryOf(const std::string& path) {
  std::string dir, base;
  SplitName(path, &dir, &base);
  if (dir.empty()) dir = ".";
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);  // best effort: the rename itself already happened
  close(fd);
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

}  // namespace file_layer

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
  if (!RemoveDeadTemporariesOnce(dir, base)) return kDosAccessDenied;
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
    ForgetHandle(r->handle);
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
