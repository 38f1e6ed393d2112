// Runs the built command interpreter, quorl-command, the way the intro does: "/C" and one command
// text, in a given folder, with its standard output captured. An interpreter that has not ended
// after a generous limit is killed and reported as hung, so that a test of a hang fails instead
// of hanging itself.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace quorl::test {

inline const std::string kQuorlCommand = QUORL_BUILD_DIR "/quorl-command";

struct CommandOutcome {
  std::string output;
  int status = -1;
  bool hung = false;
  // What the interpreter read through read() and pread(), from the kernel's accounting.
  std::optional<std::uint64_t> bytes_read;
};

// The read bytes of an ended child not yet reaped, from /proc/PID/io ("rchar").
inline std::optional<std::uint64_t> BytesReadBy(pid_t pid) {
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value)
    if (key == "rchar:") return value;
  return std::nullopt;
}

inline CommandOutcome RunQuorlCommand(const std::filesystem::path& dir, const std::string& text,
                                      std::chrono::seconds limit = std::chrono::seconds(30)) {
  int out[2];
  if (pipe(out) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    if (chdir(dir.c_str()) != 0) _exit(126);
    execl(kQuorlCommand.c_str(), kQuorlCommand.c_str(), "/C", text.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  CommandOutcome outcome;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  char buffer[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd ready{out[0], POLLIN, 0};
    if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) == 0) {
      outcome.hung = true;
      kill(pid, SIGKILL);
      break;
    }
    const ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    outcome.output.append(buffer, static_cast<std::size_t>(n));
  }
  close(out[0]);
  // Its accounting is read while it is a zombie, before it is reaped.
  siginfo_t info{};
  if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) == 0)
    outcome.bytes_read = BytesReadBy(pid);
  int status = 0;
  waitpid(pid, &status, 0);
  outcome.status = WIFEXITED(status) && !outcome.hung ? WEXITSTATUS(status) : -1;
  return outcome;
}

}  // namespace quorl::test
