// The sysop's word of every saved record: a program of their choosing started after each save
// with the record's path as its one argument, as a mail, a chat message or a copy would be sent.
//
// The program is started from an argument vector, never through a shell, and nothing the caller
// typed is part of its command: the record's path is its one argument, and the caller's alias
// reaches it only in the environment, cleaned of control bytes. It runs detached from the
// session (a session of its own, no descriptor of the caller's, standard input /dev/null) under
// a watcher process that stops it at its time limit. The session never waits for either: a
// program that fails, hangs or does not exist is only named on standard error.
#pragma once

#include <chrono>
#include <string>

namespace quorl {

struct SaveHook {
  std::string program;  // a path, or a name looked up in PATH; empty: no hook
  std::chrono::milliseconds limit = std::chrono::seconds(60);
  // QUORL_NODE, QUORL_ALIAS and QUORL_BOARD in its environment; empty where not known.
  std::string node;
  std::string alias;
  std::string board;
};

// The environment entry NAME=value with every control byte of `value` (below 32, and 127) left
// out.
std::string CleanEnvironmentEntry(const std::string& name, const std::string& value);

// Starts the hook's program for the record at `record_path` and returns at once. Nothing for a
// hook without a program.
void RunSaveHook(const SaveHook& hook, const std::string& record_path);

}  // namespace quorl
