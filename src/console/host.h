// What the console needs from the machine it runs on: a screen to show the grid on, a keyboard,
// a bell, standard output, and a way to run a child program. The terminal layer implements it
// for a Linux terminal; tests use a recording fake.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "console/grid.h"

namespace quorl {

// One keystroke as the keyboard delivers it. A key string is what PollKey reports: one byte for an
// ordinary key, byte 0 and a scan code for an extended key. Some keys are taken from the keyboard
// and thrown away (kDropped); Ctrl-Break is dropped by PollKey but is line input's break key.
// A standard input that is not a keyboard comes to its end once (kEndOfInput); the console then
// fails at the statement that asked for the key.
struct KeyEvent {
  enum class Kind { kNone, kKey, kDropped, kBreak, kEndOfInput };
  Kind kind = Kind::kNone;
  std::string key;
  // A Delete from a terminal whose same key may be labelled Backspace: at the end of an answer,
  // where a Delete has nothing to take away, it erases the character before the cursor.
  bool backspace_at_end = false;

  static KeyEvent None() { return {}; }
  static KeyEvent Key(std::string k) { return {Kind::kKey, std::move(k)}; }
  static KeyEvent Dropped() { return {Kind::kDropped, {}}; }
  static KeyEvent Break() { return {Kind::kBreak, {}}; }
  static KeyEvent EndOfInput() { return {Kind::kEndOfInput, {}}; }
};

// The outcome of starting a child program.
enum class SpawnResult { kRan, kOutOfMemory, kCannotStart };

class Console;

class Host {
 public:
  virtual ~Host() = default;

  // Shows the grid and the cursor. Called before every wait for a key and before a child runs;
  // a host that draws incrementally sends only what changed.
  virtual void Present(const Grid& grid, const CursorState& cursor) = 0;

  // The next keystroke. Without `wait` it answers kNone at once when no key is waiting.
  virtual KeyEvent ReadKey(bool wait) = 0;

  // Throws away every keystroke already waiting.
  virtual void DiscardKeys() = 0;

  virtual void Bell() = 0;

  // Whether standard output (and standard input) is the console's own terminal; asked once at
  // start.
  virtual bool StdoutIsScreen() const = 0;
  virtual bool StdinIsKeyboard() const = 0;

  // Bytes for standard output while it is not the screen: written as they are.
  virtual void WriteStdout(std::string_view bytes) = 0;

  // The plain transcript of what the console writes, for a standard output that is not a
  // terminal: glyph bytes as they are and line ends. A terminal host ignores it.
  virtual void Transcript(std::string_view bytes) = 0;

  // Runs `program` with `args` (argv[1..]) and `env`, in the current directory, and waits for it.
  // What it writes lands in the console's grid from the console's output position; the cursor it
  // leaves is reported through `cursor_out`.
  virtual SpawnResult RunChild(const std::string& program, const std::vector<std::string>& args,
                               const std::vector<std::string>& env, Console& console,
                               Position& cursor_out) = 0;

  // A file the program wrote has been put in place whole under `host_path` (absolute): the host
  // may pass the word on, and returns at once. Nothing by default.
  virtual void FileSaved(const std::string& host_path) { (void)host_path; }

  // A short pause, as the failure report makes before its key wait.
  virtual void Pause(int milliseconds) = 0;

  // Puts the terminal back and ends the process. Tests throw instead.
  [[noreturn]] virtual void Exit(int status) = 0;
};

}  // namespace quorl
