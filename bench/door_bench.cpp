// The intro as a door, as a board's caller meets it: the real program started with a DOOR32.SYS
// on a pseudo-terminal (as stdio doors run), timed from the start to the complete menu screen,
// and the bytes it sent for that screen in raw code page 437 against the size of the menu
// picture's own file. The screen is read back by the child-output interpreter, an
// immediate-wrap BBS screen.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "console/grid.h"
#include "running_program.h"
#include "terminal/ansi_interpreter.h"

namespace {

namespace fs = std::filesystem;
using Clock = quorl::bench::RunningProgram::Clock;

std::string RowText(const quorl::Grid& grid, int row) {
  std::string text;
  for (int c = 1; c <= quorl::kColumns; ++c) text.push_back(static_cast<char>(grid.At(row, c).ch));
  return text;
}

class RunningDoor {
 public:
  explicit RunningDoor(const fs::path& folder)
      // A board's pseudo-terminal has its caller's size, and the door takes it: an 80x25 caller.
      : program_(folder, 25, {"--door", "DOOR32.SYS"}), screen_(grid_, {1, 1}), parser_(screen_) {}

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
    const std::string_view bytes = program_.ReadSome(deadline);
    if (bytes.empty()) return false;
    bytes_ += bytes.size();
    parser_.Feed(bytes);
    return true;
  }

  quorl::bench::RunningProgram program_;
  quorl::Grid grid_;
  quorl::ChildScreen screen_;
  quorl::AnsiParser parser_;
  std::size_t bytes_ = 0;
};

fs::path DoorFolder() {
  static const fs::path folder = [] {
    std::string pattern = (fs::temp_directory_path() / "quorl-door-bench-XXXXXX").string();
    return fs::path(mkdtemp(pattern.data()));
  }();
  quorl::bench::CopyPictures(folder);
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
