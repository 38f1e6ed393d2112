// The one loop that writes a whole buffer to a descriptor, for the terminal's frames and restore
// bytes and for the sysop's log lines alike.
#pragma once

#include <cstddef>

namespace quorl {

// Writes all of `data` to `fd`, going on after a signal, stopping where the reader has gone.
// Safe in a signal handler.
void WriteAll(int fd, const char* data, std::size_t size);

}  // namespace quorl
