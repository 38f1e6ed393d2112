// Runs a child program on a pseudo-terminal of 80 by 25, so that everything it writes lands on
// the console's screen (read as the PC console with the ANSI dialect of the scene's art files)
// and never on the real terminal behind our back.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/host.h"

namespace quorl {

// Input that goes on being read while the child runs, so that what is typed meanwhile keeps the
// times it came at: `fd` is watched together with the child's output, and `read` is called each
// time it is readable. `read` answers false when the descriptor has come to its end; it is not
// watched after that.
struct InputWatch {
  int fd = -1;
  std::function<bool()> read;
};

// Starts `program` with `args` and `env`, standard input /dev/null, standard output and error on
// the pseudo-terminal; interprets its output into the console's grid from the console's hardware
// cursor, calling `present` after each chunk so the picture is drawn as it arrives; waits until
// the child has ended and its output is drained; reports the cursor it left. Exit statuses are not
// examined. kOutOfMemory / kCannotStart when it could not be started (the exec failure reaches us).
SpawnResult RunChildOnPty(const std::string& program, const std::vector<std::string>& args,
                          const std::vector<std::string>& env, Console& console,
                          Position& cursor_out, const std::function<void()>& present,
                          const InputWatch& input = {});

}  // namespace quorl
