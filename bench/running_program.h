// What the benchmarks that start the real program share: a folder with the companion pictures,
// and the program itself on a pseudo-terminal, read back with a deadline.
#pragma once

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorl::bench {

// The four companion pictures under their stored names, copied into `to` over what is there.
inline void CopyPictures(const std::filesystem::path& to) {
  namespace fs = std::filesystem;
  for (int n = 1; n <= 4; ++n) {
    const std::string name = "part" + std::to_string(n) + ".dat";
    fs::copy_file(fs::path(QUORL_BUILD_DIR) / "run" / name, to / name,
                  fs::copy_options::overwrite_existing);
  }
}

// The built `quorl` with `args`, started in `folder` on a pseudo-terminal of `rows` by 80, with
// our interpreter as COMSPEC and `env` set on top of this process's environment. It is sent
// SIGTERM and reaped at the end.
class RunningProgram {
 public:
  using Clock = std::chrono::steady_clock;

  RunningProgram(const std::filesystem::path& folder, int rows, std::vector<std::string> args,
                 std::vector<std::pair<std::string, std::string>> env = {}) {
    const std::string build = QUORL_BUILD_DIR;
    const std::string program = build + "/quorl";
    env.emplace_back("COMSPEC", build + "/quorl-command");
    args.insert(args.begin(), "quorl");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = 80;
    pid_ = forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ == 0) {
      if (chdir(folder.c_str()) != 0) _exit(127);
      for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
      execv(program.c_str(), argv.data());
      _exit(127);
    }
  }
  ~RunningProgram() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
    if (master_ >= 0) close(master_);
  }
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  // One read of what the program sent, waiting for it until `deadline`; empty when the deadline
  // passed or the program's end of the terminal is gone. The bytes stay valid until the next read.
  std::string_view ReadSome(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd p{master_, POLLIN, 0};
    if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) return {};
    const ssize_t n = read(master_, buffer_, sizeof buffer_);
    if (n <= 0) return {};
    return std::string_view(buffer_, static_cast<std::size_t>(n));
  }

  void Type(const char* keys) {
    if (write(master_, keys, strlen(keys)) < 0) {
    }
  }

 private:
  pid_t pid_ = -1;
  int master_ = -1;
  char buffer_[8192];
};

}  // namespace quorl::bench
