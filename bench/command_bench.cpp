// How long a command line takes from the intro's side: the COMSPEC interpreter (quorl-command)
// started on a pseudo-terminal, its output read into the console's grid, the child reaped. The
// screen is not drawn on a terminal here, so the figures are the cost of the command alone.
//
//   PictureCommand: one picture command ("part4.com", the menu picture).
//   StartToMenu:    the five interpreter runs before the menu's first poll: the four start-up
//                   renames and the menu picture.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "console/console.h"
#include "flow/command.h"
#include "running_program.h"
#include "terminal/pty_child.h"

namespace {

namespace fs = std::filesystem;
using namespace quorl;

class BenchHost : public Host {
 public:
  void Present(const Grid&, const CursorState&) override {}
  KeyEvent ReadKey(bool) override { return KeyEvent::None(); }
  void DiscardKeys() override {}
  void Bell() override {}
  bool StdoutIsScreen() const override { return true; }
  bool StdinIsKeyboard() const override { return false; }
  void WriteStdout(std::string_view) override {}
  void Transcript(std::string_view) override {}
  SpawnResult RunChild(const std::string& program, const std::vector<std::string>& args,
                       const std::vector<std::string>& env, Console& console,
                       Position& cursor_out) override {
    return RunChildOnPty(program, args, env, console, cursor_out, [] {});
  }
  void Pause(int) override {}
  [[noreturn]] void Exit(int status) override { std::_Exit(status); }
};

// A folder holding the four companion pictures under their stored names, made the current one.
class Folder {
 public:
  Folder() {
    char name[] = "/tmp/quorl-bench-XXXXXX";
    if (mkdtemp(name) == nullptr) std::abort();
    dir_ = name;
    bench::CopyPictures(dir_);
    previous_ = fs::current_path();
    fs::current_path(dir_);
    setenv("COMSPEC", QUORL_BUILD_DIR "/quorl-command", 1);
  }
  ~Folder() {
    fs::current_path(previous_);
    fs::remove_all(dir_);
  }
  void Rename(const char* from, const char* to) {
    for (int n = 1; n <= 4; ++n) {
      const std::string part = "part" + std::to_string(n);
      fs::rename(part + from, part + to);
    }
  }

 private:
  fs::path dir_;
  fs::path previous_;
};

void PictureCommand(benchmark::State& state) {
  Folder folder;
  folder.Rename(".dat", ".com");
  BenchHost host;
  Console console(host);
  DosCommandRunner runner(console);
  for (auto _ : state) {
    console.ClearScreen();
    runner.Run("part4.com");
  }
}
BENCHMARK(PictureCommand)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(10);

void StartToMenu(benchmark::State& state) {
  Folder folder;
  BenchHost host;
  Console console(host);
  DosCommandRunner runner(console);
  for (auto _ : state) {
    for (int n = 1; n <= 4; ++n) runner.Run("rename part" + std::to_string(n) + ".dat *.com");
    runner.Run("part4.com");
    state.PauseTiming();
    folder.Rename(".com", ".dat");
    state.ResumeTiming();
  }
}
BENCHMARK(StartToMenu)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(10);

}  // namespace
