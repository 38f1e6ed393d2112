// The program's entry: the console on this terminal, the file service, the command runner, and
// then the intro, which ends only through its exit screen or a failure.
#include <unistd.h>

#include <climits>
#include <string>

#include "application/application.h"
#include "console/console.h"
#include "console/drive.h"
#include "console/failure.h"
#include "console/files.h"
#include "console/services.h"
#include "flow/command.h"
#include "flow/intro.h"
#include "terminal/terminal_host.h"

int main() {
  using namespace quorl;
  // The folder the program starts in is the root of drive C:.
  char cwd[PATH_MAX];
  OpenDriveRoot(getcwd(cwd, sizeof cwd) != nullptr ? std::string(cwd) : std::string("."));

  auto host = MakeTerminalHost();
  Console console(*host);
  FileService files(console);
  InstallProgramEnd(&console, [&files] { files.CloseAll(); });
  DosCommandRunner commands(console);
  Services services{console, files, commands};
  ApplicationRecord record;
  RunIntro(services, record);
}
