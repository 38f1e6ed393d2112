// How the host's refusals of file calls become failures of the file service: one table from errno
// to failure code, with one column for opening a file and one for writing it (write, truncate and
// close). Also the host's write call that disk output goes through, the call that makes the
// unnamed file a save is written to, and the rename that puts a save in place, so that tests can
// put a disk that fills up, a file system without unnamed files, or a kill at the last moment in
// their place.
#pragma once

#include <sys/types.h>

#include <cstddef>

#include "console/failure.h"

namespace quorl {

enum class FileStep { kOpen, kWrite };

// The failure for a refusal with `error` at `step`. An errno the table does not name is
// 67 "Too many files" on open and 57 "Device I/O error" on write.
FailureCode FailureForErrno(int error, FileStep step);

using DiskWriteCall = ssize_t (*)(int fd, const void* data, std::size_t size);

// The call every disk write goes through: ::write unless a test has put another in its place.
DiskWriteCall& DiskWrite();

using UnnamedFileCall = int (*)(int folder, mode_t mode);

// The call that opens an unnamed file for writing in `folder` (O_TMPFILE): openat unless a test
// has put another in its place.
UnnamedFileCall& OpenUnnamedFile();

using RenameCall = int (*)(int from_folder, const char* from, int to_folder, const char* to);

// The rename of a finished save over the old file: renameat unless a test has put another in its
// place.
RenameCall& RenameIntoPlace();

}  // namespace quorl
