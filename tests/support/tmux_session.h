// A real terminal for end-to-end tests: a detached tmux session of exactly 80 by 25 on a private
// server socket, running one command. Tests type keys into it, wait for text to appear, read the
// screen back (plain or with its colours as escape sequences) and read the command's exit status.
// The session, its server and its socket go away with the object.
//
//   SKIP_WITHOUT_TMUX();
//   TmuxSession tmux({.command = "./quorl", .env = {"LANG=C.UTF-8"}, .working_dir = dir});
//   ASSERT_TRUE(tmux.WaitForText("INFO ABOUT QUORL"));
//   tmux.SendKeys({"6", "Enter"});
//   EXPECT_EQ(tmux.WaitForExit(), 0);
#pragma once

#include <chrono>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorl::test {

class TmuxSession {
 public:
  struct Options {
    std::string command;           // a shell command line, run by /bin/sh -c
    std::vector<std::string> env;  // "NAME=value" entries added to the command's environment
    std::string working_dir;       // empty: the test's current directory
    int columns = 80;
    int rows = 25;
  };

  static constexpr std::chrono::milliseconds kDefaultTimeout{5000};

  // Whether a tmux binary can be run at all.
  static bool Available();

  explicit TmuxSession(const Options& options);
  ~TmuxSession();
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  bool Started() const { return started_; }

  // Keys by tmux's names ("Up", "C-Left", "Escape", "Enter", "F1", "M-a") or single characters.
  void SendKeys(std::initializer_list<std::string_view> keys);
  // Text typed exactly as it stands, with no key names looked up.
  void SendText(std::string_view text);
  // Raw bytes as the terminal would deliver them, e.g. "\x1b[1;5D".
  void SendBytes(std::string_view bytes);

  // Changes the terminal's size, as a user resizing the window would (the program gets SIGWINCH).
  void Resize(int columns, int rows);

  // The visible screen as text, one line per row (trailing blanks dropped, rows joined by '\n').
  std::string Capture() const;
  // The same with the colours and attributes as SGR escape sequences (capture-pane -e).
  std::string CaptureWithEscapes() const;
  // The screen's rows, as Capture() gives them.
  std::vector<std::string> Rows() const;

  // Polls the screen every 20 ms until it contains `text`; false after the timeout.
  bool WaitForText(std::string_view text,
                   std::chrono::milliseconds timeout = kDefaultTimeout) const;
  // Polls until `predicate(Capture())` holds.
  template <typename Predicate>
  bool WaitUntil(Predicate predicate, std::chrono::milliseconds timeout = kDefaultTimeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (predicate(Capture())) return true;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      Sleep20ms();
    }
  }

  // Waits for the command to end and returns its exit status (128 + n after signal n); nullopt
  // after the timeout. The pane stays open afterwards, showing what the command left.
  std::optional<int> WaitForExit(std::chrono::milliseconds timeout = kDefaultTimeout) const;
  bool Exited() const;

  // A tmux format evaluated for the pane, e.g. "#{cursor_x},#{cursor_y}" or "#{cursor_flag}".
  std::string Format(std::string_view format) const;

  // The process id of the shell around the command (a program that needs its own id known
  // writes it to a file).
  int PanePid() const;

 private:
  struct Result {
    int status = -1;
    std::string out;
  };
  Result Tmux(std::vector<std::string> args) const;
  static void Sleep20ms();
  std::optional<int> ExitStatus() const;

  std::string dir_;  // the session's own temporary folder: socket, config, exit status
  std::string socket_;
  std::string target_;
  std::string config_path_;
  std::string status_path_;
  bool started_ = false;
};

}  // namespace quorl::test

#define SKIP_WITHOUT_TMUX()                                                  \
  do {                                                                       \
    if (!::quorl::test::TmuxSession::Available()) GTEST_SKIP() << "no tmux"; \
  } while (0)
