// The child on a pseudo-terminal, with real children: what they write lands in the console's
// grid from the hardware cursor, and nothing they do can hang us.
#include "terminal/pty_child.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/fake_host.h"

namespace quorl {
namespace {

using test::FakeHost;
using test::RowText;

class PtyChildTest : public ::testing::Test {
 protected:
  SpawnResult Shell(const std::string& script, std::vector<std::string> env = {}) {
    return RunChildOnPty("/bin/sh", {"-c", script}, env, console, cursor, [this] { ++presents; });
  }

  FakeHost host;
  Console console{host};
  Position cursor{};
  int presents = 0;
};

TEST_F(PtyChildTest, DrawsFromTheHardwareCursorAndReportsWhereItStopped) {
  console.SetHardwareCursor({3, 5});
  ASSERT_EQ(Shell(R"(printf 'AB\r\nC\033[1;31mD')"), SpawnResult::kRan);
  EXPECT_EQ(RowText(console.Screen(), 3), "    AB");
  EXPECT_EQ(RowText(console.Screen(), 4), "CD");
  EXPECT_EQ(console.Screen().At(4, 2).attr, 0x0C);
  EXPECT_EQ(cursor, (Position{4, 3}));
  EXPECT_GE(presents, 1);
}

TEST_F(PtyChildTest, TerminalPassesBytesUnchanged) {
  // No output processing: an LF moves down and keeps the column, as on the PC.
  ASSERT_EQ(Shell(R"(printf 'A\nB')"), SpawnResult::kRan);
  EXPECT_EQ(RowText(console.Screen(), 1), "A");
  EXPECT_EQ(RowText(console.Screen(), 2), " B");
}

TEST_F(PtyChildTest, TerminalIs80By25AndControlling) {
  ASSERT_EQ(Shell("stty size </dev/tty"), SpawnResult::kRan);
  EXPECT_EQ(RowText(console.Screen(), 1), "25 80");
}

TEST_F(PtyChildTest, StandardInputIsEmpty) {
  ASSERT_EQ(Shell("if read line; then printf 'got'; else printf 'eof'; fi; cat; printf '!'"),
            SpawnResult::kRan);
  EXPECT_EQ(RowText(console.Screen(), 1), "eof!");
}

TEST_F(PtyChildTest, GetsTheEnvironmentItIsGiven) {
  ASSERT_EQ(Shell(R"(printf '%s' "$QUORL_PROBE")", {"QUORL_PROBE=hello"}), SpawnResult::kRan);
  EXPECT_EQ(RowText(console.Screen(), 1), "hello");
}

TEST_F(PtyChildTest, ChildInheritsNoOtherDescriptorOfOurs) {
  const int fd = open("/dev/null", O_RDONLY);  // deliberately without close-on-exec
  ASSERT_GE(fd, 3);
  const std::string script =
      "if [ -e /proc/$$/fd/" + std::to_string(fd) + " ]; then printf leaked; else printf none; fi";
  const SpawnResult result = Shell(script);
  close(fd);
  ASSERT_EQ(result, SpawnResult::kRan);
  EXPECT_EQ(RowText(console.Screen(), 1), "none");
}

TEST_F(PtyChildTest, ChildStartsWithNoSignalBlockedAndOursAtTheirDefaults) {
  // What the terminal host leaves in place while a child runs: SIGPIPE and SIGXFSZ ignored, a
  // blocked signal.
  struct sigaction ignore {
  }, pipe_before{}, size_before{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &pipe_before);
  sigaction(SIGXFSZ, &ignore, &size_before);
  sigset_t usr1, mask_before;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &usr1, &mask_before);
  const SpawnResult result =
      Shell("printf '%s %s' $(sed -n 's/^SigBlk:\\t*//p; s/^SigIgn:\\t*//p' /proc/$$/status)");
  pthread_sigmask(SIG_SETMASK, &mask_before, nullptr);
  sigaction(SIGPIPE, &pipe_before, nullptr);
  sigaction(SIGXFSZ, &size_before, nullptr);
  ASSERT_EQ(result, SpawnResult::kRan);
  const std::string masks = RowText(console.Screen(), 1);
  const auto space = masks.find(' ');
  ASSERT_NE(space, std::string::npos) << masks;
  // /proc lists SigBlk before SigIgn.
  const unsigned long long blocked = std::stoull(masks.substr(0, space), nullptr, 16);
  const unsigned long long ignored = std::stoull(masks.substr(space + 1), nullptr, 16);
  EXPECT_EQ(ignored & ((1ULL << (SIGPIPE - 1)) | (1ULL << (SIGXFSZ - 1))), 0u) << masks;
  EXPECT_EQ(blocked, 0u) << masks;
}

// The screen is shown at a frame pace while the child draws: output that comes in many small
// writes at once is one frame (no clear nor half picture of its own), and a slow child's output
// is shown as it comes, before it ends; the end shows the rest at once.
TEST_F(PtyChildTest, OutputIsShownAtAFramePaceAndAtTheEnd) {
  std::vector<std::string> shown;
  auto record = [&] { shown.push_back(RowText(console.Screen(), 1)); };
  ASSERT_EQ(RunChildOnPty("/bin/sh",
                          {"-c",
                           "printf '\\033[2J'; i=0; while [ $i -lt 50 ]; do printf x; "
                           "i=$((i+1)); done"},
                          {}, console, cursor, record),
            SpawnResult::kRan);
  ASSERT_FALSE(shown.empty());
  EXPECT_LE(shown.size(), 3u) << "a frame for each of the child's writes";
  EXPECT_EQ(shown.back(), std::string(50, 'x'));
  EXPECT_NE(shown.front(), "") << "a frame of the clear alone";

  shown.clear();
  ASSERT_EQ(RunChildOnPty("/bin/sh", {"-c", "printf A; sleep 0.5; printf B"}, {}, console, cursor,
                          record),
            SpawnResult::kRan);
  ASSERT_GE(shown.size(), 2u);
  EXPECT_EQ(shown.front().substr(0, 1), "A") << "the first output waited for the child's end";
  EXPECT_EQ(shown.back().substr(0, 2), "AB");
}

TEST_F(PtyChildTest, OutputIsDrainedAfterTheChildEnds) {
  // Far more than the terminal's buffer holds, written as the child exits.
  ASSERT_EQ(Shell(R"(i=0; while [ $i -lt 3000 ]; do printf 'line %d\r\n' $i; i=$((i+1)); done;)"
                  R"( printf 'END')"),
            SpawnResult::kRan);
  EXPECT_EQ(RowText(console.Screen(), 24), "line 2999");
  EXPECT_EQ(RowText(console.Screen(), 25), "END");
  EXPECT_EQ(cursor, (Position{25, 4}));
}

TEST_F(PtyChildTest, ProgramsThatCannotStart) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("quorl-pty-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string plain = (dir / "plain.com").string();
  std::ofstream(plain) << "not a program";
  chmod(plain.c_str(), 0644);

  const Grid before = console.Screen();
  for (const std::string& program : {(dir / "missing").string(), plain, dir.string()}) {
    EXPECT_EQ(RunChildOnPty(program, {}, {}, console, cursor, {}), SpawnResult::kCannotStart)
        << program;
    EXPECT_EQ(cursor, console.HardwareCursor());
  }
  EXPECT_EQ(console.Screen(), before);
  std::filesystem::remove_all(dir);
}

TEST_F(PtyChildTest, SomethingLeftBehindHoldingTheTerminalDoesNotHangUs) {
  // The child ends at once but leaves a process that keeps the terminal open for a minute.
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(Shell(R"(trap '' HUP; sleep 60 & printf '%d' $!)"), SpawnResult::kRan);
  const auto took = std::chrono::steady_clock::now() - started;
  const std::string pid = RowText(console.Screen(), 1);
  ASSERT_FALSE(pid.empty());
  kill(std::stoi(pid), SIGKILL);
  EXPECT_LT(took, std::chrono::seconds(30)) << "we waited for the process left behind";
}

// What a child does to its terminal ends with it: the next child's is raw, 80 by 25, flowing and
// its controlling terminal again, though the one before cooked it, resized it, made it exclusive
// and stopped its output.
TEST_F(PtyChildTest, EachChildGetsItsTerminalAsNewWhateverTheOneBeforeDidToIt) {
  const char* spoil = R"(
import fcntl, struct, termios
t = termios.tcgetattr(1)
t[1] |= termios.OPOST | termios.ONLCR
t[3] |= termios.ICANON | termios.ECHO
termios.tcsetattr(1, termios.TCSANOW, t)
fcntl.ioctl(1, termios.TIOCSWINSZ, struct.pack("HHHH", 10, 40, 0, 0))
fcntl.ioctl(1, termios.TIOCEXCL)
termios.tcflow(1, termios.TCOOFF)
)";
  ASSERT_EQ(RunChildOnPty("/usr/bin/python3", {"-c", spoil}, {}, console, cursor, {}),
            SpawnResult::kRan);
  console.SetHardwareCursor({1, 1});
  ASSERT_EQ(Shell(R"(printf 'A\nB\r\n'; stty size </dev/tty)"), SpawnResult::kRan);
  EXPECT_EQ(RowText(console.Screen(), 1), "A");
  EXPECT_EQ(RowText(console.Screen(), 2), " B") << "output processing came back";
  EXPECT_EQ(RowText(console.Screen(), 3), "25 80");
}

