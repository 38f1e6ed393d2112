// Two forks keep the session free of the hook: the first child only starts a session of its own
// and the watcher in it, and ends at once, so that the session reaps it straight away and never
// has a child of the hook to wait for; the watcher, a child of init from then on, delivers the
// record (delivery.h): it starts the program, waits for it up to the limit and names in the log
// what went wrong.
#include "sysop/save_hook.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "sysop/delivery.h"
#include "sysop/error_log.h"

namespace quorl {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kNames[] = {
    "QUORL_NODE=", "QUORL_ALIAS=", "QUORL_BOARD=", "QUORL_ATTEMPT="};
// How long a program stopped at its limit gets between SIGTERM and SIGKILL.
constexpr auto kTermGrace = std::chrono::seconds(2);
constexpr auto kWaitStep = std::chrono::milliseconds(20);

// The pipe whose end WaitForSaveHooks waits for: every watcher holds a copy of the write end.
int g_alive[2] = {-1, -1};
std::chrono::milliseconds g_longest_limit{0};

struct Prepared {
  std::vector<std::string> strings;  // argv's, then envp's
  std::vector<char*> argv;
  std::vector<char*> envp;
};

Prepared Prepare(const SaveHook& hook, const std::string& record_path, int attempt) {
  Prepared p;
  p.strings = {hook.program, record_path};
  const std::size_t argc = p.strings.size();
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string_view entry(*e);
    bool ours = false;
    for (std::string_view name : kNames) ours |= entry.starts_with(name);
    if (!ours) p.strings.emplace_back(entry);
  }
  p.strings.push_back(CleanEnvironmentEntry("QUORL_NODE", hook.node));
  p.strings.push_back(CleanEnvironmentEntry("QUORL_ALIAS", hook.alias));
  p.strings.push_back(CleanEnvironmentEntry("QUORL_BOARD", hook.board));
  p.strings.push_back("QUORL_ATTEMPT=" + std::to_string(attempt));
  for (std::size_t i = 0; i < p.strings.size(); ++i)
    (i < argc ? p.argv : p.envp).push_back(p.strings[i].data());
  p.argv.push_back(nullptr);
  p.envp.push_back(nullptr);
  return p;
}

void Sleep(Clock::duration span) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(span).count();
  timespec t{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
  while (nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

// Waits for `pid` until `deadline`; its wait status, or nothing when it is still running.
std::optional<int> WaitUntil(pid_t pid, Clock::time_point deadline) {
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return status;
    if (done < 0 && errno != EINTR) return 0;
    if (Clock::now() >= deadline) return std::nullopt;
    Sleep(kWaitStep);
  }
}

std::string SecondsText(std::chrono::milliseconds span) {
  const auto ms = span.count();
  std::string text = std::to_string(ms / 1000);
  if (ms % 1000 != 0) {
    std::string fraction = std::to_string(ms % 1000);
    fraction.insert(0, 3 - fraction.size(), '0');
    while (fraction.back() == '0') fraction.pop_back();
    text += "." + fraction;
  }
  return text + (ms == 1000 ? " second" : " seconds");
}

// The program itself, after the second fork: a process group of its own (so that the limit
// stops whatever it starts as well), the signals as a fresh program has them.
[[noreturn]] void BecomeProgram(const Prepared& p, int output, int status_pipe) {
  if (setpgid(0, 0) != 0 || dup2(output, STDOUT_FILENO) < 0 || dup2(output, STDERR_FILENO) < 0) {
    const int error = errno;
    (void)!write(status_pipe, &error, sizeof error);
    _exit(127);
  }
  execvpe(p.argv[0], p.argv.data(), p.envp.data());
  const int error = errno;
  (void)!write(status_pipe, &error, sizeof error);
  _exit(127);
}

// Closes every descriptor above standard error but those in `keep` (-1 entries ignored).
void CloseAllBut(std::vector<int> keep) {
  keep.erase(std::remove_if(keep.begin(), keep.end(), [](int fd) { return fd <= STDERR_FILENO; }),
             keep.end());
  std::sort(keep.begin(), keep.end());
  unsigned from = STDERR_FILENO + 1;
  for (int fd : keep) {
    if (static_cast<unsigned>(fd) > from) close_range(from, static_cast<unsigned>(fd) - 1, 0);
    from = static_cast<unsigned>(fd) + 1;
  }
  close_range(from, ~0U, 0);
}

bool IsRunnableFile(const std::string& path, int& error) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    error = errno;
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    error = S_ISDIR(st.st_mode) ? EISDIR : EACCES;
    return false;
  }
  if (access(path.c_str(), X_OK) != 0) {
    error = errno;
    return false;
  }
  return true;
}

bool g_stderr_not_ours = false;

}  // namespace

std::string CleanEnvironmentEntry(const std::string& name, const std::string& value) {
  std::string entry = name + "=";
  for (char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 32 && byte != 127) entry += c;
  }
  return entry;
}

std::string SaveProgramProblem(const std::string& program) {
  int error = 0;
  if (program.find('/') != std::string::npos) {
    if (IsRunnableFile(program, error)) return {};
    return "cannot run the on-save program " + program + ": " + std::strerror(error);
  }
  const char* path = std::getenv("PATH");
  const std::string folders = path != nullptr ? path : "/usr/local/bin:/bin:/usr/bin";
  for (std::size_t start = 0;;) {
    const std::size_t end = std::min(folders.find(':', start), folders.size());
    const std::string folder = folders.substr(start, end - start);
    if (IsRunnableFile((folder.empty() ? "." : folder) + "/" + program, error)) return {};
    if (end == folders.size()) break;
    start = end + 1;
  }
  return "cannot run the on-save program " + program + ": none in PATH may be run";
}

