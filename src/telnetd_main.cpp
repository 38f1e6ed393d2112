// quorl-telnetd: the intro for callers over telnet and, through its web front, in a browser,
// one door session per connection, run in the door's folder.
#include <unistd.h>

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
  const auto parsed = ParseOptions(args);
  if (const auto* error = std::get_if<std::string>(&parsed)) {
    std::fprintf(stderr, "quorl-telnetd: %s (see --help)\n", error->c_str());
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
      std::fprintf(stderr, "quorl-telnetd: %s\n", problem.c_str());
      return 2;
    }
  }
  if (!options.folder.empty() && chdir(options.folder.c_str()) != 0) {
    std::fprintf(stderr, "quorl-telnetd: cannot use the folder %s: %s\n", options.folder.c_str(),
                 std::strerror(errno));
    return 2;
  }
  return options.inetd ? RunInetd(options) : RunListener(options);
}
