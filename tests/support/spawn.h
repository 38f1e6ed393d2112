// Starting one of our programs from a test as a board, inetd or systemd would: its standard
// descriptors, its folder and its environment set by the test.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace quorl::test {

struct Spawned {
  static constexpr int kKeep = -1;     // the test's own descriptor
  static constexpr int kDevNull = -2;  // /dev/null

  std::vector<std::string> argv;  // argv[0] is the program's path
  std::vector<std::string> env;   // NAME=value entries added to the test's environment
  std::filesystem::path folder;   // where it starts; empty: the test's current folder
  int in = kKeep;
  int out = kKeep;
  int err = kKeep;
};

// Forks and execs `what`; the child's pid, or -1 when fork failed. A child that cannot enter its
// folder ends with 126, one that cannot exec its program with 127.
pid_t Spawn(Spawned what);

}  // namespace quorl::test
