// The intro as a door, as a board's caller meets it: the real program started with a DOOR32.SYS
// on a pseudo-terminal (as stdio doors run), timed from the start to the complete menu screen,
// and the bytes it sent for that screen in raw code page 437 against the size of the menu
// picture's own file. The screen is read back by the child-output interpreter, an
// immediate-wrap BBS screen.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "console/grid.h"
#include "terminal/ansi_interpreter.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string RowText(const quorl::Grid& grid, int row) {
  std::string text;
  for (int c = 1; c <= quorl::kColumns; ++c) text.push_back(static_cast<char>(grid.At(row, c).ch));
  return text;
}

class RunningDoor {
 public:
  explicit RunningDoor(const fs::path& folder) : screen_(grid_, {1, 1}), parser_(screen_) {
    winsize size{};
    size.ws_row = 24;
    size.ws_col = 80;
    pid_ = forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ == 0) {
      if (chdir(folder.c_str()) != 0) _exit(127);
      const std::string build = QUORL_BUILD_DIR;
      setenv("COMSPEC", (build + "/quorl-command").c_str(), 1);
      execl((build + "/quorl").c_str(), "quorl", "--door", "DOOR32.SYS", nullptr);
      _exit(127);
    }
  }
  ~RunningDoor() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
    if (master_ >= 0) close(master_);
  }

  // Reads until the menu screen is complete: the option line on row 23 and the three labels on
  // row 21 (the last things the menu draws). The bytes read so far count as the screen's.
  bool WaitForMenu() {
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (!MenuComplete()) {
      if (!ReadSome(deadline)) return false;
    }
    return true;
  }
  std::size_t BytesSent() const { return bytes_; }

 private:
  bool MenuComplete() const {
    const std::string labels = RowText(grid_, 21);
    return RowText(grid_, 23).starts_with("AVALIABLE OPTIONS") &&
           labels.find("INFO ABOUT QUORL") != std::string::npos &&
           labels.find("FILL OUT APPLICATION") != std::string::npos &&
           labels.find("QUIT TO DOS") != std::string::npos;
  }
  bool ReadSome(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd p{master_, POLLIN, 0};
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char buffer[8192];
    const ssize_t n = read(master_, buffer, sizeof buffer);
    if (n <= 0) return false;
    bytes_ += static_cast<std::size_t>(n);
    parser_.Feed(std::string_view(buffer, static_cast<std::size_t>(n)));
    return true;
  }

  quorl::Grid grid_;
  quorl::ChildScreen screen_;
  quorl::AnsiParser parser_;
  pid_t pid_ = -1;
  int master_ = -1;
  std::size_t bytes_ = 0;
};

fs::path DoorFolder() {
  static const fs::path folder = [] {
    std::string pattern = (fs::temp_directory_path() / "quorl-door-bench-XXXXXX").string();
    return fs::path(mkdtemp(pattern.data()));
  }();
  for (int n = 1; n <= 4; ++n) {
    const std::string name = "part" + std::to_string(n) + ".dat";
    fs::copy_file(fs::path(QUORL_BUILD_DIR) / "run" / name, folder / name,
                  fs::copy_options::overwrite_existing);
  }
  std::ofstream(folder / "DOOR32.SYS", std::ios::binary)
      << "2\r\n-1\r\n38400\r\nBench\r\n1\r\nCaller\r\nCaller\r\n10\r\n60\r\n1\r\n1\r\n";
  return folder;
}

// The picture file up to its end-of-file mark: the bytes a plain ANSI viewer would send.
std::size_t MenuPictureBytes() {
  std::ifstream in(fs::path(QUORL_BUILD_DIR) / "run" / "part4.dat", std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  const auto mark = bytes.find('\x1a');
  return mark == std::string::npos ? bytes.size() : mark;
}

void BM_DoorStartToMenuScreen(benchmark::State& state) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    const fs::path folder = DoorFolder();
    const auto start = Clock::now();
    RunningDoor door(folder);
    if (!door.WaitForMenu()) {
      state.SkipWithError("the menu did not appear");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    bytes = door.BytesSent();
  }
  state.counters["bytes_sent"] = static_cast<double>(bytes);
  state.counters["picture_bytes"] = static_cast<double>(MenuPictureBytes());
}
// Each repetition is one start; the median is the figure that counts.
BENCHMARK(BM_DoorStartToMenuScreen)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(21)
    ->ReportAggregatesOnly(true);

}  // namespace
