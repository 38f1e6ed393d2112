/*
 * Turns SIGHUP and SIGTERM into a flag and a byte in a non-blocking pipe; nothing here reads the
 * byte back, so the pipe stays readable.
 */
#include "door/hang_up.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace quorl::hang_up {

namespace {

volatile sig_atomic_t g_signalled = 0;
int g_wake[2] = {-1, -1};

void OnHangUp(int) {
  // write() may change errno, which the interrupted code may be about to read.
  const int saved_errno = errno;
  g_signalled = 1;
  if (g_wake[1] >= 0) {
    const char c = 0;
    [[maybe_unused]] ssize_t ignored = write(g_wake[1], &c, 1);
  }
  errno = saved_errno;
}

}  // namespace

void InstallHandlers() {
  // The pipe is made before the handlers that write to it, and a repeated call keeps the one there
  // is.
  if (g_wake[0] < 0 && pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) != 0) g_wake[0] = g_wake[1] = -1;
  struct sigaction action {};
  action.sa_handler = OnHangUp;
  sigemptyset(&action.sa_mask);
  sigaddset(&action.sa_mask, SIGHUP);
  sigaddset(&action.sa_mask, SIGTERM);
  action.sa_flags = 0;  // no SA_RESTART: a blocked read or write comes back with EINTR
  sigaction(SIGHUP, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
}

bool Signalled() { return g_signalled != 0; }

int WakeFd() { return g_wake[0]; }

}  // namespace quorl::hang_up
