// The intro as a user meets it: the real program started on a pseudo-terminal of 80x25 in a
// folder with its companion files, timed from the start to the complete menu screen (the four
// renames and the menu picture included), and from a key to the screen that answers it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "running_program.h"

namespace {

namespace fs = std::filesystem;
using Clock = quorl::bench::RunningProgram::Clock;

class RunningIntro {
 public:
  explicit RunningIntro(const fs::path& folder)
      : program_(folder, 25, {}, {{"LANG", "C.UTF-8"}, {"TERM", "xterm-256color"}}) {}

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
      const std::string_view bytes = program_.ReadSome(deadline);
      if (bytes.empty()) return false;
      seen_.append(bytes);
    }
  }
  void Type(const char* keys) { program_.Type(keys); }

 private:
  quorl::bench::RunningProgram program_;
  std::string seen_;
};

fs::path Folder() {
  static const fs::path folder = [] {
    std::string pattern = (fs::temp_directory_path() / "quorl-bench-XXXXXX").string();
    return fs::path(mkdtemp(pattern.data()));
  }();
  // Fresh companion files for every start, as the renames change their names.
  for (const auto& entry : fs::directory_iterator(folder)) fs::remove(entry.path());
  quorl::bench::CopyPictures(folder);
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
