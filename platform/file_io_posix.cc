// The file layer's reads, writes, seeks, sizes, truncations, flushes and
// closes of an open file.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/files.h"
#include "platform/files_internal.h"

using namespace file_layer;

// Reads on until n bytes are in or the file ends, so kDosOk with *got below n means the end was
// reached. After a failure *got still counts the bytes that came before it.
int FileRead(FileHandle h, void* buffer, size_t n, size_t* got) {
  *got = 0;
  if (h < 0) return kDosInvalidHandle;
  auto* p = static_cast<char*>(buffer);
  while (*got < n) {
    int err = Fault(FileOp::kRead, NameOf(h));
    ssize_t r = err != 0 ? -1 : read(h, p + *got, n - *got);
    if (r < 0) {
      // errno is looked at only after a real read; with a fault from the hook no call was made and
      // errno is stale.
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

// The loop tests its condition last, so a write of zero bytes still asks the fault hook and calls
// write once.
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
      // With 10 bytes left, 5 are written and the loop goes on with the rest. A single byte is not
      // halved, as a write of 0 would make no progress.
      if (want > 1) want /= 2;
    }
    ssize_t w = err != 0 ? -1 : write(h, p + done, want);
    if (w < 0) {
      if (err == 0 && errno == EINTR) continue;
      if (err == 0) err = errno;
      return Failed(FileOp::kWrite, NameOf(h), err,
                    err == EIO ? kDosWriteFault : DosErrorFromErrno(err));
    }
    // Without this, a write that takes nothing and reports no error would repeat for ever.
    if (w == 0 && want > 0) return Failed(FileOp::kWrite, NameOf(h), ENOSPC, kDosDiskFull);
    done += static_cast<size_t>(w);
  } while (done < n);
  return kDosOk;
}

int FileSeek(FileHandle h, int64_t position) {
  if (h < 0) return kDosInvalidHandle;
  // Returns without Failed, so LastFileFailure keeps its earlier record.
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
  // A negative handle is not tested beforehand: fstat answers it with EBADF, which becomes
  // kDosInvalidHandle.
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
    // Does not move the file position, and a length beyond the end extends the file with zero
    // bytes.
    rc = ftruncate(h, static_cast<off_t>(length));
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return Failed(FileOp::kTruncate, NameOf(h), errno);
  return kDosOk;
}

namespace {

// The shared body of both flushes; fdatasync may leave out metadata, such as times, that reading
// the data back does not need.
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
  // Unlike a read or write, closing a negative handle succeeds, so a caller may close one that
  // never opened.
  if (h < 0) return kDosOk;
  // Copied before ForgetHandle, because the fault hook and the failure records below still need
  // the name.
  std::string name = NameOf(h);
  ForgetHandle(h);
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
