// The program's entry: the console on this terminal, or on a bulletin board's caller when it is
// started as a door; the file service, the command runner, and then the intro, which ends only
// through its exit screen or a failure.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "console/files.h"
#include "door/session.h"
#include "flow/intro.h"
#include "terminal/program_place.h"
#include "terminal/tty.h"

namespace {

// A program started with standard input, output or error closed would hand that number to the
// first descriptor it opens (the signal pipe, a record file) and then wait on itself or write
// into it. /dev/null holds each missing one: an input at its end, an output that takes all.
// Whether standard input and output were both there.
bool OpenMissingStandardDescriptors() {
  bool input_output_open = true;
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    if (fd <= 1) input_output_open = false;
    const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) {
      dup2(opened, fd);
      close(opened);
    }
  }
  return input_output_open;
}

// Boards pass their own environment to a door, and none of them sets COMSPEC: without it, our
// command interpreter is the one installed beside this program, whichever way it was started.
void NameOurInterpreterWhereUnset() {
  if (std::getenv("COMSPEC") != nullptr) return;
  const std::string folder = quorl::ProgramFolder();
  if (!folder.empty()) setenv("COMSPEC", (folder + "/quorl-command").c_str(), 1);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace quorl;
  const bool standard_io_open = OpenMissingStandardDescriptors();
  NameOurInterpreterWhereUnset();
  // A save cut short by a signal or a vanished terminal leaves no temporary file behind.
  tty::SetEmergencyCleanup(&RemovePendingTemporaryFiles);
  if (argc > 1) {
    // Arguments make it a door session (or --help, --version, or the program on this terminal
    // with --on-save).
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    auto host = StartDoorSession(args, standard_io_open);
    RunIntroOn(*host);
  }
  auto host = StartLocalSession();
  RunIntroOn(*host);
}
