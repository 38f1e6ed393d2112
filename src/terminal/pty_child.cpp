// The child runs on a pseudo-terminal of its own, 80 by 25, with standard input /dev/null. The
// terminal's output processing is off, so its bytes reach us exactly as it wrote them (an LF
// stays an LF), and they are read as the PC's console reads them into the console's grid.
//
// It is started with posix_spawn, which shares our memory until the exec instead of copying our
// page tables, and tells us itself whether the exec worked. The child is the leader of a session
// of its own, and the terminal it opens as its standard output becomes its controlling terminal.
//
// While it draws, the screen is presented at a frame pace rather than after every read, and at
// once when it ends: a picture drawn in one go reaches the caller as one frame, never as the
// clear before it or as a half-drawn picture, and a slow child still shows its output as it comes.
#include "terminal/pty_child.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>

#include "terminal/ansi_interpreter.h"
#include "terminal/error_log.h"
#include "terminal/tty.h"

namespace quorl {

namespace {

// How long to wait for more output once the child has ended while something it left behind still
// holds the terminal open, and the most we give such a straggler in all.
constexpr int kQuietAfterExitMs = 100;
constexpr auto kMostAfterExit = std::chrono::seconds(2);
// While the child runs and writes nothing, how often to look whether it has ended.
constexpr int kExitCheckMs = 20;
constexpr std::size_t kChunk = 4096;
// How long output gathers before it is shown: about 60 frames a second.
constexpr auto kFrameInterval = std::chrono::milliseconds(16);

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

// The spawn's settings, freed at the end of the scope.
class SpawnSettings {
 public:
  SpawnSettings() {
    ok_ = posix_spawnattr_init(&attributes_) == 0;
    ok_ = posix_spawn_file_actions_init(&actions_) == 0 && ok_;
  }
  ~SpawnSettings() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attributes_);
  }
  SpawnSettings(const SpawnSettings&) = delete;
  SpawnSettings& operator=(const SpawnSettings&) = delete;

  // 0, or the error that stopped the settings.
  int For(const char* terminal) {
    if (!ok_) return ENOMEM;
    // The signals as a fresh program has them: nothing blocked, and the ones we ignore back at
    // their defaults (those we catch are reset by the exec itself).
    sigset_t none;
    sigemptyset(&none);
    const sigset_t ours = tty::OwnIgnoredSignals();
    int error = posix_spawnattr_setsigmask(&attributes_, &none);
    if (error == 0) error = posix_spawnattr_setsigdefault(&attributes_, &ours);
    if (error == 0)
      error = posix_spawnattr_setflags(
          &attributes_, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // Opened after the new session is made, the terminal becomes the child's controlling one.
    if (error == 0)
      error = posix_spawn_file_actions_addopen(&actions_, STDOUT_FILENO, terminal, O_RDWR, 0);
    if (error == 0)
      error = posix_spawn_file_actions_adddup2(&actions_, STDOUT_FILENO, STDERR_FILENO);
    if (error == 0)
      error = posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // Nothing else of ours goes with it: no descriptor of the real terminal or of our files.
    if (error == 0) error = posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1);
    return error;
  }

  const posix_spawnattr_t* attributes() const { return &attributes_; }
  const posix_spawn_file_actions_t* actions() const { return &actions_; }

 private:
  posix_spawnattr_t attributes_;
  posix_spawn_file_actions_t actions_;
  bool ok_ = false;
};

void Reap(pid_t pid) {
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

// Reads the child's output into the console until the terminal is closed by everyone or, when the
// child has ended and something it left behind keeps the terminal open, until that goes quiet.
// The watched input is read whenever it has something, without holding up either. Answers
// whether output read since the last frame is still to be shown.
bool Drain(int master, pid_t pid, AnsiParser& parser, ChildScreen& screen, Console& console,
           const std::function<void()>& present, const InputWatch& input, bool& reaped) {
  using Clock = std::chrono::steady_clock;
  using std::chrono::milliseconds;
  Clock::time_point exited_at;
  // When the output read since the last frame is to be shown; never while nothing waits.
  constexpr Clock::time_point kNever = Clock::time_point::max();
  Clock::time_point present_at = kNever;
  // While the child runs: when to look again whether it has ended; after that: when the output
  // counts as gone quiet.
  Clock::time_point next_look = Clock::now() + milliseconds(kExitCheckMs);
  bool watching = input.fd >= 0 && input.read;
  char buffer[kChunk];
  for (;;) {
    if (present_at != kNever && Clock::now() >= present_at) {
      present_at = kNever;
      if (present) present();
    }
    const Clock::time_point until = std::min(next_look, present_at);
    const auto wait = std::chrono::ceil<milliseconds>(until - Clock::now());
    pollfd fds[2] = {{master, POLLIN, 0}, {input.fd, POLLIN, 0}};
    const int ready =
        poll(fds, watching ? 2 : 1, static_cast<int>(std::max<long long>(0, wait.count())));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return present_at != kNever;
    }
    if (watching && fds[1].revents != 0 && !input.read()) watching = false;
    if (fds[0].revents != 0) {
      const ssize_t n = read(master, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return present_at != kNever;  // EIO: every writer has closed the terminal
      parser.Feed(std::string_view(buffer, static_cast<std::size_t>(n)));
      if (console.Cursor().shape != CursorShape::kHidden)
        console.ShowCursor(console.Cursor().shape, screen.Cursor());
      if (present_at == kNever) present_at = Clock::now() + kFrameInterval;
      if (reaped) {
        if (Clock::now() - exited_at > kMostAfterExit) return present_at != kNever;
        next_look = Clock::now() + milliseconds(kQuietAfterExitMs);
      }
      continue;
    }
    const Clock::time_point now = Clock::now();
    if (now < next_look) continue;            // only the input had something, or a frame was due
    if (reaped) return present_at != kNever;  // ended, and quiet since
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
  char terminal[PATH_MAX];
  winsize size{};
  size.ws_row = kRows;
  size.ws_col = kColumns;
  if (openpty(&master_fd, &slave_fd, terminal, nullptr, &size) != 0)
    return NotStarted(program, errno);
  Fd master(master_fd);
  Fd slave(slave_fd);
  if (!SetCloseOnExec(master.get()) || !SetCloseOnExec(slave.get()) || !MakeRaw(slave.get()) ||
      ioctl(slave.get(), TIOCSWINSZ, &size) != 0)
    return NotStarted(program, errno);

  SpawnSettings settings;
  if (const int error = settings.For(terminal); error != 0) return NotStarted(program, error);
  const std::vector<char*> argv = ArgvOf(program, args);
  const std::vector<char*> envp = EnvpOf(env);
  pid_t pid = -1;
  const int spawn_error = posix_spawn(&pid, program.c_str(), settings.actions(),
                                      settings.attributes(), argv.data(), envp.data());
  // Only the child may hold the terminal, so that its end shows as the end of the output.
  slave.Reset();
  if (spawn_error != 0) return NotStarted(program, spawn_error);

  Grid& grid = console.MutableScreen();
  ChildScreen screen(grid, console.HardwareCursor(), [&console] { console.Beep(); });
  AnsiParser parser(screen);
  bool reaped = false;
  // The end of the output is shown at once, not at the next frame's time.
  if (Drain(master.get(), pid, parser, screen, console, present, input, reaped) && present)
    present();
  if (!reaped) Reap(pid);

  cursor_out = screen.Cursor();
  return SpawnResult::kRan;
}

}  // namespace quorl
