// The terminal host on a pseudo-terminal of our own: the test holds the terminal's side (what a
// terminal emulator would see and type), the host the program's side.
#include "terminal/terminal_host.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "console/console.h"
#include "terminal/key_decoder.h"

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

  void MakeHost(RenderOptions render = {}) {
    TerminalHostOptions options;
    options.in_fd = options.out_fd = program_;
    options.render = render;
    options.install_signal_handlers = false;
    host_ = MakeTerminalHost(options);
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
  EXPECT_EQ(Shown(), "\x1b[?2026h\x1b[2;2H\u221e\x1b[?2026l");
}

TEST_F(PtyHostTest, BellGoesOutAtOnce) {
  MakeHost();
  Shown();
  host_->Bell();
  EXPECT_EQ(Shown(), "\a");
}

TEST_F(PtyHostTest, TerminalGoneEndsTheProgramWithStatusOne) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(terminal_);
    MakeHost();
    for (;;) host_->ReadKey(true);  // ends the process when the terminal goes away
  }
  usleep(100000);
  close(terminal_);
  terminal_ = -1;
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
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
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(terminal_);
    MakeHost();
    Console console(*host_);
    Position cursor{};
    host_->RunChild("/bin/sh", {"-c", "sleep 0.5; : > " + marker}, {}, console, cursor);
    for (;;) host_->ReadKey(true);  // ends the process: the terminal went away meanwhile
  }
  usleep(100000);
  close(terminal_);
  terminal_ = -1;
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_TRUE(std::filesystem::exists(marker)) << "the child ran to its end first";
  std::filesystem::remove(marker);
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
