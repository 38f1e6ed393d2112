// The one loop that writes a whole buffer to a descriptor, for the terminal's frames and restore
// bytes, the sysop's log lines and the listener's drop files alike.
#pragma once

#include <cstddef>

namespace quorl {

// Writes all of `data` to `fd`, going on after a signal, stopping where the reader has gone (or
// the write fails): false then. Safe in a signal handler.
bool WriteAll(int fd, const char* data, std::size_t size);

}  // namespace quorl
