// The terminal host on a pseudo-terminal of our own: the test holds the terminal's side (what a
// terminal emulator would see and type), the host the program's side.
#include "terminal/terminal_host.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "console/console.h"
#include "terminal/key_decoder.h"
#include "terminal/tty.h"

namespace quorl {
namespace {

using namespace std::chrono_literals;

class PtyHostTest : public ::testing::Test {
 protected:
  PtyHostTest() {
    winsize size{};
    size.ws_row = kRows;
    size.ws_col = kColumns;
    if (openpty(&terminal_, &program_, nullptr, nullptr, &size) != 0) ADD_FAILURE() << "openpty";
    tcgetattr(program_, &before_);
  }
  ~PtyHostTest() override {
    host_.reset();
    close(program_);
    close(terminal_);
  }

  void MakeHost(RenderOptions render = {}, bool plain_terminal = false,
                bool signal_handlers = false) {
    TerminalHostOptions options;
    options.in_fd = options.out_fd = program_;
    options.render = render;
    options.plain_terminal = plain_terminal;
    options.install_signal_handlers = signal_handlers;
    host_ = MakeTerminalHost(options);
  }

  bool SettingsAreBack() {
    termios now{};
    tcgetattr(program_, &now);
    return std::memcmp(&before_, &now, sizeof now) == 0;
  }

