// The child runs on a pseudo-terminal of its own, 80 by 25, with standard input /dev/null. The
// terminal's output processing is off, so its bytes reach us exactly as it wrote them (an LF
// stays an LF), and they are read as the PC's console reads them into the console's grid.
//
// The terminal is kept from one child to the next: making a pseudo-terminal and tearing it down
// again costs more than the rest of a short command's start. Before each child it is put back as a
// new one is (see ChildTerminal), and it is kept only when its child's end showed as the end of the
// output, so that nothing left behind by one child can write into the next one's picture.
//
// The child shares our memory until the exec instead of copying our page tables, and we learn from
// it whether the exec worked. The child is the leader of a session of its own, and the terminal it
// opens as its standard output becomes its controlling terminal.
//
// While it draws, the screen is presented at a frame pace rather than after every read, and at
// once when it ends: a picture drawn in one go reaches the caller as one frame, never as the
// clear before it or as a half-drawn picture, and a slow child still shows its output as it comes.
#include "terminal/pty_child.h"

#include <fcntl.h>
#include <linux/sched.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>

#include "sysop/error_log.h"
#include "terminal/ansi_interpreter.h"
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

// The slave as a plain byte pipe: no output processing, no echo, no line editing. `t` gets the
// settings it has then.
bool MakeRaw(int slave, termios& t) {
  if (tcgetattr(slave, &t) != 0) return false;
  t.c_oflag &= ~OPOST;
  t.c_lflag &= ~(ECHO | ECHOE | ECHOK | ECHONL | ICANON | IEXTEN);
  t.c_iflag &= ~(ICRNL | IXON);
  return tcsetattr(slave, TCSANOW, &t) == 0;
}

winsize TerminalSize() {
  winsize size{};
  size.ws_row = kRows;
  size.ws_col = kColumns;
  return size;
}

// A pseudo-terminal for children: our end, the name a child opens for its end, and the settings
// of a new one made raw.
struct ChildTerminal {
  Fd master;
  std::string name;
  termios fresh{};
};

// A new terminal, raw and 80 by 25, with its slave open in `slave`; nothing when it cannot be
// made, with errno saying why.
std::unique_ptr<ChildTerminal> NewTerminal(Fd& slave) {
  int master_fd = -1;
  int slave_fd = -1;
  char name[PATH_MAX];
  winsize size = TerminalSize();
  if (openpty(&master_fd, &slave_fd, name, nullptr, &size) != 0) return nullptr;
  auto terminal = std::make_unique<ChildTerminal>();
  terminal->master.Reset(master_fd);
  slave.Reset(slave_fd);
  terminal->name = name;
  if (!SetCloseOnExec(master_fd) || !SetCloseOnExec(slave_fd) ||
      !MakeRaw(slave_fd, terminal->fresh))
    return nullptr;
  return terminal;
}

