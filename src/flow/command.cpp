/*
 * Runs a command text through an interpreter found afresh from the environment on each call. Run
 * checks the length, resolves the name to a host path, and only then prepares the console, starts
 * the child and takes the screen back. Failures found before PrepareForCommand leave the console
 * untouched.
 */
#include "flow/command.h"

#include <unistd.h>

#include <cctype>
#include <vector>

#include "console/dos_name.h"
#include "console/drive.h"
#include "console/failure.h"

namespace quorl {

namespace {

constexpr std::string_view kComspecPrefix = "COMSPEC=";
constexpr std::string_view kDefaultInterpreter = "\\COMMAND.COM";

bool IsDosPath(std::string_view name) {
  const bool has_drive =
      name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0]));
  // "C:\X" and "\X" count as DOS paths; "/bin/sh" and "1:\X" do not.
  return has_drive || (!name.empty() && name[0] == '\\');
}

std::vector<std::string> CopyOf(char** environment) {
  std::vector<std::string> env;
  for (char** e = environment; e != nullptr && *e != nullptr; ++e) env.emplace_back(*e);
  return env;
}

}  // namespace

std::string CommandInterpreterName(char** environment) {
  for (char** e = environment; e != nullptr && *e != nullptr; ++e) {
    const std::string_view entry(*e);
    // An entry with nothing after the "=" also ends the search and gives an empty name, not the
    // default.
    if (entry.starts_with(kComspecPrefix)) return std::string(entry.substr(kComspecPrefix.size()));
  }
  return std::string(kDefaultInterpreter);
}

std::optional<std::string> CommandInterpreterPath(std::string_view comspec) {
  if (!IsDosPath(comspec)) return std::string(comspec);
  // A DOS name goes through the same check and drive mapping as every file the program opens.
  const std::variant<DosPath, FailureCode> checked = CheckDosName(comspec);
  if (const DosPath* path = std::get_if<DosPath>(&checked)) return HostPathOf(path->components);
  return std::nullopt;
}

void DosCommandRunner::Run(std::string_view command, SourceLocation where) {
  // The limit counts the text alone, without the "/C": 124 characters pass, 125 fail.
  if (command.size() > kMaxCommandLength) ReportFailure(FailureCode::kIllegalFunctionCall, where);

  const std::optional<std::string> interpreter =
      CommandInterpreterPath(CommandInterpreterName(environ));
  // The dereference of `interpreter` below relies on ReportFailure not returning.
  if (!interpreter) ReportFailure(FailureCode::kIllegalFunctionCall, where);

  // The interpreter takes its command tail as two words, the switch and the text unsplit.
  const std::vector<std::string> args = {"/C", std::string(command)};
  const std::vector<std::string> env = CopyOf(environ);

  console_.PrepareForCommand();
  // The position taken here goes to RunChild and then to ResumeAfterCommand, so it must be read
  // before the child starts.
  Position cursor = console_.HardwareCursor();
  const SpawnResult result = console_.GetHost().RunChild(*interpreter, args, env, console_, cursor);
  if (result != SpawnResult::kRan) {
    console_.HideCursor();
    ReportFailure(result == SpawnResult::kOutOfMemory ? FailureCode::kOutOfMemory
                                                      : FailureCode::kIllegalFunctionCall,
                  where);
  }
  console_.ResumeAfterCommand(cursor);
}

}  // namespace quorl
