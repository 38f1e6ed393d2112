#include "terminal/tty.h"

#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "console/write_all.h"
#include "sysop/error_log.h"

namespace quorl::tty {

namespace {

int g_termios_fd = -1;
termios g_saved{};
termios g_raw{};
volatile sig_atomic_t g_raw_active = 0;

// Two buffers, so that a handler never sees one half rewritten: the main program fills the one
// not in use and then switches the index. Each has room for the end on a terminal too small for
// the screen: 25 rows of 80 glyphs of up to three bytes each, with their line ends.
constexpr std::size_t kMaxRestoreBytes = 8192;
struct RestoreBuffer {
  char bytes[kMaxRestoreBytes];
  std::size_t size;
};
RestoreBuffer g_restore[2];
volatile sig_atomic_t g_restore_index = 0;
volatile sig_atomic_t g_restore_pending = 0;
int g_restore_fd = -1;

int g_wake[2] = {-1, -1};
volatile sig_atomic_t g_resized = 0;
volatile sig_atomic_t g_resumed = 0;

// Every signal whose default action ends the process, besides the crashes below and SIGKILL.
// SIGXCPU, SIGSYS and SIGTRAP dump core, but are not faults that repeat when a handler returns:
// they are raised again with the default action, which still dumps core. The real-time signals
// are added at installation (their range is known only at run time).
constexpr int kTerminatingSignals[] = {SIGTERM, SIGHUP,    SIGINT,    SIGQUIT, SIGUSR1,
                                       SIGUSR2, SIGALRM,   SIGVTALRM, SIGPROF, SIGIO,
                                       SIGPWR,  SIGSTKFLT, SIGXCPU,   SIGSYS,  SIGTRAP};
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
struct sigaction g_previous_crash[sizeof kCrashSignals / sizeof kCrashSignals[0]];
// Ignored: their failures come back from the write that caused them.
constexpr int kIgnoredSignals[] = {SIGPIPE, SIGXFSZ};

// Blocked while any handler that restores the terminal runs, so none cuts into another.
sigset_t g_ending_mask;

void (*volatile g_emergency_cleanup)() = nullptr;

void Wake() {
  if (g_wake[1] >= 0) {
    const char c = 0;
    [[maybe_unused]] ssize_t ignored = write(g_wake[1], &c, 1);
  }
}

void SetHandler(int sig, void (*handler)(int), struct sigaction* previous = nullptr) {
  struct sigaction action {};
  action.sa_handler = handler;
  // Nothing else that restores the terminal may cut into a handler that is doing so.
  action.sa_mask = g_ending_mask;
  action.sa_flags = SA_RESTART;
  sigaction(sig, &action, previous);
}

void SetDefault(int sig) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(sig, &action, nullptr);
}

void Unblock(int sig) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

bool IgnoredAtStart(int sig) {
  struct sigaction current {};
  sigaction(sig, nullptr, &current);
  return current.sa_handler == SIG_IGN;
}

void OnTerminate(int sig) {
  RunEmergencyCleanup();
  RestoreTerminal();
  SetDefault(sig);
  Unblock(sig);
  raise(sig);
  _exit(128 + sig);  // not reached: the default action ends the process
}

void OnCrash(int sig, siginfo_t* info, void*) {
  const int saved_errno = errno;
  RunEmergencyCleanup();
  RestoreTerminal();
  for (std::size_t i = 0; i < sizeof kCrashSignals / sizeof kCrashSignals[0]; ++i)
    if (kCrashSignals[i] == sig) sigaction(sig, &g_previous_crash[i], nullptr);
  errno = saved_errno;
  // A fault repeats when the handler returns and meets the previous handler with its real
  // details; a signal that was sent (abort(), kill) has to be raised again.
  if (info == nullptr || info->si_code <= 0) {
    Unblock(sig);
    raise(sig);
  }
}

void OnStop(int) {
  const int saved_errno = errno;
  const bool was_raw = g_raw_active;
  const bool had_restore_bytes = g_restore_pending;
  RestoreTerminal();
  SetDefault(SIGTSTP);
  Unblock(SIGTSTP);
  raise(SIGTSTP);  // stopped here until SIGCONT
  SetHandler(SIGTSTP, OnStop);
  if (was_raw && tcsetattr(g_termios_fd, TCSANOW, &g_raw) == 0) g_raw_active = 1;
  g_restore_pending = had_restore_bytes;
  g_resumed = 1;
  Wake();
  errno = saved_errno;
}

void OnContinue(int) {
  const int saved_errno = errno;
  g_resumed = 1;
  Wake();
  errno = saved_errno;
}

void OnResize(int) {
  const int saved_errno = errno;
  g_resized = 1;
  Wake();
  errno = saved_errno;
}

}  // namespace

