// Running a command line through the system's command interpreter. The views only name the
// command; how the interpreter is found and run lives behind this interface.
#pragma once

#include <string_view>

#include "console/source_location.h"

namespace quorl {

class CommandRunner {
 public:
  virtual ~CommandRunner() = default;
  // Runs the command and waits for it; its outcome is never examined.
  virtual void Run(std::string_view command, SourceLocation where = SourceLocation::Current()) = 0;
};

}  // namespace quorl