  void Type(std::string_view bytes) {
    ASSERT_EQ(write(terminal_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  // Everything the host has written so far.
  std::string Shown() {
    std::string out;
    char buffer[4096];
    pollfd fd{terminal_, POLLIN, 0};
    while (poll(&fd, 1, 50) > 0) {
      const ssize_t n = read(terminal_, buffer, sizeof buffer);
      if (n <= 0) break;
      out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
  }

  // How a child process ends that runs `program` on the program's side while the terminal's
  // side is closed a moment after it starts; -1 when it could not be started.
  int StatusOnceTheTerminalCloses(const std::function<void()>& program) {
    const pid_t child = fork();
    if (child < 0) {
      ADD_FAILURE() << "fork";
      return -1;
    }
    if (child == 0) {
      close(terminal_);
      program();
      _exit(0);  // not reached: the program ends the process
    }
    usleep(100000);
    close(terminal_);
    terminal_ = -1;
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    return status;
  }

  int terminal_ = -1, program_ = -1;
  termios before_{};
  std::unique_ptr<Host> host_;
};

TEST_F(PtyHostTest, RawModeWhileRunningAndTheSettingsBackAfter) {
  MakeHost();
  termios raw{};
  tcgetattr(program_, &raw);
  EXPECT_FALSE(raw.c_lflag & (ISIG | ICANON | ECHO | IEXTEN));
  EXPECT_FALSE(raw.c_iflag & (IXON | ICRNL));
  EXPECT_FALSE(raw.c_oflag & OPOST);
  EXPECT_TRUE(host_->StdinIsKeyboard());
  EXPECT_TRUE(host_->StdoutIsScreen());
  EXPECT_NE(Shown().find("\x1b[?1036h"), std::string::npos);

  host_.reset();
  termios after{};
  tcgetattr(program_, &after);
  EXPECT_EQ(std::memcmp(&before_, &after, sizeof after), 0);
  const std::string end = Shown();
  EXPECT_NE(end.find("\x1b[?25h"), std::string::npos);
  EXPECT_NE(end.find("\x1b[?1036l"), std::string::npos);
}

TEST_F(PtyHostTest, KeysAndTheLoneEscapeTimeout) {
  MakeHost();
  EXPECT_EQ(host_->ReadKey(false).kind, KeyEvent::Kind::kNone);
  Type("\x1b[A");
  EXPECT_EQ(host_->ReadKey(true).key, std::string("\0\x48", 2));
  Type("\x03");  // Ctrl-C is a key, not a signal
  EXPECT_EQ(host_->ReadKey(true).key, "\x03");

  Type("\x1b");
  // Without waiting, a fresh Esc is not decided yet ...
  EXPECT_EQ(host_->ReadKey(false).kind, KeyEvent::Kind::kNone);
  // ... and a wait decides it when its timeout has passed.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(host_->ReadKey(true).key, "\x1b");
  EXPECT_GE(std::chrono::steady_clock::now() - start, KeyDecoder::kEscTimeout - 2ms);

  Type("\x1b[1;5");
  EXPECT_EQ(host_->ReadKey(false).kind, KeyEvent::Kind::kNone);
  Type("D");
  EXPECT_EQ(host_->ReadKey(true).key, std::string("\0\x73", 2));
}

TEST_F(PtyHostTest, DiscardKeysThrowsAwayWhatWaits) {
  MakeHost();
  Type("abc\x1b[");
  usleep(20000);
  host_->DiscardKeys();
  Type("d");
  EXPECT_EQ(host_->ReadKey(true).key, "d");
}

TEST_F(PtyHostTest, PresentSendsOnlyChangesAndNothingForNoChange) {
  MakeHost();
  Shown();
  Grid grid;
  grid.At(1, 1) = Cell{251, 0x1F};
  host_->Present(grid, {});
  const std::string first = Shown();
  EXPECT_NE(first.find("\u221a"), std::string::npos);
  host_->Present(grid, {});
  EXPECT_EQ(Shown(), "");
  grid.At(2, 2).ch = 236;
  host_->Present(grid, {});
  // From the end of the last change, in the colours it left: down one, back to light grey.
  EXPECT_EQ(Shown(), "\x1b[B\x1b[22;37;40m\u221e");
}

TEST_F(PtyHostTest, BellGoesOutAtOnce) {
  MakeHost();
  Shown();
  host_->Bell();
  EXPECT_EQ(Shown(), "\a");
}

TEST_F(PtyHostTest, TerminalGoneEndsTheProgramWithStatusOne) {
  const int status = StatusOnceTheTerminalCloses([this] {
    MakeHost();
    for (;;) host_->ReadKey(true);  // ends the process when the terminal goes away
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
}

TEST_F(PtyHostTest, KeysTypedWhileAChildRunsKeepTheirTimingAndComeAfterItInOrder) {
  MakeHost();
  Console console(*host_);
  // Esc, a pause, Enter: read at once after the child they would make one Alt+Enter, which the
  // PC drops. Then 6, 6, Esc, 4 typed at a typist's pace.
  std::thread typist([this] {
    for (std::string_view key : {"\x1b", "\r", "6", "6", "\x1b", "4"}) {
      Type(key);
      std::this_thread::sleep_for(KeyDecoder::kEscTimeout + 50ms);
    }
  });
  Position cursor{};
  const SpawnResult result =
      host_->RunChild("/bin/sh", {"-c", "sleep 1.5; printf done"}, {}, console, cursor);
  typist.join();
  ASSERT_EQ(result, SpawnResult::kRan);
  for (std::string_view key : {"\x1b", "\r", "6", "6", "\x1b", "4"})
    EXPECT_EQ(host_->ReadKey(true).key, key);
  EXPECT_EQ(host_->ReadKey(false).kind, KeyEvent::Kind::kNone);
}

TEST_F(PtyHostTest, TerminalGoneWhileAChildRunsEndsTheProgramOnceTheChildHasEnded) {
  const std::string marker =
      (std::filesystem::temp_directory_path() / ("quorl-gone-" + std::to_string(getpid())))
          .string();
  std::filesystem::remove(marker);
  const int status = StatusOnceTheTerminalCloses([this, &marker] {
    MakeHost();
    Console console(*host_);
    Position cursor{};
    host_->RunChild("/bin/sh", {"-c", "sleep 0.5; : > " + marker}, {}, console, cursor);
    for (;;) host_->ReadKey(true);  // ends the process: the terminal went away meanwhile
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_TRUE(std::filesystem::exists(marker)) << "the child ran to its end first";
  std::filesystem::remove(marker);
}

// Text on rows 1 to 8, the PC's cursor (hidden) on row 3, column 5: the program's own end
// leaves the terminal's cursor there, a signal's end below the text.
Grid EightRows() {
  Grid grid;
  for (int r = 1; r <= 8; ++r) grid.At(r, 2).ch = static_cast<std::uint8_t>('0' + r);
  return grid;
}
constexpr CursorState kPcCursor{CursorShape::kHidden, {3, 5}};

// The bytes that end what the renderer drew for EightRows().
std::string EndOfEightRows(bool signal) {
  Renderer renderer;
  renderer.Frame(EightRows(), kPcCursor);
  return signal ? renderer.SignalEndBytes() : renderer.EndBytes();
}

TEST_F(PtyHostTest, TheProgramsEndLeavesTheCursorAtThePcsAndOtherEndsGoBelowTheText) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    MakeHost();
    host_->Present(EightRows(), kPcCursor);
    host_->Exit(7);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 7);
  std::string shown = Shown();
  EXPECT_TRUE(shown.ends_with(EndOfEightRows(/*signal=*/false))) << shown.substr(shown.size() - 40);
  EXPECT_TRUE(EndOfEightRows(false).find("\x1b[3;5H") != std::string::npos);
  EXPECT_TRUE(SettingsAreBack());

  // Put back without the program's own end (here: the host going away; a signal alike).
  MakeHost();
  host_->Present(EightRows(), kPcCursor);
  host_.reset();
  shown = Shown();
  EXPECT_TRUE(shown.ends_with(EndOfEightRows(/*signal=*/true)));
  EXPECT_TRUE(EndOfEightRows(true).find("\x1b[9H") != std::string::npos);
}

// A host with its signal handlers, in a child process that has drawn EightRows() and waits for
// keys in poll(), as the program does. Its emergency cleanup writes "cleaned" to a pipe.
class SignalHostTest : public PtyHostTest {
 protected:
  SignalHostTest() { EXPECT_EQ(pipe2(cleanup_, O_NONBLOCK), 0); }
  ~SignalHostTest() override {
    close(cleanup_[0]);
    close(cleanup_[1]);
  }

  // The child's id once it waits; -1 when it did not come that far.
  pid_t StartWaitingChild(const std::vector<int>& ignored_at_start = {}) {
    int ready[2];
    if (pipe(ready) != 0) return -1;
    const pid_t child = fork();
    if (child == 0) {
      const rlimit no_core{0, 0};
      setrlimit(RLIMIT_CORE, &no_core);
      for (int sig : ignored_at_start) signal(sig, SIG_IGN);
      g_cleanup_fd = cleanup_[1];
      tty::SetEmergencyCleanup([] { (void)!write(g_cleanup_fd, "cleaned", 7); });
      MakeHost({}, false, /*signal_handlers=*/true);
      host_->Present(EightRows(), kPcCursor);
      (void)!write(ready[1], "r", 1);
      for (;;) host_->ReadKey(true);
    }
    close(ready[1]);
    char c;
    pollfd fd{ready[0], POLLIN, 0};
    const bool waiting = child > 0 && poll(&fd, 1, 5000) == 1 && read(ready[0], &c, 1) == 1;
    close(ready[0]);
    return waiting ? child : -1;
  }

  std::string Cleaned() {
    char buffer[16];
    const ssize_t n = read(cleanup_[0], buffer, sizeof buffer);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
  }

  // How the child ended, or nullopt while it still runs after `ms`.
  static std::optional<int> WaitStatus(pid_t child, int ms) {
    for (int waited = 0;; waited += 10) {
      int status = 0;
      if (waitpid(child, &status, WNOHANG) == child) return status;
      if (waited >= ms) return std::nullopt;
      usleep(10000);
    }
  }

  static inline int g_cleanup_fd = -1;
  int cleanup_[2] = {-1, -1};
};

TEST_F(SignalHostTest, EverySignalThatEndsTheProcessPutsTheTerminalBackAndEndsByIt) {
  std::vector<int> signals = {SIGTERM, SIGHUP,    SIGINT,  SIGQUIT,  SIGUSR1,      SIGUSR2,
                              SIGALRM, SIGVTALRM, SIGPROF, SIGIO,    SIGPWR,       SIGSTKFLT,
                              SIGXCPU, SIGSYS,    SIGTRAP, SIGRTMIN, SIGRTMIN + 3, SIGRTMAX};
  for (int sig : signals) {
    SCOPED_TRACE(strsignal(sig));
    Shown();
    const pid_t child = StartWaitingChild();
    ASSERT_GT(child, 0);
    ASSERT_FALSE(SettingsAreBack()) << "raw mode while it runs";
    ASSERT_EQ(kill(child, sig), 0);
    const std::optional<int> status = WaitStatus(child, 5000);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == sig) << *status;
    EXPECT_EQ(Cleaned(), "cleaned") << "the cleanup hook ran";
    EXPECT_TRUE(Shown().ends_with(EndOfEightRows(/*signal=*/true)));
    EXPECT_TRUE(SettingsAreBack());
  }
}

TEST_F(SignalHostTest, PipeAndFileSizeSignalsAndOnesIgnoredAtStartLeaveTheProgramRunning) {
  const pid_t child = StartWaitingChild({SIGUSR1});
  ASSERT_GT(child, 0);
  for (int sig : {SIGPIPE, SIGXFSZ, SIGUSR1}) ASSERT_EQ(kill(child, sig), 0);
  EXPECT_FALSE(WaitStatus(child, 200).has_value()) << "still running";
  EXPECT_EQ(Cleaned(), "");
  ASSERT_EQ(kill(child, SIGTERM), 0);
  const std::optional<int> status = WaitStatus(child, 5000);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM) << *status;
}

TEST(RenderOptionsTest, Utf8UnlessRawCp437IsAskedForWhateverTheLocale) {
  const char* saved = std::getenv("QUORL_CHARSET");
  const std::string saved_value = saved != nullptr ? saved : "";
  setenv("LC_ALL", "C", 1);  // a fresh container's locale says nothing of the terminal's font
  const struct {
    const char* value;  // nullptr: unset
    bool utf8;
  } cases[] = {{nullptr, true}, {"cp437", false}, {"CP437", false},
               {"", true},      {"utf-8", true},  {"latin1", true}};
  for (const auto& c : cases) {
    if (c.value != nullptr)
      setenv("QUORL_CHARSET", c.value, 1);
    else
      unsetenv("QUORL_CHARSET");
    EXPECT_EQ(RenderOptionsFromEnvironment().utf8, c.utf8) << (c.value ? c.value : "unset");
  }
  if (saved != nullptr)
    setenv("QUORL_CHARSET", saved_value.c_str(), 1);
  else
    unsetenv("QUORL_CHARSET");
  unsetenv("LC_ALL");
}

TEST_F(PtyHostTest, KeysAreReadInTheCharacterSetOfTheOutput) {
  MakeHost({.utf8 = true});
  Type("\u221a");
  EXPECT_EQ(host_->ReadKey(true).key, "\xfb");
  host_.reset();
  MakeHost({.utf8 = false});
  Type("\xfb");
  EXPECT_EQ(host_->ReadKey(true).key, "\xfb");
}

TEST_F(PtyHostTest, ATerminalWithoutCursorAddressingGetsThePlainTranscript) {
  const char* saved = std::getenv("TERM");
  const std::string saved_value = saved != nullptr ? saved : "";
  setenv("TERM", "dumb", 1);
  EXPECT_TRUE(TerminalIsPlainFromEnvironment());
  setenv("TERM", "xterm-256color", 1);
  EXPECT_FALSE(TerminalIsPlainFromEnvironment());
  if (saved != nullptr) setenv("TERM", saved_value.c_str(), 1);

  MakeHost({.utf8 = true}, /*plain_terminal=*/true);
  EXPECT_FALSE(host_->StdoutIsScreen());
  EXPECT_TRUE(host_->StdinIsKeyboard());
  EXPECT_FALSE(SettingsAreBack()) << "keys are read raw";
  Grid grid;
  grid.At(1, 1).ch = 'X';
  host_->Present(grid, {});
  for (const char* glyph : {"A", "\xfb", "\x1b", "\r"}) host_->Transcript(glyph);
  host_->Transcript("\r\n");  // the line end
  host_->WriteStdout("\r\nHit\x1b\a");
  host_->Bell();
  host_.reset();
  // Glyphs as the terminal shows them, line ends and the bell as they are, no escape sequence.
  EXPECT_EQ(Shown(), "A\u221a\u2190\u266a\r\n\r\nHit\u2190\a");
  EXPECT_TRUE(SettingsAreBack());
}

TEST(PipedHostTest, EachByteIsAKeyAndByteZeroIsDropped) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const int null = open("/dev/null", O_WRONLY);
  TerminalHostOptions options;
  options.in_fd = fds[0];
  options.out_fd = null;
  options.install_signal_handlers = false;
  auto host = MakeTerminalHost(options);
  EXPECT_FALSE(host->StdinIsKeyboard());
  EXPECT_FALSE(host->StdoutIsScreen());
  ASSERT_EQ(write(fds[1], "a\0\x1b[A", 5), 5);
  host->DiscardKeys();  // piped bytes are keys to come, not a keyboard buffer
  EXPECT_EQ(host->ReadKey(true).key, "a");
  EXPECT_EQ(host->ReadKey(true).kind, KeyEvent::Kind::kDropped);
  EXPECT_EQ(host->ReadKey(true).key, "\x1b");
  EXPECT_EQ(host->ReadKey(true).key, "[");
  EXPECT_EQ(host->ReadKey(false).key, "A");
  EXPECT_EQ(host->ReadKey(false).kind, KeyEvent::Kind::kNone);
  host.reset();
  close(fds[0]);
  close(fds[1]);
  close(null);
}

TEST(PipedHostTest, TranscriptAndStandardOutputKeepTheirOrder) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  TerminalHostOptions options;
  options.in_fd = open("/dev/null", O_RDONLY);
  options.out_fd = fds[1];
  options.install_signal_handlers = false;
  auto host = MakeTerminalHost(options);
  host->Transcript("screen text\r\n");
  host->WriteStdout("Press any key");
  host->Transcript("more");
  host->Present(Grid{}, {});  // draws nothing, but nothing waits any longer either
  char buffer[256];
  const ssize_t n = read(fds[0], buffer, sizeof buffer);
  EXPECT_EQ(std::string(buffer, n > 0 ? n : 0), "screen text\r\nPress any keymore");
  host.reset();
  close(options.in_fd);
  close(fds[0]);
  close(fds[1]);
}

}  // namespace
}  // namespace quorl
