#include "telnet/daemon.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "door/door_options.h"
#include "door/node_folder.h"
#include "ssh/ssh_front.h"
#include "sysop/delivery.h"
#include "sysop/error_log.h"
#include "telnet/call_setup.h"
#include "telnet/door_launch.h"
#include "telnet/front_process.h"
#include "telnet/private_folder.h"
#include "telnet/session_table.h"
#include "telnet/web_address.h"
#include "telnet/web_front.h"
#include "terminal/program_place.h"

namespace quorl::telnet {

void Complain(const std::string& message) {
  if (error_log::ToSyslog())
    error_log::Line("quorl-telnetd: " + message);
  else
    std::fprintf(stderr, "quorl-telnetd: %s\n", message.c_str());
}

void ComplainToSyslogWhereCallerSees() {
  // Only the connection itself counts: a terminal on standard error is the sysop's here, who
  // started us by hand.
  struct stat in {};
  if (isatty(STDERR_FILENO) == 0 && fstat(STDIN_FILENO, &in) == 0 && S_ISSOCK(in.st_mode))
    error_log::SendToSyslogWhereCallerSees({STDIN_FILENO});
}

namespace {

using Clock = std::chrono::steady_clock;

// A call gets this long from connecting to the door's start, the one-key question included;
// past it the process serving it ends, whatever the caller does.
constexpr unsigned kSetupLimitSeconds = 90;
// The time a telnet caller has, written into the drop file; the door's idle limit ends a quiet
// caller long before.
constexpr int kCallMinutes = 120;
// A rejected caller's connection is drained this long after the busy line, so that the line is
// not lost to a reset; at most this many at once.
constexpr auto kLinger = std::chrono::seconds(1);
constexpr std::size_t kMaxLingering = 32;
// Sessions get this long to end after the listener hangs them up on its way out.
constexpr auto kHangUpGrace = std::chrono::seconds(3);

// A line of the log on standard output, dropped rather than waited for when nobody reads it: the
// listener is never held up by its console.
void Log(const std::string& line) {
  pollfd out{STDOUT_FILENO, POLLOUT, 0};
  if (poll(&out, 1, 0) != 1 || (out.revents & POLLOUT) == 0) return;
  const std::string text = "quorl-telnetd: " + line + "\n";
  if (write(STDOUT_FILENO, text.data(), text.size()) < 0) return;
}

int PortOf(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET)
    return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
  if (address.ss_family == AF_INET6)
    return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
  return 0;
}

bool IsLoopback(const sockaddr* address) {
  if (address->sa_family == AF_INET)
    return (ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr) >> 24) == 127;
  if (address->sa_family == AF_INET6)
    return IN6_IS_ADDR_LOOPBACK(&reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr);
  return false;
}

struct AddressList {
  addrinfo* list = nullptr;
  ~AddressList() {
    if (list != nullptr) freeaddrinfo(list);
  }
};

// Binds and listens on every address `endpoint` names; the descriptors, empty on failure. The
// queue of calls not yet accepted is the system's longest unless `backlog` says otherwise: a
// burst of callers that overflows it has its connections dropped by the kernel, and each of them
// tries again only after a second.
std::vector<int> Listen(const Endpoint& endpoint, int backlog, std::string& error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  AddressList addresses;
  const std::string port = std::to_string(endpoint.port);
  const int status = getaddrinfo(endpoint.host.c_str(), port.c_str(), &hints, &addresses.list);
  if (status != 0) {
    error = "cannot use " + endpoint.host + ": " + gai_strerror(status);
    return {};
  }
  std::vector<int> fds;
  for (const addrinfo* a = addresses.list; a != nullptr; a = a->ai_next) {
    const int fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) continue;
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (a->ai_family == AF_INET6) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    if (bind(fd, a->ai_addr, a->ai_addrlen) != 0 ||
        listen(fd, backlog > 0 ? backlog : SOMAXCONN) != 0) {
      error = "cannot listen on " + endpoint.host + ":" + port + ": " + std::strerror(errno);
      close(fd);
      continue;
    }
    fds.push_back(fd);
  }
  if (!fds.empty()) error.clear();
  return fds;
}

