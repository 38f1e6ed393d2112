// The child runs on a pseudo-terminal of its own, 80 by 25, with standard input /dev/null. The
// terminal's output processing is off, so its bytes reach us exactly as it wrote them (an LF
// stays an LF), and they are read as the PC's console reads them into the console's grid. A
// close-on-exec pipe tells us whether the exec worked: it closes without a word when it did and
// carries the errno when it did not.
#include "terminal/pty_child.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "terminal/ansi_interpreter.h"
#include "terminal/error_log.h"

namespace quorl {

namespace {

// How long to wait for more output once the child has ended while something it left behind still
// holds the terminal open, and the most we give such a straggler in all.
constexpr int kQuietAfterExitMs = 100;
constexpr auto kMostAfterExit = std::chrono::seconds(2);
// While the child runs and writes nothing, how often to look whether it has ended.
constexpr int kExitCheckMs = 20;
constexpr std::size_t kChunk = 4096;

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { Reset(); }
  int get() const { return fd_; }
  void Reset(int fd = -1) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

SpawnResult FromErrno(int error) {
  return error == ENOMEM || error == EAGAIN ? SpawnResult::kOutOfMemory : SpawnResult::kCannotStart;
}

// A child that could not be started is a fault of the set-up (COMSPEC, a missing interpreter),
// which the caller's screen reports in the PC's words and the sysop's log names plainly.
SpawnResult NotStarted(const std::string& program, int error) {
  error_log::Line("quorl: cannot run " + program + ": " + std::strerror(error));
  return FromErrno(error);
}

bool SetCloseOnExec(int fd) { return fcntl(fd, F_SETFD, FD_CLOEXEC) == 0; }

// The slave as a plain byte pipe: no output processing, no echo, no line editing.
bool MakeRaw(int slave) {
  termios t{};
  if (tcgetattr(slave, &t) != 0) return false;
  t.c_oflag &= ~OPOST;
  t.c_lflag &= ~(ECHO | ECHOE | ECHOK | ECHONL | ICANON | IEXTEN);
  t.c_iflag &= ~(ICRNL | IXON);
  return tcsetattr(slave, TCSANOW, &t) == 0;
}

std::vector<char*> ArgvOf(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

std::vector<char*> EnvpOf(const std::vector<std::string>& env) {
  std::vector<char*> envp;
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  return envp;
}

// After fork: only async-signal-safe calls until the exec.
[[noreturn]] void BecomeChild(int slave, int null_input, int status_pipe, char* const argv[],
                              char* const envp[]) {
  // A child starts with the signals as a fresh program has them, whatever our terminal host set.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int s = 1; s < NSIG; ++s)
    if (s != SIGKILL && s != SIGSTOP) sigaction(s, &dfl, nullptr);

  if (setsid() < 0 || ioctl(slave, TIOCSCTTY, 0) < 0 || dup2(null_input, STDIN_FILENO) < 0 ||
      dup2(slave, STDOUT_FILENO) < 0 || dup2(slave, STDERR_FILENO) < 0) {
    const int error = errno;
    (void)!write(status_pipe, &error, sizeof error);
    _exit(127);
  }
  // Nothing else of ours goes with it: no descriptor of the real terminal or of our files. Where
  // the kernel cannot do this, the descriptors we opened ourselves are close-on-exec anyway.
  close_range(STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC);
  execve(argv[0], argv, envp);
  const int error = errno;
  (void)!write(status_pipe, &error, sizeof error);
  _exit(127);
}

void Reap(pid_t pid) {
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

// Reads the child's output into the console until the terminal is closed by everyone or, when the
// child has ended and something it left behind keeps the terminal open, until that goes quiet.
// The watched input is read whenever it has something, without holding up either.
void Drain(int master, pid_t pid, AnsiParser& parser, ChildScreen& screen, Console& console,
           const std::function<void()>& present, const InputWatch& input, bool& reaped) {
  using Clock = std::chrono::steady_clock;
  using std::chrono::milliseconds;
  Clock::time_point exited_at;
  // While the child runs: when to look again whether it has ended; after that: when the output
  // counts as gone quiet.
  Clock::time_point next_look = Clock::now() + milliseconds(kExitCheckMs);
  bool watching = input.fd >= 0 && input.read;
  char buffer[kChunk];
  for (;;) {
    const auto wait = std::chrono::duration_cast<milliseconds>(next_look - Clock::now());
    pollfd fds[2] = {{master, POLLIN, 0}, {input.fd, POLLIN, 0}};
    const int ready =
        poll(fds, watching ? 2 : 1, static_cast<int>(std::max<long long>(0, wait.count())));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (watching && fds[1].revents != 0 && !input.read()) watching = false;
    if (fds[0].revents != 0) {
      const ssize_t n = read(master, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;  // EIO: every writer has closed the terminal
      parser.Feed(std::string_view(buffer, static_cast<std::size_t>(n)));
      if (console.Cursor().shape != CursorShape::kHidden)
        console.ShowCursor(console.Cursor().shape, screen.Cursor());
      if (present) present();
      if (reaped) {
        if (Clock::now() - exited_at > kMostAfterExit) return;
        next_look = Clock::now() + milliseconds(kQuietAfterExitMs);
      }
      continue;
    }
    const Clock::time_point now = Clock::now();
    if (now < next_look) continue;  // only the input had something
    if (reaped) return;             // ended, and quiet since
    int status = 0;
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid || (done < 0 && errno == ECHILD)) {
      reaped = true;
      exited_at = now;
      next_look = now + milliseconds(kQuietAfterExitMs);
    } else {
      next_look = now + milliseconds(kExitCheckMs);
    }
  }
}

}  // namespace

SpawnResult RunChildOnPty(const std::string& program, const std::vector<std::string>& args,
                          const std::vector<std::string>& env, Console& console,
                          Position& cursor_out, const std::function<void()>& present,
                          const InputWatch& input) {
  cursor_out = console.HardwareCursor();

  int master_fd = -1;
  int slave_fd = -1;
  winsize size{};
  size.ws_row = kRows;
  size.ws_col = kColumns;
  if (openpty(&master_fd, &slave_fd, nullptr, nullptr, &size) != 0)
    return NotStarted(program, errno);
  Fd master(master_fd);
  Fd slave(slave_fd);
  if (!SetCloseOnExec(master.get()) || !SetCloseOnExec(slave.get()) || !MakeRaw(slave.get()) ||
      ioctl(slave.get(), TIOCSWINSZ, &size) != 0)
    return NotStarted(program, errno);

  Fd null_input(open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (null_input.get() < 0) return NotStarted(program, errno);
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return NotStarted(program, errno);
  Fd status_read(pipe_fds[0]);
  Fd status_write(pipe_fds[1]);

  // Everything the child needs is built before the fork.
  const std::vector<char*> argv = ArgvOf(program, args);
  const std::vector<char*> envp = EnvpOf(env);

  const pid_t pid = fork();
  if (pid < 0) return NotStarted(program, errno);
  if (pid == 0)
    BecomeChild(slave.get(), null_input.get(), status_write.get(), argv.data(), envp.data());

  // Only the child may hold the slave, so that its end shows as the end of the output.
  slave.Reset();
  status_write.Reset();
  null_input.Reset();

  int exec_error = 0;
  ssize_t got;
  while ((got = read(status_read.get(), &exec_error, sizeof exec_error)) < 0 && errno == EINTR) {
  }
  if (got > 0) {
    Reap(pid);
    return NotStarted(program, exec_error);
  }

  Grid& grid = console.MutableScreen();
  ChildScreen screen(grid, console.HardwareCursor(), [&console] { console.Beep(); });
  AnsiParser parser(screen);
  bool reaped = false;
  Drain(master.get(), pid, parser, screen, console, present, input, reaped);
  if (!reaped) Reap(pid);

  cursor_out = screen.Cursor();
  return SpawnResult::kRan;
}

}  // namespace quorl
