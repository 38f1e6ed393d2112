// The board's way of ending a session from outside: SIGHUP when the caller hangs up, SIGTERM a
// few seconds later (and then SIGKILL). Both only set a flag and wake the session's poll()
// through a self-pipe; the session ends at its next wait, read, write or screen update, never in
// the middle of saving a record. The handlers are installed without SA_RESTART, so that a read
// or a write blocked on a caller who is gone returns at once (EINTR) and the flag is seen.
// SIGPIPE is ignored: a write to a closed connection fails with EPIPE instead.
#pragma once

namespace quorl::hang_up {

void InstallHandlers();

// Whether SIGHUP or SIGTERM has arrived.
bool Signalled();

// Readable once either has arrived (and stays so); -1 before InstallHandlers.
int WakeFd();

}  // namespace quorl::hang_up
