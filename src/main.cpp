// The program's entry: the console on this terminal, or on a bulletin board's caller when it is
// started as a door; the file service, the command runner, and then the intro, which ends only
// through its exit screen or a failure.
#include <unistd.h>

#include <climits>
#include <string>
#include <string_view>
#include <vector>

#include "application/application.h"
#include "console/console.h"
#include "console/drive.h"
#include "console/failure.h"
#include "console/files.h"
#include "console/services.h"
#include "door/session.h"
#include "flow/command.h"
#include "flow/intro.h"
#include "terminal/terminal_host.h"

namespace {

[[noreturn]] void RunIntroOn(quorl::Host& host) {
  using namespace quorl;
  Console console(host);
  FileService files(console);
  InstallProgramEnd(&console, [&files] { files.CloseAll(); });
  DosCommandRunner commands(console);
  Services services{console, files, commands};
  ApplicationRecord record;
  RunIntro(services, record);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace quorl;
  if (argc > 1) {
    // Any argument makes it a door session (or --help, --version).
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    auto host = StartDoorSession(args);
    RunIntroOn(*host);
  }
  // The folder the program starts in is the root of drive C:.
  char cwd[PATH_MAX];
  SetDriveRoot(getcwd(cwd, sizeof cwd) != nullptr ? std::string(cwd) : std::string("."));
  auto host = MakeTerminalHost();
  RunIntroOn(*host);
}