std::string BoundAddress(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  const std::string host = AddressText(address);
  const std::string shown = address.ss_family == AF_INET6 ? "[" + host + "]" : host;
  return shown + ":" + std::to_string(PortOf(address));
}

sigset_t ListenerSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : {SIGCHLD, SIGTERM, SIGINT, SIGHUP}) sigaddset(&set, signal);
  return set;
}

// A process forked from one that holds the listener's signals back takes them again.
void UnblockSignals() {
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

// The signal mask and the descriptor limit we were started with, for what we run to get back.
sigset_t g_start_mask;
rlimit g_start_descriptors{};

// A running session holds none of the listener's descriptors, but a burst of callers passes
// through them at once, and the web front's table of visitors is sized by the limit: the
// listener takes all that the system gives. The doors get the limit we were started with.
void RaiseDescriptorLimit() {
  if (getrlimit(RLIMIT_NOFILE, &g_start_descriptors) != 0) return;
  rlimit raised = g_start_descriptors;
  raised.rlim_cur = raised.rlim_max;
  setrlimit(RLIMIT_NOFILE, &raised);
}

void RestoreDescriptorLimit() {
  if (g_start_descriptors.rlim_max != 0) setrlimit(RLIMIT_NOFILE, &g_start_descriptors);
}

// A private folder of ours under $TMPDIR (or /tmp); those that killed listeners and calls left
// go first, once they are older than a call could be.
bool MakePrivateFolder(std::string& folder) {
  return telnet::MakePrivateFolder(folder, kCallMinutes * 60 + kSetupLimitSeconds);
}

// What a session's process does first: the signals and the process group of its own, so that a
// Ctrl-C meant for the listener's terminal reaches the listener, which hangs the sessions up.
void BecomeSession() {
  setsid();
  for (int signal : {SIGCHLD, SIGTERM, SIGINT, SIGHUP}) ::signal(signal, SIG_DFL);
  ::signal(SIGPIPE, SIG_IGN);  // a caller gone shows as a failed send, not a signal
  UnblockSignals();
  RestoreDescriptorLimit();
}

// The end of a call's setup: the drop file, then the door in place of this process. The drop
// file goes into `folder`, or where that is empty, into a file of no name that the door inherits.
int HandToDoor(int fd, int node, const TerminalInfo& info, bool telnet, const std::string& folder,
               const Options& options, const std::string& door_program,
               const std::string& alias = "guest") {
  CallDescription call;
  call.alias = alias;
  call.socket = fd;
  call.node = node;
  call.width = info.width;
  call.height = info.height;
  call.utf8 = info.charset == Charset::kUtf8;
  call.cterm_version = info.cterm_version;
  call.logoff = std::time(nullptr) + kCallMinutes * 60;
  std::string drop_file;
  int drop_fd = -1;
  if (folder.empty()) {
    drop_fd = WriteUnnamedDropFile(call);
    if (drop_fd >= 0) setenv("BBSDEV_DRP", UnnamedDropFilePath(drop_fd).c_str(), 1);
  } else {
    drop_file = WriteDropFile(folder, call);
  }
  if (drop_file.empty() && drop_fd < 0) {
    Complain("cannot write the drop file" + (folder.empty() ? "" : " in " + folder) + ": " +
             std::strerror(errno));
    SendToCaller(fd, kCannotStartLine, std::chrono::seconds(2));
    return 1;
  }
  DoorCommand command;
  command.program = door_program;
  command.drop_file = drop_file;
  command.socket = fd;
  command.telnet = telnet;
  command.utf8 = call.utf8;
  command.node = node;
  command.idle_minutes = options.idle_minutes;
  command.on_save = options.on_save;
  command.on_save_limit = options.on_save_limit;
  alarm(0);
  ::signal(SIGPIPE, SIG_DFL);
  ExecDoor(command);
  Complain("cannot start " + door_program + ": " + std::strerror(errno));
  SendToCaller(fd, kCannotStartLine, std::chrono::seconds(2));
  return 127;
}

// A session's process: the call's setup, then the door.
[[noreturn]] void ServeCall(int fd, int node, bool telnet, const std::string& folder,
                            const Options& options, const std::string& door_program,
                            const std::string& alias) {
  BecomeSession();
  alarm(kSetupLimitSeconds);
  TerminalInfo info;
  info.charset = Charset::kUtf8;  // the web page's terminal: xterm.js shows UTF-8 at 80x25
  if (telnet) {
    const std::optional<TerminalInfo> known = KnowTheTerminal(fd);
    if (!known) _exit(0);  // the caller went away, or never answered
    info = *known;
  }
  _exit(HandToDoor(fd, node, info, telnet, folder, options, door_program, alias));
}

// The door program to start, or empty (and said so) when it cannot be run.
std::string ResolveDoorProgram(const Options& options) {
  const std::string program =
      options.door_program.empty() ? ProgramBesideUs("quorl") : options.door_program;
  if (access(program.c_str(), X_OK) != 0) {
    Complain("cannot run the door program " + program + ": " + std::strerror(errno));
    return {};
  }
  return program;
}

class Listener {
 public:
  Listener(const Options& options, std::string door_program)
      : options_(options),
        door_program_(std::move(door_program)),
        table_(options.max_sessions, options.max_per_address) {}

  int Run() {
    std::string error;
    telnet_fds_ = Listen(options_.listen, options_.backlog, error);
    if (telnet_fds_.empty()) return Fail(error);
    if (options_.raw_listen) {
      raw_fds_ = Listen(*options_.raw_listen, options_.backlog, error);
      if (raw_fds_.empty()) return Fail(error);
    }
    std::vector<int> web_fds;
    if (options_.web) {
      web_fds = Listen(*options_.web, options_.backlog, error);
      if (web_fds.empty()) return Fail(error);
    }
    std::vector<std::string> web_addresses;
    for (int fd : web_fds) web_addresses.push_back(BoundAddress(fd));

    // Everything a stop must find in place comes before the first line that says we are
    // running; a stop that came meanwhile waits in the signals held since the start, and the
    // first turn takes it.
    if (!MakePrivateFolder(runtime_)) {
      const std::string message =
          "cannot make a private folder in " + runtime_ + ": " + std::strerror(errno);
      runtime_.clear();
      for (int fd : web_fds) close(fd);
      return Fail(message);
    }
    const sigset_t signals = ListenerSignals();
    sigprocmask(SIG_BLOCK, &signals, nullptr);
    signal_fd_ = signalfd(-1, &signals, SFD_NONBLOCK | SFD_CLOEXEC);
    ::signal(SIGPIPE, SIG_IGN);
    spare_fd_ = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (options_.web) {
      std::vector<int> ours = telnet_fds_;
      ours.insert(ours.end(), raw_fds_.begin(), raw_fds_.end());
      ours.push_back(signal_fd_);
      if (!StartWebFront(options_, web_fds, ours, front_, error)) return Fail(error);
    }
    std::vector<std::string> ssh_addresses;
    if (!options_.ssh.empty() && !StartSsh(ssh_addresses, error)) return Fail(error);
    for (int fd : telnet_fds_)
      std::printf("quorl-telnetd: telnet on %s\n", BoundAddress(fd).c_str());
    for (int fd : raw_fds_) std::printf("quorl-telnetd: raw on %s\n", BoundAddress(fd).c_str());
    const char* scheme = options_.tls_cert.empty() ? "http" : "https";
    for (const std::string& address : web_addresses)
      std::printf("quorl-telnetd: web on %s://%s/\n", scheme, address.c_str());
    for (const std::string& address : ssh_addresses)
      std::printf("quorl-telnetd: ssh on %s\n", address.c_str());
    for (const std::string& fingerprint : ssh_fingerprints_)
      std::printf("quorl-telnetd: ssh host key %s\n", fingerprint.c_str());
    std::fflush(stdout);

    StartRetries(delivery::Try::kAtStart);
    while (!stopping_) Turn();
    HangUpAll();
    RemoveFolder();
    return front_failed_ ? 1 : 0;
  }

 private:
  struct Lingering {
    int fd;
    Clock::time_point until;
  };

  int Fail(const std::string& message) {
    Complain(message);
    CloseListeners();
    RemoveFolder();
    return 2;
  }

  void RemoveFolder() {
    if (runtime_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(runtime_, ignored);
  }

  // The listening sockets and the busy callers still draining: what a session's process must not
  // hold, and what the way out closes first.
  void CloseListeners() {
    for (int fd : telnet_fds_) close(fd);
    for (int fd : raw_fds_) close(fd);
    for (const Lingering& l : lingering_) close(l.fd);
    if (front_.control >= 0) close(front_.control);
    if (ssh_front_.control >= 0) close(ssh_front_.control);
  }

  // The SSH front, on every --ssh address; its key in the service's state folder, or the door's.
  bool StartSsh(std::vector<std::string>& addresses, std::string& error) {
    std::vector<int> fds;
    for (const Endpoint& endpoint : options_.ssh) {
      const std::vector<int> some = Listen(endpoint, options_.backlog, error);
      if (some.empty()) {
        for (int fd : fds) close(fd);
        return false;
      }
      fds.insert(fds.end(), some.begin(), some.end());
    }
    for (int fd : fds) addresses.push_back(BoundAddress(fd));
    std::vector<int> ours = telnet_fds_;
    ours.insert(ours.end(), raw_fds_.begin(), raw_fds_.end());
    if (front_.control >= 0) ours.push_back(front_.control);
    ours.push_back(signal_fd_);
    ssh::SshSettings settings;
    settings.host_keys = options_.ssh_host_keys;
    const std::string state = std::getenv("STATE_DIRECTORY") ? std::getenv("STATE_DIRECTORY") : "";
    settings.state_folder = state.substr(0, state.find(':'));  // systemd's list, split by colons
    const FrontKind kind{"ssh",
                         {std::begin(ssh::kSshFrontSignals), std::end(ssh::kSshFrontSignals)},
                         ssh::kSshStartMilliseconds};
    std::string ready;
    if (!StartFront(
            kind,
            [&](int control, int signals) {
              return ssh::ServeSshFront(settings, control, signals, fds);
            },
            fds, ours, ssh_front_, ready, error))
      return false;
    ssh_fingerprints_ = ssh::ReadyFingerprints(ready);
    return true;
  }

  void Turn() {
    std::vector<pollfd> fds;
    fds.push_back({signal_fd_, POLLIN, 0});
    for (int fd : telnet_fds_) fds.push_back({fd, POLLIN, 0});
    for (int fd : raw_fds_) fds.push_back({fd, POLLIN, 0});
    for (const Lingering& l : lingering_) fds.push_back({l.fd, POLLIN, 0});
    if (front_.control >= 0) fds.push_back({front_.control, POLLIN, 0});
    if (ssh_front_.control >= 0) fds.push_back({ssh_front_.control, POLLIN, 0});
    int timeout = -1;
    if (!lingering_.empty()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            lingering_.front().until - Clock::now())
                            .count();
      timeout = left < 0 ? 0 : static_cast<int>(left) + 1;
    }
    if (next_retries_) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(*next_retries_ - Clock::now())
              .count();
      const int until_retries = left < 0 ? 0 : static_cast<int>(std::min<long long>(left, 60000));
      timeout = timeout < 0 ? until_retries : std::min(timeout, until_retries);
    }
    if (poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) {
      Complain(std::string("poll: ") + std::strerror(errno));
      stopping_ = true;
      return;
    }
    std::size_t at = 0;
    if (fds[at++].revents != 0) TakeSignals();
    for (int fd : telnet_fds_)
      if (fds[at++].revents != 0) AcceptAll(fd, true);
    for (int fd : raw_fds_)
      if (fds[at++].revents != 0) AcceptAll(fd, false);
    if (ssh_front_.control >= 0) {
      const bool ready = fds.back().revents != 0;
      fds.pop_back();
      if (ready) TakeSshCallers();
    }
    if (front_.control >= 0 && fds.back().revents != 0) {
      fds.pop_back();
      TakeWebVisitors();
    }
    // The lingering connections, in the order they were polled; some may have been added or
    // closed since, so they are matched by descriptor.
    std::vector<int> readable;
    for (; at < fds.size(); ++at)
      if (fds[at].revents != 0) readable.push_back(fds[at].fd);
    Drain(readable);
    if (next_retries_ && Clock::now() >= *next_retries_) StartRetries(delivery::Try::kDue);
  }

  // The records whose on-save program failed or was stopped, tried again by a process of their
  // own: all of them at the start, then those whose pause has passed, one check every first
  // pause. One such process at a time.
  void StartRetries(delivery::Try kind) {
    if (options_.on_save.empty()) return;
    const delivery::Schedule schedule = delivery::ScheduleFromEnvironment();
    const auto every = std::max(
        schedule.pauses.empty() ? std::chrono::milliseconds(60000) : schedule.pauses.front(),
        std::chrono::milliseconds(10));
    next_retries_ = Clock::now() + every;
    if (retries_pid_ > 0) return;
    SaveHook hook;
    hook.program = options_.on_save;
    if (options_.on_save_limit > 0) hook.limit = std::chrono::seconds(options_.on_save_limit);
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) == nullptr) return;
    retries_pid_ = delivery::StartTries(hook, std::string(cwd) + "/" + kApplicationsFolder, kind,
                                        /*detached=*/false);
  }

  // Web visitors come from the front, each with the address it counts as, which (unlike the
  // raw port's) is the visitor's own.
  void TakeWebVisitors() {
    WebVisitor visitor;
    for (;;) {
      const WebReceive received = ReceiveWebVisitor(front_.control, visitor);
      if (received == WebReceive::kNothing) return;
      if (received == WebReceive::kFrontGone) {
        FrontStopped("web");
        return;
      }
      const std::optional<int> node = table_.FreeNode(visitor.address, true);
      if (!node ||
          !Start(visitor.fd, *node, "web " + visitor.address, visitor.address, false, true))
        Reject(visitor.fd);
    }
  }

  // SSH callers come from their front likewise; those with a pty are telnet calls.
  void TakeSshCallers() {
    ssh::SshCaller caller;
    for (;;) {
      const ssh::SshReceive received = ssh::ReceiveSshCaller(ssh_front_.control, caller);
      if (received == ssh::SshReceive::kNothing) return;
      if (received == ssh::SshReceive::kFrontGone) {
        FrontStopped("ssh");
        return;
      }
      const std::string peer = AddressText(caller.address);
      const std::optional<int> node = table_.FreeNode(peer, true);
      if (!node || !Start(caller.fd, *node, "ssh " + peer, peer, caller.telnet, true, caller.alias))
        Reject(caller.fd);
    }
  }

  // A front's control socket closed. A stop sent to the whole group (systemd's, a terminal's
  // Ctrl-C) may end the front before the listener has read its own: that is the stop, not a
  // failure.
  void FrontStopped(const char* name) {
    TakeSignals();
    if (!stopping_) {
      Complain(std::string("the ") + name + " front has stopped");
      front_failed_ = true;
    }
    stopping_ = true;
  }

  void TakeSignals() {
    signalfd_siginfo info;
    while (read(signal_fd_, &info, sizeof info) == sizeof info) {
      if (info.ssi_signo == SIGCHLD)
        Reap();
      else
        stopping_ = true;
    }
  }

  void Reap() {
    int status = 0;
    pid_t pid;
    while ((pid = waitpid(-1, &status, WNOHANG)) > 0) {
      if (pid == front_.pid) front_.pid = -1;
      if (pid == retries_pid_) retries_pid_ = -1;
      if (pid == ssh_front_.pid) ssh_front_.pid = -1;
      const std::optional<int> node = table_.Remove(pid);
      if (node) {
        Log("node " + std::to_string(*node) + ": ended");
        std::error_code ignored;
        std::filesystem::remove_all(SessionFolder(*node), ignored);
      }
    }
  }

  std::string SessionFolder(int node) const { return runtime_ + "/node" + std::to_string(node); }

  int Accept(int listen_fd, sockaddr_storage& address) {
    socklen_t length = sizeof address;
    int fd = accept4(listen_fd, reinterpret_cast<sockaddr*>(&address), &length, SOCK_CLOEXEC);
    if (fd < 0 && (errno == EMFILE || errno == ENFILE) && spare_fd_ >= 0) {
      // Out of descriptors: take the call off the queue with the spare one and let it go,
      // rather than have poll report it again and again.
      close(spare_fd_);
      fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) close(fd);
      spare_fd_ = open("/dev/null", O_RDONLY | O_CLOEXEC);
      errno = EAGAIN;
      return -1;
    }
    return fd;
  }

  void AcceptAll(int listen_fd, bool telnet) {
    for (;;) {
      sockaddr_storage address{};
      const int fd = Accept(listen_fd, address);
      if (fd < 0) return;  // EAGAIN: the queue is empty; anything else: try at the next turn
      const std::string peer = AddressText(address);
      const std::optional<int> node = table_.FreeNode(peer, telnet);
      if (!node || !Start(fd, *node, (telnet ? "telnet " : "raw ") + peer, peer, telnet, telnet))
        Reject(fd);
    }
  }

  // `caller` names the call in the log; `counted`: it counts against its address's share.
  bool Start(int fd, int node, const std::string& caller, const std::string& peer, bool telnet,
             bool counted, const std::string& alias = "guest") {
    const std::string folder = SessionFolder(node);
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    if (mkdir(folder.c_str(), 0700) != 0) {
      Complain("cannot make " + folder + ": " + std::strerror(errno));
      return false;
    }
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);  // keys and screens, not bulk
    const pid_t pid = fork();
    if (pid < 0) {
      Complain(std::string("fork: ") + std::strerror(errno));
      rmdir(folder.c_str());
      return false;
    }
    if (pid == 0) {
      CloseListeners();
      close(signal_fd_);
      ServeCall(fd, node, telnet, folder, options_, door_program_, alias);
    }
    close(fd);
    table_.Add(pid, node, peer, counted);
    Log("node " + std::to_string(node) + ": " + caller);
    return true;
  }

  void Reject(int fd) {
    send(fd, kBusyLine.data(), kBusyLine.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    shutdown(fd, SHUT_WR);
    if (lingering_.size() >= kMaxLingering) {
      close(lingering_.front().fd);
      lingering_.pop_front();
    }
    lingering_.push_back({fd, Clock::now() + kLinger});
  }

  void Drain(const std::vector<int>& readable) {
    const Clock::time_point now = Clock::now();
    for (auto it = lingering_.begin(); it != lingering_.end();) {
      bool done = it->until <= now;
      for (int fd : readable) {
        if (fd != it->fd || done) continue;
        char scratch[512];
        const ssize_t n = recv(fd, scratch, sizeof scratch, MSG_DONTWAIT);
        done = n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR);
      }
      if (done) {
        close(it->fd);
        it = lingering_.erase(it);
      } else {
        ++it;
      }
    }
  }

  // The way out: no more calls, and every session hung up as a caller's hang-up would, then
  // killed if it has not ended after the grace time.
  void HangUpAll() {
    CloseListeners();
    front_.control = -1;
    ssh_front_.control = -1;
    lingering_.clear();
    if (front_.pid > 0) kill(front_.pid, SIGTERM);
    if (ssh_front_.pid > 0) kill(ssh_front_.pid, SIGTERM);
    for (pid_t pid : table_.Pids()) kill(pid, SIGHUP);
    const Clock::time_point deadline = Clock::now() + kHangUpGrace;
    while ((table_.Live() > 0 || front_.pid > 0 || ssh_front_.pid > 0) && Clock::now() < deadline) {
      pollfd p{signal_fd_, POLLIN, 0};
      poll(&p, 1, 50);
      signalfd_siginfo info;
      while (read(signal_fd_, &info, sizeof info) == sizeof info) {
      }
      Reap();
    }
    for (pid_t pid : table_.Pids()) kill(pid, SIGKILL);
    for (pid_t pid : {front_.pid, ssh_front_.pid}) {
      if (pid <= 0) continue;
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    while (table_.Live() > 0) {
      int status = 0;
      const pid_t pid = waitpid(-1, &status, 0);
      if (pid < 0) break;
      table_.Remove(pid);
    }
  }

  const Options& options_;
  std::string door_program_;
  SessionTable table_;
  std::vector<int> telnet_fds_;
  std::vector<int> raw_fds_;
  std::deque<Lingering> lingering_;
  FrontProcess front_;
  FrontProcess ssh_front_;
  std::vector<std::string> ssh_fingerprints_;  // "ED25519 SHA256:...", one for each host key
  bool front_failed_ = false;
  std::string runtime_;
  int signal_fd_ = -1;
  int spare_fd_ = -1;
  bool stopping_ = false;
  pid_t retries_pid_ = -1;
  std::optional<Clock::time_point> next_retries_;
};

