// Where the running program lives, for the companions installed with it: the command
// interpreter beside it (bin/quorl-command) and the shared files of the installation
// (share/quorl/ beside bin/).
#pragma once

#include <string>

namespace quorl {

// The folder of the running program's file, from /proc/self/exe; empty when it cannot be told.
std::string ProgramFolder();

// The file `name` in the running program's folder; `name` alone when that cannot be told.
std::string ProgramBesideUs(const std::string& name);

// The installation's shared files: share/quorl in the folder above the program's; empty when
// the program's folder cannot be told.
std::string InstalledDataFolder();

}  // namespace quorl
