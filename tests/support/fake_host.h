// A host for tests: keys come from a script, what would reach standard output and the bell is
// recorded, and the program's end throws ProgramExit instead of ending the process.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/host.h"

namespace quorl::test {

struct ProgramExit {
  int status;
};

// Runs `action`, which is to end the program; the status it ended with, or a failure and -1
// when it did not end.
template <typename Action>
int ExitStatusOf(Action action) {
  try {
    action();
  } catch (const ProgramExit& e) {
    return e.status;
  }
  ADD_FAILURE() << "the program did not end";
  return -1;
}

class FakeHost : public Host {
 public:
  // Keys waiting, in order. Once they run out, a wait throws ProgramExit{-1} so a test that
  // waits for more keys than it scripted fails instead of hanging.
  std::deque<KeyEvent> keys;
  std::string stdout_bytes;
  std::string transcript;
  int bells = 0;
  int presents = 0;
  int waits = 0;
  bool stdout_is_screen = true;
  bool stdin_is_keyboard = true;
  Grid last_presented;
  CursorState last_cursor;
  // What a child run does to the console: set by tests of the command runner's callers.
  std::function<SpawnResult(const std::string&, const std::vector<std::string>&, Console&,
                            Position&)>
      child;
  struct ChildCall {
    std::string program;
    std::vector<std::string> args;
  };
  std::vector<ChildCall> children;

  void TypeKeys(std::string_view bytes) {
    for (char c : bytes) keys.push_back(KeyEvent::Key(std::string(1, c)));
  }
  void TypeExtended(int scan) { keys.push_back(KeyEvent::Key(std::string{'\0', char(scan)})); }

  void Present(const Grid& grid, const CursorState& cursor) override {
    ++presents;
    last_presented = grid;
    last_cursor = cursor;
  }
  KeyEvent ReadKey(bool wait) override {
    if (wait) ++waits;
    if (keys.empty()) {
      if (wait) throw ProgramExit{-1};
      return KeyEvent::None();
    }
    KeyEvent e = keys.front();
    keys.pop_front();
    return e;
  }
  void DiscardKeys() override { keys.clear(); }
  void Bell() override { ++bells; }
  bool StdoutIsScreen() const override { return stdout_is_screen; }
  bool StdinIsKeyboard() const override { return stdin_is_keyboard; }
  void WriteStdout(std::string_view bytes) override { stdout_bytes += bytes; }
  void Transcript(std::string_view bytes) override { transcript += bytes; }
  SpawnResult RunChild(const std::string& program, const std::vector<std::string>& args,
                       const std::vector<std::string>&, Console& console,
                       Position& cursor_out) override {
    children.push_back({program, args});
    cursor_out = console.HardwareCursor();
    if (child) return child(program, args, console, cursor_out);
    return SpawnResult::kRan;
  }
  void Pause(int) override {}
  [[noreturn]] void Exit(int status) override { throw ProgramExit{status}; }
};

// Renders rows of the grid as text, one row per line, for whole-screen comparisons.
std::string ScreenText(const Grid& grid, int first_row = 1, int last_row = kRows);
// One row's characters, trailing blanks removed.
std::string RowText(const Grid& grid, int row);

}  // namespace quorl::test
