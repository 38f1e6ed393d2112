// Runs the built command interpreter, quorl-command, the way the intro does: "/C" and one command
// text, in a given folder, with its standard output captured.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace quorl::test {

inline const std::string kQuorlCommand = QUORL_BUILD_DIR "/quorl-command";

struct CommandOutcome {
  std::string output;
  int status = -1;
};

inline CommandOutcome RunQuorlCommand(const std::filesystem::path& dir, const std::string& text) {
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
  char buffer[4096];
  ssize_t n;
  while ((n = read(out[0], buffer, sizeof buffer)) > 0)
    outcome.output.append(buffer, static_cast<std::size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

}  // namespace quorl::test