// Opens the slave of a terminal a child has had and puts back everything a child can change that
// outlives it, as a new terminal has it: the line discipline, the settings, the size, output
// flowing (a child may have stopped it), opening not reserved to one holder, nothing queued. One
// that is still some session's controlling terminal (something the child started made it its
// own) could not become the next child's, and is not put back.
bool Refresh(const ChildTerminal& terminal, Fd& slave) {
  pid_t session = 0;
  if (ioctl(terminal.master.get(), TIOCGSID, &session) == 0 || errno != ENOTTY) return false;
  slave.Reset(open(terminal.name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
  const int fd = slave.get();
  const int discipline = N_TTY;
  const winsize size = TerminalSize();
  return fd >= 0 && ioctl(fd, TIOCSETD, &discipline) == 0 &&
         tcsetattr(fd, TCSANOW, &terminal.fresh) == 0 && ioctl(fd, TIOCSWINSZ, &size) == 0 &&
         tcflow(fd, TCOON) == 0 && ioctl(fd, TIOCNXCL) == 0 && tcflush(fd, TCIOFLUSH) == 0;
}

// The terminal kept for the next child, taken out while a child runs so that two callers at once
// never share one.
std::mutex g_kept_mutex;
std::unique_ptr<ChildTerminal> g_kept;

std::unique_ptr<ChildTerminal> TakeKeptTerminal() {
  const std::lock_guard<std::mutex> lock(g_kept_mutex);
  return std::move(g_kept);
}

void KeepTerminal(std::unique_ptr<ChildTerminal> terminal) {
  const std::lock_guard<std::mutex> lock(g_kept_mutex);
  if (!g_kept) g_kept = std::move(terminal);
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

#if defined(__x86_64__)
// The usual start, posix_spawn, makes sure in the child that no handler of ours can run there
// (it shares our memory until the exec) by looking at every signal's disposition and resetting
// the caught ones, a hundred-odd system calls for each child while we wait. clone3 can reset the
// handlers itself (CLONE_CLEAR_SIGHAND), so the child here does only what the start asks for.
// Kernels without it (before 5.5, or where a sandbox refuses clone3) get posix_spawn.

// What the child needs, prepared by the parent: it may call no allocator and take no lock.
struct ChildStart {
  const char* program;
  char* const* argv;
  char* const* envp;
  const char* terminal;
  sigset_t to_default;  // the ignored signals it gets back at their defaults
  int error;            // why the start failed, written by the child before it ends
};

// The kernel's form of a signal action.
struct KernelSigaction {
  void (*handler)(int);
  unsigned long flags;
  void (*restorer)();
  unsigned long mask;
};

// Makes the child with `args` and runs `child(start)` in it on the stack `args` gives; the parent
// gets the child's id or a negated errno. The child's function never returns.
extern "C" long QuorlCloneAndRun(clone_args* args, std::size_t size, void (*child)(ChildStart*),
                                 ChildStart* start);
asm(R"(
  .text
  .p2align 4
  .type QuorlCloneAndRun,@function
QuorlCloneAndRun:
  mov %rdx, %r8
  mov %rcx, %r9
  mov $435, %eax
  syscall
  test %rax, %rax
  jz 1f
  ret
1:
  xor %ebp, %ebp
  mov %r9, %rdi
  call *%r8
  ud2
  .size QuorlCloneAndRun, .-QuorlCloneAndRun
)");

// Each step a plain system call, on the stack the parent lent: nothing here may touch memory we
// need unchanged, nor leave marks on that stack that a sanitizer would later take for ours.
__attribute__((no_sanitize("address", "undefined"))) [[noreturn]] void StartChild(
    ChildStart* start) {
  const KernelSigaction default_action{SIG_DFL, 0, nullptr, 0};
  const unsigned long none = 0;
  long fd = -1;
  if (syscall(SYS_setsid) < 0) goto failed;
  // Opened after the new session is made, the terminal becomes the child's controlling one.
  fd = syscall(SYS_openat, AT_FDCWD, start->terminal, O_RDWR, 0);
  if (fd < 0) goto failed;
  if (fd != STDOUT_FILENO) {
    if (syscall(SYS_dup2, fd, STDOUT_FILENO) < 0) goto failed;
    syscall(SYS_close, fd);
  }
  if (syscall(SYS_dup2, STDOUT_FILENO, STDERR_FILENO) < 0) goto failed;
  fd = syscall(SYS_openat, AT_FDCWD, "/dev/null", O_RDONLY, 0);
  if (fd < 0) goto failed;
  if (fd != STDIN_FILENO) {
    if (syscall(SYS_dup2, fd, STDIN_FILENO) < 0) goto failed;
    syscall(SYS_close, fd);
  }
  // Nothing else of ours goes with it: no descriptor of the real terminal or of our files.
  if (syscall(SYS_close_range, STDERR_FILENO + 1, ~0U, 0) < 0) goto failed;
  for (int sig = 1; sig < NSIG; ++sig)
    if (sigismember(&start->to_default, sig) == 1 &&
        syscall(SYS_rt_sigaction, sig, &default_action, nullptr, sizeof none) < 0)
      goto failed;
  if (syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, sizeof none) < 0) goto failed;
  syscall(SYS_execve, start->program, start->argv, start->envp);
failed:
  start->error = errno;
  syscall(SYS_exit_group, 127);
  __builtin_unreachable();
}

std::atomic<bool> g_clone_refused{false};

// 0 with the child's id in `pid`, the error that stopped it, or ENOSYS when this way of starting
// is not there.
int CloneChild(const char* program, char* const* argv, char* const* envp, const char* terminal,
               pid_t& pid) {
  if (g_clone_refused.load(std::memory_order_relaxed)) return ENOSYS;
  ChildStart start{program, argv, envp, terminal, tty::OwnIgnoredSignals(), 0};
  // The child runs on this until its exec, while we wait.
  alignas(64) char stack[32 * 1024];
  clone_args args{};
  args.flags = CLONE_VM | CLONE_VFORK | CLONE_CLEAR_SIGHAND;
  args.exit_signal = SIGCHLD;
  args.stack = reinterpret_cast<std::uintptr_t>(stack);
  args.stack_size = sizeof stack;
  // Nothing reaches a handler of ours in the child before its handlers are cleared.
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &before);
  const long result = QuorlCloneAndRun(&args, sizeof args, StartChild, &start);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (result < 0) {
    if (result == -ENOSYS || result == -EINVAL || result == -EPERM) {
      g_clone_refused.store(true, std::memory_order_relaxed);
      return ENOSYS;
    }
    return static_cast<int>(-result);
  }
  pid = static_cast<pid_t>(result);
  if (start.error != 0) {
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    // A kernel without one of the child's calls (close_range came after clone3) refuses it too.
    if (start.error == ENOSYS) g_clone_refused.store(true, std::memory_order_relaxed);
    return start.error;
  }
  return 0;
}
#else
int CloneChild(const char*, char* const*, char* const*, const char*, pid_t&) { return ENOSYS; }
#endif

// Starts the child on `terminal`: 0 with its id in `pid`, or the error that stopped it.
int Start(const std::string& program, const std::vector<std::string>& args,
          const std::vector<std::string>& env, const char* terminal, pid_t& pid) {
  const std::vector<char*> argv = ArgvOf(program, args);
  const std::vector<char*> envp = EnvpOf(env);
  const int error = CloneChild(program.c_str(), argv.data(), envp.data(), terminal, pid);
  if (error != ENOSYS) return error;
  SpawnSettings settings;
  if (const int settings_error = settings.For(terminal); settings_error != 0) return settings_error;
  return posix_spawn(&pid, program.c_str(), settings.actions(), settings.attributes(), argv.data(),
                     envp.data());
}

void Reap(pid_t pid) {
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

// How a drain ended, and whether output read since the last frame is still to be shown.
struct DrainEnd {
  bool closed_by_everyone = false;
  bool to_show = false;
};

// Reads the child's output into the console until the terminal is closed by everyone or, when the
// child has ended and something it left behind keeps the terminal open, until that goes quiet.
// The watched input is read whenever it has something, without holding up either.
DrainEnd Drain(int master, pid_t pid, AnsiParser& parser, ChildScreen& screen, Console& console,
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
      return {false, present_at != kNever};
    }
    if (watching && fds[1].revents != 0 && !input.read()) watching = false;
    if (fds[0].revents != 0) {
      const ssize_t n = read(master, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      // EIO: every holder has closed the slave.
      if (n <= 0) return {n < 0 && errno == EIO, present_at != kNever};
      parser.Feed(std::string_view(buffer, static_cast<std::size_t>(n)));
      if (console.Cursor().shape != CursorShape::kHidden)
        console.ShowCursor(console.Cursor().shape, screen.Cursor());
      if (present_at == kNever) present_at = Clock::now() + kFrameInterval;
      if (reaped) {
        if (Clock::now() - exited_at > kMostAfterExit) return {false, present_at != kNever};
        next_look = Clock::now() + milliseconds(kQuietAfterExitMs);
      }
      continue;
    }
    const Clock::time_point now = Clock::now();
    if (now < next_look) continue;  // only the input had something, or a frame was due
    if (reaped) return {false, present_at != kNever};  // ended, and quiet since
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

  // A kept terminal that cannot be put back as new is let go, and a new one made.
  Fd slave;
  std::unique_ptr<ChildTerminal> terminal = TakeKeptTerminal();
  if (terminal && !Refresh(*terminal, slave)) terminal.reset();
  if (!terminal) terminal = NewTerminal(slave);
  if (!terminal) return NotStarted(program, errno);

  pid_t pid = -1;
  const int spawn_error = Start(program, args, env, terminal->name.c_str(), pid);
  // Only the child may hold the terminal, so that its end shows as the end of the output.
  slave.Reset();
  if (spawn_error != 0) {
    KeepTerminal(std::move(terminal));
    return NotStarted(program, spawn_error);
  }

  Grid& grid = console.MutableScreen();
  ChildScreen screen(grid, console.HardwareCursor(), [&console] { console.Beep(); });
  AnsiParser parser(screen);
  bool reaped = false;
  const DrainEnd end =
      Drain(terminal->master.get(), pid, parser, screen, console, present, input, reaped);
  // The end of the output is shown at once, not at the next frame's time.
  if (end.to_show && present) present();
  if (!reaped) Reap(pid);
  // Kept only when nothing the child left behind holds it, and so can write into the next one.
  if (end.closed_by_everyone) KeepTerminal(std::move(terminal));

  cursor_out = screen.Cursor();
  return SpawnResult::kRan;
}

}  // namespace quorl