// A node for an inetd call, held by a lock for as long as this process and the door it becomes
// live: the lowest number whose lock file in nodes/ nobody holds.
int ClaimNode(int& lock_fd) {
  mkdir("nodes", 0755);
  for (int node = 1; node <= kMaxNode; ++node) {
    const std::string path = "nodes/.telnetd-" + std::to_string(node) + ".lock";
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return 0;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
      lock_fd = fd;
      return node;
    }
    close(fd);
  }
  return 0;
}

}  // namespace

bool IsLoopbackHost(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  AddressList addresses;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &addresses.list) != 0) return false;
  for (const addrinfo* a = addresses.list; a != nullptr; a = a->ai_next)
    if (!IsLoopback(a->ai_addr)) return false;
  return addresses.list != nullptr;
}

void HoldStopSignals() {
  const sigset_t signals = ListenerSignals();
  sigprocmask(SIG_BLOCK, &signals, &g_start_mask);
}

int RunListener(const Options& options) {
  RaiseDescriptorLimit();
  const std::string program = ResolveDoorProgram(options);
  if (program.empty()) return 2;
  // Checked once here, before anything listens: the raw port speaks without telnet to whoever
  // connects, so it must not be reachable from outside.
  if (options.raw_listen && !IsLoopbackHost(options.raw_listen->host)) {
    Complain("--raw-listen takes loopback addresses only (127.0.0.0/8, ::1), not " +
             options.raw_listen->host);
    return 2;
  }
  return Listener(options, program).Run();
}