namespace save_hook {

std::string LineStart(const SaveHook& hook, const std::string& record_path) {
  return "quorl: the on-save command " + hook.program + " for " + record_path;
}

int AliveFd(std::chrono::milliseconds limit) {
  if (g_alive[1] < 0 && pipe2(g_alive, O_CLOEXEC) != 0) g_alive[0] = g_alive[1] = -1;
  g_longest_limit = std::max(g_longest_limit, limit);
  return g_alive[1];
}

bool BecomeWatcher(int keep) {
  // The signals as a fresh program has them: the session's handlers (a hang-up, the terminal's
  // restore) are not the watcher's business. SIGPIPE is ignored so that a log pipe nobody reads
  // any more says so.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int s = 1; s < NSIG; ++s)
    if (s != SIGKILL && s != SIGSTOP) signal(s, SIG_DFL);
  signal(SIGPIPE, SIG_IGN);
  setsid();
  g_stderr_not_ours = error_log::ForForkedChild();
  // Nothing of the caller's stays open here: the connection ends when the session does.
  const int null = open("/dev/null", O_RDWR);
  if (null < 0) return false;
  dup2(null, STDIN_FILENO);
  dup2(null, STDOUT_FILENO);
  if (g_stderr_not_ours) dup2(null, STDERR_FILENO);
  CloseAllBut({error_log::PipeFd(), keep});
  return true;
}

bool RunOnce(const SaveHook& hook, const std::string& record_path, int attempt,
             const std::string& note) {
  const std::string what = LineStart(hook, record_path);
  const Prepared p = Prepare(hook, record_path, attempt);
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
    error_log::Line(what + " could not be started: " + std::strerror(errno) + note);
    return false;
  }
  const pid_t pid = fork();
  if (pid < 0) {
    error_log::Line(what + " could not be started: " + std::strerror(errno) + note);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    return false;
  }
  if (pid == 0) {
    close(pipe_fds[0]);
    signal(SIGPIPE, SIG_DFL);
    const int log = error_log::PipeFd();
    if (log >= 0) close(log);
    BecomeProgram(p, g_stderr_not_ours ? STDOUT_FILENO : STDERR_FILENO, pipe_fds[1]);
  }
  close(pipe_fds[1]);
  setpgid(pid, pid);  // also here, so that the group exists before any kill below
  int exec_error = 0;
  ssize_t got;
  while ((got = read(pipe_fds[0], &exec_error, sizeof exec_error)) < 0 && errno == EINTR) {
  }
  close(pipe_fds[0]);
  if (got > 0) {
    WaitUntil(pid, Clock::now() + kTermGrace);
    error_log::Line(what + " could not be run: " + std::strerror(exec_error) + note);
    return false;
  }

  std::optional<int> status = WaitUntil(pid, Clock::now() + hook.limit);
  if (!status) {
    kill(-pid, SIGTERM);
    status = WaitUntil(pid, Clock::now() + kTermGrace);
    if (!status) {
      kill(-pid, SIGKILL);
      WaitUntil(pid, Clock::now() + kTermGrace);
    }
    kill(-pid, SIGKILL);  // whatever it left running in its group
    error_log::Line(what + " did not end within " + SecondsText(hook.limit) + ": stopped" + note);
    return false;
  }
  if (WIFEXITED(*status) && WEXITSTATUS(*status) == 0) return true;
  if (WIFEXITED(*status))
    error_log::Line(what + " failed with status " + std::to_string(WEXITSTATUS(*status)) + note);
  else if (WIFSIGNALED(*status))
    error_log::Line(what + " was ended by signal " + std::to_string(WTERMSIG(*status)) + note);
  return false;
}

}  // namespace save_hook

void RunSaveHook(const SaveHook& hook, const std::string& record_path) {
  if (hook.program.empty()) return;
  error_log::Prepare();
  // The mark is on the disk before the program starts: a session or a watcher stopped from here
  // on leaves the record to be tried again.
  const bool marked = delivery::MarkPending(hook, record_path);
  const int alive = save_hook::AliveFd(hook.limit);
  const pid_t first = fork();
  if (first < 0) {
    error_log::Line(save_hook::LineStart(hook, record_path) +
                    " could not be started: " + std::strerror(errno));
    return;
  }
  if (first == 0) {
    if (!save_hook::BecomeWatcher(alive)) _exit(0);
    const pid_t watcher = fork();
    if (watcher == 0) {
      // Without a mark (a full disk), the one run there is.
      if (marked)
        delivery::Deliver(hook, record_path, delivery::Try::kFirst,
                          delivery::ScheduleFromEnvironment());
      else
        save_hook::RunOnce(hook, record_path, 1, "");
      _exit(0);
    }
    _exit(0);
  }
  while (waitpid(first, nullptr, 0) < 0 && errno == EINTR) {
  }
}

void WaitForSaveHooks() {
  if (g_alive[0] < 0) return;
  close(g_alive[1]);
  g_alive[1] = -1;
  // Every watcher waits at most its limit and the two graces of a stop, and only a little more
  // for its lock and its mark.
  const auto deadline = Clock::now() + g_longest_limit + 3 * kTermGrace;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return;
    pollfd p{g_alive[0], POLLIN, 0};
    const int n = poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000)));
    if (n < 0 && errno != EINTR) return;
    if (n > 0) {
      char scratch[16];
      if (read(g_alive[0], scratch, sizeof scratch) <= 0) return;  // every watcher has ended
    }
  }
}

}  // namespace quorl
