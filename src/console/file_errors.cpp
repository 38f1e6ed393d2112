#include "console/file_errors.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

namespace quorl {

namespace {

struct ErrnoFailure {
  int error;
  FailureCode on_open;
  FailureCode on_write;
};

using enum FailureCode;

// The host's errors as DOS would have reported their causes.
constexpr ErrnoFailure kErrnoFailures[] = {
    // A directory of the name is missing, is a file, or cannot be resolved.
    {ENOENT, kPathNotFound, kDeviceIoError},
    {ENOTDIR, kPathNotFound, kDeviceIoError},
    {ELOOP, kPathNotFound, kDeviceIoError},
    {ENAMETOOLONG, kBadFileName, kBadFileName},
    // The name exists but may not be written: a read-only file, a directory, a folder that
    // refuses a new entry.
    {EACCES, kPathFileAccessError, kPathFileAccessError},
    {EISDIR, kPathFileAccessError, kPathFileAccessError},
    // A write-protected disk, or a file held by another program.
    {EPERM, kPermissionDenied, kPermissionDenied},
    {EROFS, kPermissionDenied, kPermissionDenied},
    {ETXTBSY, kPermissionDenied, kPermissionDenied},
    // No room: at the open it is the directory that cannot take the new entry, at a write the
    // disk that cannot take the bytes.
    {ENOSPC, kTooManyFiles, kDiskFull},
    {EDQUOT, kTooManyFiles, kDiskFull},
    {EFBIG, kTooManyFiles, kDiskFull},
    {EMFILE, kTooManyFiles, kTooManyFiles},
    {ENFILE, kTooManyFiles, kTooManyFiles},
    {EIO, kDeviceIoError, kDeviceIoError},
    // A device node whose device is not there.
    {ENXIO, kDeviceUnavailable, kDeviceUnavailable},
    {ENODEV, kDeviceUnavailable, kDeviceUnavailable},
};

ssize_t HostWrite(int fd, const void* data, std::size_t size) { return ::write(fd, data, size); }

int HostOpenUnnamed(int folder, mode_t mode) {
  return ::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
}

}  // namespace

FailureCode FailureForErrno(int error, FileStep step) {
  for (const ErrnoFailure& row : kErrnoFailures)
    if (row.error == error) return step == FileStep::kOpen ? row.on_open : row.on_write;
  return step == FileStep::kOpen ? kTooManyFiles : kDeviceIoError;
}

DiskWriteCall& DiskWrite() {
  static DiskWriteCall call = HostWrite;
  return call;
}

UnnamedFileCall& OpenUnnamedFile() {
  static UnnamedFileCall call = HostOpenUnnamed;
  return call;
}

RenameCall& RenameIntoPlace() {
  static RenameCall call = ::renameat;
  return call;
}

}  // namespace quorl
