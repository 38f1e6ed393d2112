// A door session from the command line: the options read, the drop file found and read, the
// caller's connection chosen, the session's node folder claimed and made the current directory,
// the drive's root set to the door's applications folder, and the host for the caller made.
// The program then runs the intro on that host exactly as on a local terminal. Options without
// --door (--on-save) give the host of the program on its own terminal instead.
#pragma once

#include <memory>
#include <span>
#include <string_view>

#include "console/host.h"
#include "sysop/save_hook.h"

namespace quorl {

// `args` are the program's arguments after its name. For --help and --version this prints and
// ends the process with 0; for a bad option or drop file it prints one line on standard error
// and ends with kDoorUsageStatus, for a door folder that cannot hold the session with
// kDoorSetUpStatus after telling the caller so in one line (kCannotStartLine). No folder is made
// and nothing is sent to the caller before the options, the drop file and the connection have
// passed their checks. `standard_io_open`: standard input and
// output were both open when the program started.
std::unique_ptr<Host> StartDoorSession(std::span<const std::string_view> args,
                                       bool standard_io_open = true);

// The program on its own terminal, with or without --on-save: the folder it starts in becomes
// the root of drive C: (or the user's own folder, where the start folder has no pictures and
// the installation has, see EnterLocalPlace), the leftovers of killed saves there are swept, and
// the host on standard input and output is made.
std::unique_ptr<Host> StartLocalSession(const SaveHook& on_save = {});

}  // namespace quorl
