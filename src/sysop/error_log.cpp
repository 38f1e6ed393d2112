#include "sysop/error_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "console/write_all.h"

namespace quorl::error_log {

namespace {

// The pipe of waiting lines: -1 until standard error is first found to be a terminal.
int g_waiting[2] = {-1, -1};
bool g_checked = false;
bool g_stderr_is_terminal = false;

void Check() {
  if (g_checked) return;
  g_checked = true;
  g_stderr_is_terminal = isatty(STDERR_FILENO) == 1;
  if (g_stderr_is_terminal && pipe2(g_waiting, O_CLOEXEC | O_NONBLOCK) != 0)
    g_waiting[0] = g_waiting[1] = -1;
}

}  // namespace

void Prepare() { Check(); }

void Line(std::string_view line) {
  Check();
  std::string text(line);
  text += '\n';
  const int saved_errno = errno;
  if (g_waiting[1] >= 0) {
    // One write of a line under the pipe's atomic size is never mixed with another's; a full
    // pipe drops the line rather than hold anything up.
    const ssize_t n = write(g_waiting[1], text.data(), text.size());
    // EPIPE: the reader is gone, the process that drew on the terminal has ended and put it back.
    if (n >= 0 || errno != EPIPE) {
      errno = saved_errno;
      return;
    }
  }
  WriteAll(STDERR_FILENO, text.data(), text.size());
  errno = saved_errno;
}

void FlushWaiting() {
  if (g_waiting[0] < 0) return;
  const int saved_errno = errno;
  char buffer[512];
  ssize_t n;
  while ((n = read(g_waiting[0], buffer, sizeof buffer)) > 0)
    WriteAll(STDERR_FILENO, buffer, static_cast<std::size_t>(n));
  errno = saved_errno;
}

bool ForForkedChild() {
  Check();
  if (g_waiting[0] >= 0) {
    close(g_waiting[0]);
    g_waiting[0] = -1;
  }
  return g_stderr_is_terminal;
}

int PipeFd() { return g_waiting[1]; }

}  // namespace quorl::error_log
