/*
 * Forks a child, rewires its standard descriptors, then sets folder and environment before the
 * exec.
 */
#include "support/spawn.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

namespace quorl::test {

pid_t Spawn(Spawned what) {
  std::vector<char*> argv;
  for (std::string& word : what.argv) argv.push_back(word.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid != 0) return pid;
  const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  const int targets[] = {0, 1, 2};
  const int sources[] = {what.in, what.out, what.err};
  for (int i = 0; i < 3; ++i) {
    const int source = sources[i] == Spawned::kDevNull ? null : sources[i];
    if (source == Spawned::kKeep) continue;
    // dup2 onto itself would keep a close-on-exec flag the program must not have.
    if (source == targets[i])
      fcntl(source, F_SETFD, 0);
    else
      dup2(source, targets[i]);
  }
  // Entered before the exec, so a relative argv[0] is looked up from this folder.
  if (!what.folder.empty() && chdir(what.folder.c_str()) != 0) _exit(126);
  // putenv keeps the pointer, not a copy, so these strings must live until execv.
  for (std::string& entry : what.env) putenv(entry.data());
  execv(argv[0], argv.data());
  // Reached only when execv fails; _exit skips the test's inherited exit handlers.
  _exit(127);
}

}  // namespace quorl::test
