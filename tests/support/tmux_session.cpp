// Each session gets its own tmux server, on a socket in a temporary folder of its own (-S, so that
// nothing is left in the system's tmux folder), and a config of its own (-f), so that neither the
// user's tmux nor the user's ~/.tmux.conf is touched:
// no status line (the pane is the whole 80 by 25 window) and /bin/sh for commands. The command
// runs in a subshell whose exit status the wrapper writes to a file; the wrapper then sleeps, so
// the pane stays just as the command left it (tmux's own "Pane is dead" line would scroll it).
#include "support/tmux_session.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

extern char** environ;

namespace quorl::test {

namespace {

// Runs argv with stdout captured (stderr to /dev/null), without a shell in between.
// The environment is ours minus TMUX, so a test run from inside tmux starts a server of its own.
int RunCapture(const std::vector<std::string>& argv, std::string* out) {
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);

  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> env;
  for (char** e = environ; *e != nullptr; ++e)
    if (std::strncmp(*e, "TMUX=", 5) != 0 && std::strncmp(*e, "TMUX_PANE=", 10) != 0)
      env.push_back(*e);
  env.push_back(nullptr);

  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_fds[1]);
  if (rc != 0) {
    close(pipe_fds[0]);
    return -1;
  }
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(pipe_fds[0], buffer, sizeof buffer);
    if (n > 0) {
      if (out != nullptr) out->append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  close(pipe_fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : bytes) {
    if (!hex.empty()) hex += ' ';
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  return hex;
}

}  // namespace

bool TmuxSession::Available() {
  static const bool available = RunCapture({"tmux", "-V"}, nullptr) == 0;
  return available;
}

TmuxSession::TmuxSession(const Options& options) {
  target_ = "t";  // the one session on this private server

  char dir_template[] = "/tmp/quorl-tmux-XXXXXX";
  if (mkdtemp(dir_template) == nullptr) return;
  dir_ = dir_template;
  socket_ = dir_ + "/socket";
  config_path_ = dir_ + "/tmux.conf";
  {
    std::ofstream config(config_path_);
    config << "set -g status off\n"
              "set -g default-shell /bin/sh\n"
              "set -g history-limit 1000\n";
  }

  std::vector<std::string> args = {"new-session", "-d",
                                   "-s",          target_,
                                   "-x",          std::to_string(options.columns),
                                   "-y",          std::to_string(options.rows)};
  if (!options.working_dir.empty()) {
    args.push_back("-c");
    args.push_back(options.working_dir);
  }
  for (const std::string& e : options.env) {
    args.push_back("-e");
    args.push_back(e);
  }
  status_path_ = dir_ + "/status";
  args.push_back("(" + options.command + "\n); echo $? > '" + status_path_ +
                 "'; exec sleep 2147483647");
  started_ = Tmux(args).status == 0;
}

TmuxSession::~TmuxSession() {
  if (dir_.empty()) return;
  Tmux({"kill-server"});
  // The server does not remove its socket when it is killed.
  for (const std::string& path : {socket_, config_path_, status_path_}) std::remove(path.c_str());
  rmdir(dir_.c_str());
}

TmuxSession::Result TmuxSession::Tmux(std::vector<std::string> args) const {
  std::vector<std::string> argv = {"tmux", "-u", "-S", socket_};
  if (!config_path_.empty()) {
    argv.push_back("-f");
    argv.push_back(config_path_);
  }
  argv.insert(argv.end(), args.begin(), args.end());
  Result result;
  result.status = RunCapture(argv, &result.out);
  return result;
}

void TmuxSession::Sleep20ms() { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }

void TmuxSession::SendKeys(std::initializer_list<std::string_view> keys) {
  std::vector<std::string> args = {"send-keys", "-t", target_};
  for (std::string_view k : keys) args.emplace_back(k);
  Tmux(args);
}

void TmuxSession::SendText(std::string_view text) {
  if (text.empty()) return;
  Tmux({"send-keys", "-t", target_, "-l", std::string(text)});
}

void TmuxSession::SendBytes(std::string_view bytes) {
  if (bytes.empty()) return;
  std::vector<std::string> args = {"send-keys", "-t", target_, "-H"};
  std::string hex = Hex(bytes);
  for (std::size_t i = 0; i < hex.size(); i += 3) args.push_back(hex.substr(i, 2));
  Tmux(args);
}

void TmuxSession::Resize(int columns, int rows) {
  Tmux({"resize-window", "-t", target_, "-x", std::to_string(columns), "-y", std::to_string(rows)});
}

std::string TmuxSession::Capture() const {
  std::string text = Tmux({"capture-pane", "-p", "-t", target_}).out;
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

std::string TmuxSession::CaptureWithEscapes() const {
  std::string text = Tmux({"capture-pane", "-p", "-e", "-N", "-t", target_}).out;
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

std::vector<std::string> TmuxSession::Rows() const {
  std::vector<std::string> rows;
  const std::string text = Capture();
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find('\n', start);
    rows.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return rows;
}

bool TmuxSession::WaitForText(std::string_view text, std::chrono::milliseconds timeout) const {
  return WaitUntil(
      [&](const std::string& screen) { return screen.find(text) != std::string::npos; }, timeout);
}

std::string TmuxSession::Format(std::string_view format) const {
  std::string out = Tmux({"display-message", "-p", "-t", target_, std::string(format)}).out;
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

std::optional<int> TmuxSession::ExitStatus() const {
  std::ifstream in(status_path_);
  std::string line;
  // The file exists a moment before its line is written.
  if (!std::getline(in, line) || in.eof() || line.empty()) return std::nullopt;
  return std::atoi(line.c_str());
}

bool TmuxSession::Exited() const { return ExitStatus().has_value(); }

std::optional<int> TmuxSession::WaitForExit(std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (const std::optional<int> status = ExitStatus()) return status;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    Sleep20ms();
  }
}

int TmuxSession::PanePid() const { return std::atoi(Format("#{pane_pid}").c_str()); }

}  // namespace quorl::test