// A process that one child leaves behind holding the terminal cannot write into the next child's
// picture, however long it lives.
TEST_F(PtyChildTest, WhatOneChildLeavesBehindNeverWritesIntoTheNext) {
  ASSERT_EQ(Shell(R"(trap '' HUP; (sleep 0.5; printf LATE) & printf one)"), SpawnResult::kRan);
  console.SetHardwareCursor({10, 1});
  ASSERT_EQ(Shell("sleep 1; printf two"), SpawnResult::kRan);
  EXPECT_EQ(RowText(console.Screen(), 1), "one");
  EXPECT_EQ(RowText(console.Screen(), 10), "two");
  for (int row = 1; row <= kRows; ++row)
    EXPECT_EQ(RowText(console.Screen(), row).find("LATE"), std::string::npos) << row;
}

TEST_F(PtyChildTest, WatchedInputIsReadAsItComesWhileTheChildRuns) {
  using Clock = std::chrono::steady_clock;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  struct Read {
    std::string bytes;
    Clock::time_point at;
  };
  std::vector<Read> reads;
  int calls = 0;
  const InputWatch watch{fds[0], [&] {
                           ++calls;
                           char buffer[64];
                           const ssize_t n = read(fds[0], buffer, sizeof buffer);
                           if (n <= 0) return false;
                           reads.push_back({std::string(buffer, n), Clock::now()});
                           return true;
                         }};
  // Two keys 300 ms apart, then the input ends, all while the child sleeps.
  std::thread typist([&] {
    (void)!write(fds[1], "\x1b", 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    (void)!write(fds[1], "\r", 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    close(fds[1]);
  });
  const SpawnResult result = RunChildOnPty(
      "/bin/sh", {"-c", "sleep 0.8; printf done"}, {}, console, cursor, [this] { ++presents; },
      watch);
  const auto ended = Clock::now();
  typist.join();
  close(fds[0]);

  ASSERT_EQ(result, SpawnResult::kRan);
  EXPECT_EQ(RowText(console.Screen(), 1), "done") << "the child ran to its end";
  ASSERT_EQ(reads.size(), 2u) << "each key read on its own, as it came";
  EXPECT_EQ(reads[0].bytes, "\x1b");
  EXPECT_EQ(reads[1].bytes, "\r");
  EXPECT_GE(reads[1].at - reads[0].at, std::chrono::milliseconds(250));
  EXPECT_LT(reads[1].at, ended);
  EXPECT_EQ(calls, 3) << "the input's end is seen once and the descriptor is not watched after";
}

}  // namespace
}  // namespace quorl
