// Two forks keep the session free of the hook: the first child only starts a session of its own
// and the watcher in it, and ends at once, so that the session reaps it straight away and never
// has a child of the hook to wait for; the watcher, a child of init from then on, starts the
// program, waits for it up to the limit and names on standard error what went wrong.
#include "sysop/save_hook.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "sysop/error_log.h"

namespace quorl {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kNames[] = {"QUORL_NODE=", "QUORL_ALIAS=", "QUORL_BOARD="};
// How long a program stopped at its limit gets between SIGTERM and SIGKILL.
constexpr auto kTermGrace = std::chrono::seconds(2);
constexpr auto kWaitStep = std::chrono::milliseconds(20);

struct Prepared {
  std::vector<std::string> strings;  // argv's, then envp's
  std::vector<char*> argv;
  std::vector<char*> envp;
};

Prepared Prepare(const SaveHook& hook, const std::string& record_path) {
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

void Watch(const SaveHook& hook, const Prepared& p, const std::string& record_path) {
  const std::string what = "quorl: the on-save command " + hook.program + " for " + record_path;
  const bool stderr_is_terminal = error_log::ForForkedChild();
  // Nothing of the caller's stays open here: the connection ends when the session does.
  const int null = open("/dev/null", O_RDWR);
  if (null < 0) return;
  dup2(null, STDIN_FILENO);
  dup2(null, STDOUT_FILENO);
  if (stderr_is_terminal) dup2(null, STDERR_FILENO);
  const int log = error_log::PipeFd();
  if (log > STDERR_FILENO) {
    close_range(STDERR_FILENO + 1, static_cast<unsigned>(log - 1), 0);
    close_range(static_cast<unsigned>(log + 1), ~0U, 0);
  } else {
    close_range(STDERR_FILENO + 1, ~0U, 0);
  }

  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
    error_log::Line(what + " could not be started: " + std::strerror(errno));
    return;
  }
  const pid_t pid = fork();
  if (pid < 0) {
    error_log::Line(what + " could not be started: " + std::strerror(errno));
    return;
  }
  if (pid == 0) {
    close(pipe_fds[0]);
    signal(SIGPIPE, SIG_DFL);
    if (log >= 0) close(log);
    BecomeProgram(p, stderr_is_terminal ? STDOUT_FILENO : STDERR_FILENO, pipe_fds[1]);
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
    error_log::Line(what + " could not be run: " + std::strerror(exec_error));
    return;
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
    error_log::Line(what + " did not end within " + SecondsText(hook.limit) + ": stopped");
    return;
  }
  if (WIFEXITED(*status) && WEXITSTATUS(*status) != 0)
    error_log::Line(what + " failed with status " + std::to_string(WEXITSTATUS(*status)));
  else if (WIFSIGNALED(*status))
    error_log::Line(what + " was ended by signal " + std::to_string(WTERMSIG(*status)));
}

}  // namespace

std::string CleanEnvironmentEntry(const std::string& name, const std::string& value) {
  std::string entry = name + "=";
  for (char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 32 && byte != 127) entry += c;
  }
  return entry;
}

void RunSaveHook(const SaveHook& hook, const std::string& record_path) {
  if (hook.program.empty()) return;
  error_log::Prepare();
  const Prepared prepared = Prepare(hook, record_path);
  const pid_t first = fork();
  if (first < 0) {
    error_log::Line("quorl: the on-save command " + hook.program +
                    " could not be started: " + std::strerror(errno));
    return;
  }
  if (first == 0) {
    // The signals as a fresh program has them: the session's handlers (a hang-up, the terminal's
    // restore) are not the watcher's business. SIGPIPE is ignored so that a log pipe nobody
    // reads any more says so.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int s = 1; s < NSIG; ++s)
      if (s != SIGKILL && s != SIGSTOP) signal(s, SIG_DFL);
    signal(SIGPIPE, SIG_IGN);
    setsid();
    const pid_t watcher = fork();
    if (watcher == 0) Watch(hook, prepared, record_path);
    _exit(0);
  }
  while (waitpid(first, nullptr, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace quorl