int RunInetd(const Options& options) {
  // Until the call is set up, a stop ends this process at once: nothing it has made outlives it.
  sigprocmask(SIG_SETMASK, &g_start_mask, nullptr);
  struct stat st {};
  if (fstat(0, &st) != 0 || !S_ISSOCK(st.st_mode)) {
    Complain("--inetd: standard input is not a connection");
    return 2;
  }
  // Standard error stays as inetd gave it, the connection perhaps: the door we become sends its
  // lines to syslog there by itself, and so do our own complaints until then.
  ComplainToSyslogWhereCallerSees();
  const std::string program = ResolveDoorProgram(options);
  if (program.empty()) return 2;
  int lock_fd = -1;
  const int node = options.node != 0 ? options.node : ClaimNode(lock_fd);
  if (node == 0) {
    Complain("no free node");
    SendToCaller(0, kBusyLine, std::chrono::seconds(2));
    return 1;
  }

  ::signal(SIGPIPE, SIG_IGN);
  alarm(kSetupLimitSeconds);
  const std::optional<TerminalInfo> info = KnowTheTerminal(0);
  alarm(0);
  if (!info) return 0;
  // This process becomes the door, so that nothing of ours stays resident beside it: the door
  // holds the node's lock from here on, and its drop file has no name to be removed.
  if (lock_fd >= 0) fcntl(lock_fd, F_SETFD, 0);
  return HandToDoor(0, node, *info, true, {}, options, program);
}

}  // namespace quorl::telnet
