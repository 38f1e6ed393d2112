// quorl-telnetd: the intro for callers over telnet and, through its web front, in a browser,
// one door session per connection, run in the door's folder.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "door/door_options.h"
#include "sysop/save_hook.h"
#include "telnet/daemon.h"
#include "telnet/options.h"

int main(int argc, char** argv) {
  using namespace quorl::telnet;
  HoldStopSignals();
  const std::vector<std::string> args(argv + 1, argv + argc);
  // Under inetd even a bad option is named in the log rather than to the caller.
  if (std::find(args.begin(), args.end(), "--inetd") != args.end())
    ComplainToSyslogWhereCallerSees();
  const auto parsed = ParseOptions(args);
  if (const auto* error = std::get_if<std::string>(&parsed)) {
    Complain(*error + " (see --help)");
    return 2;
  }
  Options options = std::get<Options>(parsed);
  if (options.help) {
    std::fputs(std::string(UsageText()).c_str(), stdout);
    return 0;
  }
  if (options.version) {
    std::puts("quorl-telnetd " QUORL_VERSION);
    return 0;
  }
  // A door program named relative to where we were started, not to the door's folder.
  if (!options.door_program.empty())
    options.door_program = std::filesystem::absolute(options.door_program).string();
  if (options.on_save.find('/') != std::string::npos)
    options.on_save = std::filesystem::absolute(options.on_save).string();
  if (!options.on_save.empty()) {
    if (const std::string problem = quorl::SaveProgramProblem(options.on_save); !problem.empty()) {
      Complain(problem);
      return 2;
    }
  }
  if (!options.folder.empty() && chdir(options.folder.c_str()) != 0) {
    Complain("cannot use the folder " + options.folder + ": " + std::strerror(errno));
    return 2;
  }
  return options.inetd ? RunInetd(options) : RunListener(options);
}
