// The sysop's word of every saved record: a program of their choosing started after each save
// with the record's path as its one argument, as a mail, a chat message or a copy would be sent.
//
// The program is started from an argument vector, never through a shell, and nothing the caller
// typed is part of its command: the record's path is its one argument, and the caller's alias
// reaches it only in the environment, cleaned of control bytes. It runs detached from the
// session (a session of its own, no descriptor of the caller's, standard input /dev/null) under
// a watcher process that stops it at its time limit. The session never waits for either while
// its caller is there: a program that fails, hangs or does not exist is only named in the log.
// Until the program has ended with status 0 the record stays marked as pending, and is tried
// again (delivery.h).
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

// Why `program` cannot be run as the on-save program (it does not exist, is no file, may not be
// run; a bare name: none in PATH), in words for the refusal at start; empty when it can.
std::string SaveProgramProblem(const std::string& program);

// Marks the record at `record_path` pending, starts the hook's program for it and returns at
// once. Nothing for a hook without a program.
void RunSaveHook(const SaveHook& hook, const std::string& record_path);

// For a session whose caller has gone: waits until the watchers of every program it started
// have ended, for at most the longest limit among them (and the time a stopped program gets to
// end), so that a service manager that stops whatever is left of the session stops none of them
// halfway.
void WaitForSaveHooks();

// What the delivery spool builds on.
namespace save_hook {

// Sets up a freshly forked process that runs on-save programs: the signals as a fresh program
// has them, a session of its own, standard input and output /dev/null, standard error kept only
// where it is the sysop's, and every other descriptor closed but the log's pipe and `keep`.
// False when /dev/null cannot be opened.
bool BecomeWatcher(int keep = -1);

// Runs the program once for the record in this process (a watcher), waiting for it up to its
// limit and stopping its whole process group there; QUORL_ATTEMPT is `attempt`. A failure is
// named in one line of the log, `note` at its end. Whether it ended with status 0.
bool RunOnce(const SaveHook& hook, const std::string& record_path, int attempt,
             const std::string& note);

// The write end of the pipe that WaitForSaveHooks reads, for a watcher of a program with that
// limit to hold for as long as it runs; -1 when there is none.
int AliveFd(std::chrono::milliseconds limit);

// The start of every line about the program for that record.
std::string LineStart(const SaveHook& hook, const std::string& record_path);

}  // namespace save_hook

}  // namespace quorl
