// The file layer's failures: the record of the last one and its text, the
// DOS error codes for the system's reasons, and the fault hook that tests
// use to make any call of the layer fail.
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include "platform/files.h"
#include "platform/files_internal.h"

using namespace file_layer;

namespace {

FileFaultHook g_hook;

FileFailure g_last;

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

}  // namespace

namespace file_layer {

int Fault(FileOp op, std::string_view path) {
  if (!g_hook) return 0;
  int err;
  do {
    err = g_hook(op, path);
  } while (err == EINTR);
  return err;
}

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
int Refused(const FileRefusal& refusal) {
  FailedWithNote(refusal.path, kDosAccessDenied, refusal.why);
  g_last.refused = true;
  return kDosAccessDenied;
}
int Failed(FileOp op, std::string_view path, int err) {
  return Failed(op, path, err, DosErrorFromErrno(err));
}

}  // namespace file_layer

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
