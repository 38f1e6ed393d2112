// Running a command line as the PC does: through the command interpreter named by COMSPEC, with
// the command tail "/C" and the text, as a waited-for child that draws on our screen.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "console/command_runner.h"
#include "console/console.h"
#include "console/source_location.h"

namespace quorl {

// The longest command text the interpreter's command tail can carry.
inline constexpr std::size_t kMaxCommandLength = 124;

// The interpreter as the environment names it: the rest of the first entry that begins with
// exactly "COMSPEC=", else "\COMMAND.COM" at the root of the current drive.
std::string CommandInterpreterName(char** environment);

// Where the interpreter lives on this system: a name with a drive or starting with "\" is a DOS
// path on drive C:, anything else a path of the host. Nothing for another drive.
std::optional<std::string> CommandInterpreterPath(std::string_view comspec);

class DosCommandRunner : public CommandRunner {
 public:
  explicit DosCommandRunner(Console& console) : console_(console) {}

  // Fails with "Illegal function call" for a text longer than the limit or an interpreter that
  // cannot be started, with "Out of memory" when the system has too little memory to start it.
  void Run(std::string_view command, SourceLocation where = SourceLocation::Current()) override;

 private:
  Console& console_;
};

}  // namespace quorl
