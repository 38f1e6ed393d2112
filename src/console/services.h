// What the views are handed: the console, the file service and the command runner.
#pragma once

#include "console/command_runner.h"
#include "console/console.h"
#include "console/files.h"

namespace quorl {

struct Services {
  Console& console;
  FileService& files;
  CommandRunner& commands;
};

}  // namespace quorl
