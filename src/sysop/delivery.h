// Delivery at least once: every saved record reaches the sysop's on-save program, even when the
// program fails (a mail server down) or is stopped halfway (a service manager ending the call,
// a restart, a reboot).
//
// Before the program first runs, the record is marked pending: a small file of the same name in
// the folder's .pending/, written whole, that holds what the program's environment needs (the
// node, the alias, the board) and when the record was saved. Only the program's status 0 removes
// the mark. A marked record is tried again by a running listener after a growing pause, and at
// every start of a listener or a door on that folder; after a day one line gives it up, and the
// mark stays for the sysop's `quorl --deliver-pending`. Each try takes a lock of its own record
// (flock on NAME.tries beside the mark, which also counts the tries), so that two processes on
// one folder never run the program for one record at once, and a record saved again while its
// delivery runs is left marked for the newer content.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "sysop/save_hook.h"

namespace quorl::delivery {

inline constexpr const char* kPendingFolder = ".pending";

struct Schedule {
  // The pause after the first try, the second, …; the last one repeats.
  std::vector<std::chrono::milliseconds> pauses;
  // A record this long after its save is given up by the tries that come on their own.
  std::chrono::milliseconds give_up;
};

// 1, 5, 15 and 60 minutes, then hourly; given up after a day.
Schedule DefaultSchedule();

// The default, unless the environment shortens it for tests: QUORL_DELIVERY_PAUSES, a comma
// list of milliseconds, and QUORL_DELIVERY_GIVE_UP, milliseconds.
Schedule ScheduleFromEnvironment();

enum class Try {
  kFirst,    // the run after the save: waits for the lock, whatever the schedule says
  kAtStart,  // a listener's or a door's start: every record not given up
  kDue,      // the listener's timer: the records whose pause has passed
  kForced,   // the sysop's command: every record, given up or not
};

enum class Outcome { kDelivered, kFailed, kNotDue, kBusy, kGivenUp, kNothing };

// Marks the record pending for `hook`'s node, alias and board; a mark already there (an earlier
// save of the same name) is replaced. False, named in the log, when it could not be made.
bool MarkPending(const SaveHook& hook, const std::string& record_path);

// Tries the marked record once, in this process, if `kind` and `schedule` say so: the program
// and its limit are `hook`'s, the node, the alias and the board the mark's.
Outcome Deliver(const SaveHook& hook, const std::string& record_path, Try kind,
                const Schedule& schedule);

// The records of `records_folder` that are marked pending, as paths.
std::vector<std::string> PendingRecords(const std::string& records_folder);

// Starts a process that tries every marked record of `records_folder` (each in a watcher of its
// own) and ends when all have ended; none (-1) where no record is marked. `detached`: it is
// nobody's child to reap, and the session's WaitForSaveHooks waits for it; otherwise its pid is
// returned for the caller to reap (-1 when it could not be started).
pid_t StartTries(const SaveHook& hook, const std::string& records_folder, Try kind, bool detached);

// The sysop's command: tries every marked record of `records_folder` now, one after the other,
// and returns how many are still marked; a line names how many it delivered.
int DeliverPendingNow(const SaveHook& hook, const std::string& records_folder);

}  // namespace quorl::delivery
