// The intro as a user meets it: the real program started on a pseudo-terminal of 80x25 in a
// folder with its companion files, timed from the start to the complete menu screen (the four
// renames and the menu picture included), and from a key to the screen that answers it.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

class RunningIntro {
 public:
  explicit RunningIntro(const fs::path& folder) {
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    pid_ = forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ == 0) {
      if (chdir(folder.c_str()) != 0) _exit(127);
      const std::string build = QUORL_BUILD_DIR;
      setenv("COMSPEC", (build + "/quorl-command").c_str(), 1);
      setenv("LANG", "C.UTF-8", 1);
      setenv("TERM", "xterm-256color", 1);
      execl((build + "/quorl").c_str(), "quorl", nullptr);
      _exit(127);
    }
  }
  ~RunningIntro() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
    if (master_ >= 0) close(master_);
  }

  // Reads the program's output until each of `texts` has appeared, in any order, in what was read
  // since the last call. The screen may arrive in one read or in many, so neither the order of the
  // texts nor the chunks may matter. What was read is then forgotten: the next call waits for
  // output that is new.
  bool WaitFor(std::initializer_list<std::string_view> texts) {
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    for (;;) {
      if (std::all_of(texts.begin(), texts.end(),
                      [this](std::string_view text) { return seen_.find(text) != seen_.npos; })) {
        seen_.clear();
        return true;
      }
      pollfd p{master_, POLLIN, 0};
      const int left = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
      if (left <= 0 || poll(&p, 1, left) <= 0) return false;
      char buffer[8192];
      const ssize_t n = read(master_, buffer, sizeof buffer);
      if (n <= 0) return false;
      seen_.append(buffer, static_cast<std::size_t>(n));
    }
  }
  void Type(const char* keys) {
    if (write(master_, keys, strlen(keys)) < 0) {
    }
  }

 private:
  pid_t pid_ = -1;
  int master_ = -1;
  std::string seen_;
};

fs::path Folder() {
  static const fs::path folder = [] {
    std::string pattern = (fs::temp_directory_path() / "quorl-bench-XXXXXX").string();
    return fs::path(mkdtemp(pattern.data()));
  }();
  // Fresh companion files for every start, as the renames change their names.
  for (const auto& entry : fs::directory_iterator(folder)) fs::remove(entry.path());
  for (int n = 1; n <= 4; ++n) {
    const std::string name = "part" + std::to_string(n) + ".dat";
    fs::copy_file(fs::path(QUORL_BUILD_DIR) / "run" / name, folder / name);
  }
  return folder;
}

void BM_IntroStartToMenuScreen(benchmark::State& state) {
  for (auto _ : state) {
    const fs::path folder = Folder();
    const auto start = Clock::now();
    RunningIntro intro(folder);
    if (!intro.WaitFor({"to activate option", "QUIT TO DOS"})) {
      state.SkipWithError("the menu did not appear");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
}
// Each repetition is one start; the median of them is the figure that counts.
BENCHMARK(BM_IntroStartToMenuScreen)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(21)
    ->ReportAggregatesOnly(true);

void BM_KeyToScreenAtMenu(benchmark::State& state) {
  RunningIntro intro(Folder());
  if (!intro.WaitFor({"to activate option", "QUIT TO DOS"})) {
    state.SkipWithError("the menu did not appear");
    return;
  }
  // "6" then "4": each moves the highlight, so each answer repaints two labels.
  bool forward = true;
  for (auto _ : state) {
    intro.Type(forward ? "6" : "4");
    if (!intro.WaitFor({forward ? "FILL OUT APPLICATION" : "INFO ABOUT QUORL"})) {
      state.SkipWithError("no answer to the key");
      break;
    }
    forward = !forward;
  }
}
BENCHMARK(BM_KeyToScreenAtMenu)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
