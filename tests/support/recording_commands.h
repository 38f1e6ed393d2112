// A command runner for view tests: records each command and lets a test draw what the command
// would have drawn.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "console/command_runner.h"
#include "console/console.h"

namespace quorl::test {

class RecordingCommands : public CommandRunner {
 public:
  explicit RecordingCommands(Console& console) : console_(console) {}
  std::vector<std::string> commands;
  // Called for every command with its text; by default a picture command leaves the screen as it
  // is and the cursor where the console stood.
  std::function<void(const std::string&, Console&)> draw;

  void Run(std::string_view command, SourceLocation) override {
    commands.emplace_back(command);
    console_.PrepareForCommand();
    if (draw) draw(commands.back(), console_);
    console_.ResumeAfterCommand(console_.HardwareCursor());
  }

 private:
  Console& console_;
};

}  // namespace quorl::test
