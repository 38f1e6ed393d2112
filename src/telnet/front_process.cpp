#include "telnet/front_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "door/control_message.h"

namespace quorl::telnet {

bool StartFront(const FrontKind& kind, const FrontBody& body, const std::vector<int>& listening,
                const std::vector<int>& close_in_front, FrontProcess& front, std::string& ready,
                std::string& error) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
    error = kind.name + " front: " + std::strerror(errno);
    return false;
  }
  const pid_t listener = getpid();
  const pid_t pid = fork();
  if (pid < 0) {
    error = kind.name + " front: fork: " + std::strerror(errno);
    close(pair[0]);
    close(pair[1]);
    return false;
  }
  if (pid == 0) {
    close(pair[0]);
    for (int fd : close_in_front) close(fd);
    // A group of its own: a terminal's Ctrl-C reaches the listener alone, which then stops the
    // front after its callers' sessions.
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGTERM);     // the listener gone, the front goes too
    if (getppid() != listener) _exit(0);  // it went before that was asked
    ::signal(SIGPIPE, SIG_IGN);
    sigset_t signals;
    sigemptyset(&signals);
    for (int signal : kind.signals) sigaddset(&signals, signal);
    sigprocmask(SIG_BLOCK, &signals, nullptr);
    _exit(body(pair[1], signalfd(-1, &signals, SFD_NONBLOCK | SFD_CLOEXEC)));
  }
  close(pair[1]);
  for (int fd : listening) close(fd);
  // The first message says whether the front serves.
  pollfd p{pair[0], POLLIN, 0};
  char first[1024];
  const ssize_t n =
      poll(&p, 1, kind.start_milliseconds) > 0 ? recv(pair[0], first, sizeof first, 0) : -1;
  if (n >= 1 && first[0] == kFrontReady) {
    fcntl(pair[0], F_SETFL, fcntl(pair[0], F_GETFL) | O_NONBLOCK);
    front.pid = pid;
    front.control = pair[0];
    ready.assign(first + 1, static_cast<std::size_t>(n - 1));
    return true;
  }
  error = n > 1 && first[0] == kFrontFailed
              ? std::string(first + 1, static_cast<std::size_t>(n - 1))
              : "the " + kind.name + " front did not start";
  close(pair[0]);
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  return false;
}

}  // namespace quorl::telnet
