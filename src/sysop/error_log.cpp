#include "sysop/error_log.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "console/write_all.h"

namespace quorl::error_log {

namespace {

// The pipe of waiting lines: -1 until standard error is first found to be a terminal.
int g_waiting[2] = {-1, -1};
bool g_checked = false;
bool g_stderr_is_terminal = false;
bool g_syslog = false;

// Tests cannot read the system's log: where QUORL_SYSLOG_SOCKET names a Unix datagram socket,
// the lines go there instead, each as the datagram syslog(3) would send.
void SendToTestSocket(const char* socket_path, const std::string& line) {
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket_path, sizeof address.sun_path - 1);
  std::string datagram = "<";
  datagram += std::to_string(LOG_USER | LOG_ERR);
  datagram += ">quorl[";
  datagram += std::to_string(getpid());
  datagram += "]: ";
  datagram += line;
  sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&address),
         sizeof address);
  close(fd);
}

void Check() {
  if (g_checked) return;
  g_checked = true;
  g_stderr_is_terminal = isatty(STDERR_FILENO) == 1;
  if (g_stderr_is_terminal && !g_syslog && pipe2(g_waiting, O_CLOEXEC | O_NONBLOCK) != 0)
    g_waiting[0] = g_waiting[1] = -1;
}

bool SameFile(int a, int b) {
  struct stat sa {
  }, sb{};
  return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

}  // namespace

void Prepare() { Check(); }

void SendToSyslogWhereCallerSees(std::initializer_list<int> caller_fds) {
  bool callers = isatty(STDERR_FILENO) == 1;
  for (int fd : caller_fds) callers |= fd >= 0 && SameFile(fd, STDERR_FILENO);
  if (!callers || g_syslog) return;
  g_syslog = true;
  openlog("quorl", LOG_PID, LOG_USER);
  // Lines already waiting for the terminal go to the log as well, never to the caller.
  if (g_waiting[0] >= 0) {
    char buffer[4096];
    std::string waiting;
    ssize_t n;
    while ((n = read(g_waiting[0], buffer, sizeof buffer)) > 0)
      waiting.append(buffer, static_cast<std::size_t>(n));
    close(g_waiting[0]);
    close(g_waiting[1]);
    g_waiting[0] = g_waiting[1] = -1;
    for (std::size_t start = 0, end; (end = waiting.find('\n', start)) != std::string::npos;
         start = end + 1)
      Line(std::string_view(waiting).substr(start, end - start));
  }
  g_checked = true;
}

bool ToSyslog() { return g_syslog; }

void Line(std::string_view line) {
  Check();
  std::string text(line);
  const int saved_errno = errno;
  if (g_syslog) {
    // The program's name is the log's tag; the line itself starts with it for standard error.
    std::string_view message = text;
    if (message.starts_with("quorl: ")) message.remove_prefix(7);
    if (const char* test_socket = std::getenv("QUORL_SYSLOG_SOCKET"))
      SendToTestSocket(test_socket, std::string(message));
    else
      syslog(LOG_USER | LOG_ERR, "%.*s", static_cast<int>(message.size()), message.data());
    errno = saved_errno;
    return;
  }
  text += '\n';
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
  // The child closes descriptors it does not know of: syslog's socket must not be one of them,
  // or syslog(3) would later close whatever took its number.
  if (g_syslog) closelog();
  if (g_waiting[0] >= 0) {
    close(g_waiting[0]);
    g_waiting[0] = -1;
  }
  return g_stderr_is_terminal || g_syslog;
}

int PipeFd() { return g_waiting[1]; }

}  // namespace quorl::error_log
