/*
 * Starts the listener program with its output on a pipe, reads its first lines to learn its ports
 * and SSH host keys, and later ends it with signals. The process id kept by the constructor is
 * what the other methods work from: they signal it, or look it up under /proc. Stop() clears that
 * id once the process is reaped, so the destructor does nothing more after a successful stop. The
 * /proc readers accept that a process may vanish between being listed and being read.
 */
#include "telnet/listener_fixture.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/spawn.h"

namespace quorl::test {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The port is what follows the last colon on the label's line, so an IPv6 address does no harm:
// "telnet on [::1]:2323" gives 2323. A missing label gives 0, which callers take as "not named
// yet".
int PortAfter(const std::string& text, const std::string& label) {
  const auto at = text.find(label);
  if (at == std::string::npos) return 0;
  const auto line_end = text.find('\n', at);
  const std::string line = text.substr(at, line_end - at);
  return std::atoi(line.substr(line.rfind(':') + 1).c_str());
}

// A /proc file, read with plain read(): a process that ends meanwhile gives an empty text, not
// the exception a stream would throw.
std::string ReadProcFile(const fs::path& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string text;
  char buffer[1024];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0)
    text.append(buffer, static_cast<std::size_t>(n));
  close(fd);
  return text;
}

}  // namespace

RunningListener::RunningListener(const fs::path& door_folder, std::vector<std::string> args,
                                 bool raw, std::vector<std::string> env, const fs::path& program)
    : door_folder_(door_folder) {
  std::vector<std::string> argv = {
      program.empty() ? std::string(QUORL_BUILD_DIR) + "/quorl-telnetd" : program.string(),
      "--listen", "127.0.0.1:0"};
  if (raw) {
    argv.push_back("--raw-listen");
    argv.push_back("127.0.0.1:0");
  }
  // Looked up before the wait below, which needs to know whether host key lines are to be
  // expected.
  const bool ssh = std::find(args.begin(), args.end(), "--ssh") != args.end();
  argv.insert(argv.end(), args.begin(), args.end());
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return;
  pid_ =
      Spawn({.argv = std::move(argv), .env = std::move(env), .folder = door_folder, .out = out[1]});
  // The child now holds the write end alone. With our copy open, a listener that dies early would
  // give no end of file, and the loop below would run to its deadline.
  close(out[1]);
  // The listener names its ports on its first lines.
  std::string text;
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
  // Waits for just what was asked for: the telnet port, the raw port if `raw`, and a host key line
  // if --ssh was given.
  while (Clock::now() < deadline &&
         (PortAfter(text, "telnet on") == 0 || (raw && PortAfter(text, "raw on") == 0) ||
          (ssh && text.find("ssh host key") == std::string::npos))) {
    pollfd p{out[0], POLLIN, 0};
    // The short poll brings control back to the deadline check even when the listener prints
    // nothing.
    if (poll(&p, 1, 100) <= 0) continue;
    char buffer[512];
    const ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  close(out[0]);
  // A port whose line did not come stays 0, and so Started() is false after a failed start.
  telnet_port_ = PortAfter(text, "telnet on");
  raw_port_ = PortAfter(text, "raw on");
  ssh_port_ = PortAfter(text, "ssh on");
  // One fingerprint for each host key line, from "SHA256:" to the line's end. The search goes on
  // from at + 1 so that it does not find the same line again.
  for (auto at = text.find("ssh host key "); at != std::string::npos;
       at = text.find("ssh host key ", at + 1)) {
    const auto hash = text.find("SHA256:", at);
    if (hash != std::string::npos)
      ssh_fingerprints_.push_back(text.substr(hash, text.find('\n', hash) - hash));
  }
}

RunningListener::~RunningListener() {
  // A listener that outlasts SIGTERM is killed, then waited for so that no zombie is left to the
  // test program.
  if (pid_ > 0 && Stop() < 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

int RunningListener::Stop(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return -1;
  kill(pid_, SIGTERM);
  const Clock::time_point deadline = Clock::now() + timeout;
  int status = 0;
  while (Clock::now() < deadline) {
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      // The id is forgotten once reaped, since the system may give it to another process. On a
      // timeout it is kept, so the destructor can still kill.
      pid_ = -1;
      // Death by a signal is told apart as the shell does it: SIGKILL, 9, gives 137.
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return -1;
}

long RunningListener::ResidentKb() const {
  std::istringstream status(ReadProcFile("/proc/" + std::to_string(pid_) + "/status"));
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

int RunningListener::OpenDescriptors() const {
  int count = 0;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid_) + "/fd", error)) {
    (void)entry;
    ++count;
  }
  return error ? -1 : count;
}

std::vector<pid_t> RunningListener::Children() const { return ChildrenOf(pid_); }

bool RunningListener::WaitForChildren(std::size_t count, std::chrono::milliseconds timeout) const {
  const Clock::time_point deadline = Clock::now() + timeout;
  for (;;) {
    // Checked before the deadline, so even a zero timeout looks once. Unreaped sessions count too,
    // so waiting for 0 also waits for the listener to reap them.
    if (Children().size() == count) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::vector<pid_t> ChildrenOf(pid_t parent) {
  std::vector<pid_t> children;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename();
    // Only the all-digit names in /proc are processes.
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string content = ReadProcFile(entry.path() / "stat");
    // pid (comm) state ppid ...: the command name may hold spaces, so read after its ')'.
    const auto close = content.rfind(')');
    // A process that ended since the listing gives an empty text and is passed over here.
    if (close == std::string::npos) continue;
    // From "412 (my door) S 400 ..." this leaves " S 400 ...", so the state is S and the parent
    // 400.
    std::istringstream rest(content.substr(close + 1));
    std::string state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid == parent) children.push_back(std::stoi(name));  // zombies too: not yet reaped
  }
  return children;
}

std::vector<pid_t> ProcessesIn(const fs::path& folder) {
  std::vector<pid_t> found;
  // The cwd links hold resolved paths, so a folder reached through a symbolic link has to be
  // resolved before comparing.
  const std::string prefix = fs::weakly_canonical(folder).string();
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ignored;
    const fs::path cwd = fs::read_symlink(entry.path() / "cwd", ignored);
    // The link cannot be read for a process that has ended or that we may not inspect.
    if (ignored) continue;
    const std::string text = cwd.string();
    // The added slash keeps /tmp/a from matching /tmp/ab.
    if (text == prefix || text.rfind(prefix + "/", 0) == 0) found.push_back(std::stoi(name));
  }
  return found;
}

}  // namespace quorl::test
