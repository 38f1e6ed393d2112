#include "console/write_all.h"

#include <unistd.h>

#include <cerrno>

namespace quorl {

bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n > 0) {
      data += n;
      size -= static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return false;  // the reader is gone: nothing more can be written
    }
  }
  return true;
}

}  // namespace quorl
