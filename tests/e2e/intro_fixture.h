// The intro in a real terminal: a temporary folder holding the four companion files, the program
// started there in an 80x25 tmux session with COMSPEC naming our command interpreter.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "console/cp437.h"
#include "support/temp_dir.h"
#include "support/tmux_session.h"

namespace quorl::test {

class IntroTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_TMUX();
    for (int n = 1; n <= 4; ++n) {
      const std::string name = "part" + std::to_string(n) + ".dat";
      std::filesystem::copy_file(std::filesystem::path(QUORL_BUILD_DIR) / "run" / name,
                                 dir.path() / name);
    }
  }

  // Starts the program; `around` wraps it in a shell command line ("%s" stands for it).
  void Start(std::string around = "%s", std::vector<std::string> env = {}, int rows = 25) {
    const std::string program = std::string(QUORL_BUILD_DIR) + "/quorl";
    const auto at = around.find("%s");
    std::string command = around.replace(at, 2, program);
    bool has_comspec = false;
    for (const std::string& entry : env) has_comspec |= entry.rfind("COMSPEC=", 0) == 0;
    if (!has_comspec) env.push_back(std::string("COMSPEC=") + QUORL_BUILD_DIR + "/quorl-command");
    env.push_back("LANG=C.UTF-8");
    env.push_back("LC_ALL=C.UTF-8");
    tmux = std::make_unique<TmuxSession>(TmuxSession::Options{
        .command = command, .env = env, .working_dir = dir.path().string(), .rows = rows});
    ASSERT_TRUE(tmux->Started());
  }

  void StartAtMenu() {
    Start();
    ASSERT_TRUE(tmux->WaitForText("to activate option")) << tmux->Capture();
    ASSERT_TRUE(tmux->WaitForText("QUIT TO DOS")) << tmux->Capture();
  }

  // Waits for the failure report's last line and, past its short pause (a key typed during it is
  // thrown away), types the key that ends the program.
  void DismissTheFailureReport() {
    ASSERT_TRUE(tmux->WaitForText("Hit any key to return to system")) << tmux->Capture();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    tmux->SendKeys({"Enter"});
  }

  // One row of the terminal as the program's code page 437 bytes, one per column, trailing
  // blanks removed.
  std::string Row(int row) const {
    const std::vector<std::string> rows = tmux->Rows();
    return row <= static_cast<int>(rows.size()) ? ToCp437(rows[row - 1]) : std::string();
  }
  // The cells of a row from `column`, `count` of them, blanks included.
  std::string Cells(int row, int column, std::size_t count) const {
    std::string cells = Row(row);
    cells.resize(80, ' ');
    return cells.substr(static_cast<std::size_t>(column - 1), count);
  }

  static std::string ToCp437(std::string_view utf8) {
    std::string bytes;
    for (std::size_t i = 0; i < utf8.size();) {
      const auto lead = static_cast<unsigned char>(utf8[i]);
      const int length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
      char32_t cp = length == 1 ? lead : lead & (0x3F >> (length - 1));
      for (int k = 1; k < length && i + k < utf8.size(); ++k)
        cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
      bytes += static_cast<char>(UnicodeToCp437(cp).value_or('?'));
      i += static_cast<std::size_t>(length);
    }
    return bytes;
  }

  bool Exists(const std::string& name) const { return std::filesystem::exists(dir.path() / name); }

  TempDir dir;
  std::unique_ptr<TmuxSession> tmux;
};

}  // namespace quorl::test