bool EnterRawMode(int fd) {
  termios settings{};
  if (tcgetattr(fd, &settings) != 0) return false;
  if (!g_raw_active) g_saved = settings;
  g_termios_fd = fd;
  g_raw = g_saved;
  g_raw.c_iflag &=
      ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY | IMAXBEL);
  g_raw.c_oflag &= ~OPOST;
  g_raw.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  g_raw.c_cflag &= ~(CSIZE | PARENB);
  g_raw.c_cflag |= CS8;
  g_raw.c_cc[VMIN] = 1;
  g_raw.c_cc[VTIME] = 0;
  if (tcsetattr(fd, TCSANOW, &g_raw) != 0) return false;
  g_raw_active = 1;
  return true;
}

void ReapplyRawMode() {
  if (g_termios_fd < 0) return;
  if (tcsetattr(g_termios_fd, TCSANOW, &g_raw) == 0) g_raw_active = 1;
}

void SetRestoreOutput(int fd) { g_restore_fd = fd; }

void SetRestoreBytes(std::string_view bytes) {
  const int next = 1 - g_restore_index;
  const std::size_t size = bytes.size() < kMaxRestoreBytes ? bytes.size() : kMaxRestoreBytes;
  std::memcpy(g_restore[next].bytes, bytes.data(), size);
  g_restore[next].size = size;
  g_restore_index = next;
  g_restore_pending = 1;
}

void RestoreTerminal() {
  if (g_restore_pending && g_restore_fd >= 0) {
    g_restore_pending = 0;
    const RestoreBuffer& buffer = g_restore[g_restore_index];
    WriteAll(g_restore_fd, buffer.bytes, buffer.size);
  }
  if (g_raw_active) {
    g_raw_active = 0;
    tcsetattr(g_termios_fd, TCSANOW, &g_saved);
  }
  error_log::FlushWaiting();
}

void InstallSignalHandlers() {
  static bool installed = false;  // a second time would make our handler its own "previous"
  if (installed) return;
  installed = true;
  if (g_wake[0] < 0 && pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) != 0) g_wake[0] = g_wake[1] = -1;
  sigemptyset(&g_ending_mask);
  for (int sig : kTerminatingSignals) sigaddset(&g_ending_mask, sig);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) sigaddset(&g_ending_mask, sig);
  sigaddset(&g_ending_mask, SIGTSTP);
  for (int sig : kTerminatingSignals)
    if (!IgnoredAtStart(sig)) SetHandler(sig, OnTerminate);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig)
    if (!IgnoredAtStart(sig)) SetHandler(sig, OnTerminate);
  for (int sig : kIgnoredSignals) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(sig, &ignore, nullptr);
  }
  for (std::size_t i = 0; i < sizeof kCrashSignals / sizeof kCrashSignals[0]; ++i) {
    struct sigaction action {};
    action.sa_sigaction = OnCrash;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigaction(kCrashSignals[i], &action, &g_previous_crash[i]);
  }
  if (!IgnoredAtStart(SIGTSTP)) SetHandler(SIGTSTP, OnStop);
  SetHandler(SIGCONT, OnContinue);
  SetHandler(SIGWINCH, OnResize);
}

sigset_t OwnIgnoredSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kIgnoredSignals) sigaddset(&set, sig);
  return set;
}

void SetEmergencyCleanup(void (*cleanup)()) { g_emergency_cleanup = cleanup; }

void RunEmergencyCleanup() {
  void (*const cleanup)() = g_emergency_cleanup;
  g_emergency_cleanup = nullptr;
  if (cleanup != nullptr) cleanup();
}

int WakeFd() { return g_wake[0]; }

void EmptyWakeFd() {
  if (g_wake[0] < 0) return;
  char drain[64];
  while (read(g_wake[0], drain, sizeof drain) > 0) {
  }
}

SignalEvents TakeSignalEvents() {
  SignalEvents events;
  events.resized = g_resized;
  events.resumed = g_resumed;
  g_resized = 0;
  g_resumed = 0;
  return events;
}

}  // namespace quorl::tty
