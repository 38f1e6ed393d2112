// Lines for the sysop's log: boards and service managers keep what a door writes on standard
// error. Where standard error is a terminal it is the screen we draw on (the local program), so a
// line written at once would land in the middle of the picture; there the lines wait in a pipe
// and come out once the terminal is put back. Processes forked from us (the watchers of the
// on-save command) write into the same pipe, and straight to standard error once nobody reads it
// any more.
//
// A door whose standard error is the caller's own (a board's pseudo-terminal, or the caller's
// connection) must never write there: its lines go to syslog as "quorl" (the journal under
// systemd), so that the sysop reads them and the caller never sees them.
#pragma once

#include <initializer_list>
#include <string_view>

namespace quorl::error_log {

// Looks once whether standard error is a terminal and, if so, makes the pipe; before a fork
// whose child writes lines, so that both ends share it.
void Prepare();

// For a door: where standard error is a terminal, or the same file as one of `caller_fds` (the
// caller's connection), every line from here on goes to syslog instead. May be called again once
// the connection is known; it only ever turns syslog on.
void SendToSyslogWhereCallerSees(std::initializer_list<int> caller_fds = {});

// Whether lines go to syslog.
bool ToSyslog();

// Writes `line` and a line end to standard error, now or once the terminal is put back; or to
// syslog (see above).
void Line(std::string_view line);

// Writes whatever is waiting to standard error. Async-signal-safe; the terminal's restore calls
// it.
void FlushWaiting();

// In a child forked from us that goes on writing lines: it no longer holds the read end, so that
// the pipe breaks when we end and its lines go straight to standard error from then on. Returns
// whether standard error is not ours to write to (a terminal, or the caller's): then a child of
// its own must not write there.
bool ForForkedChild();

// The pipe's write end, which such a child keeps open when it closes every other descriptor; -1
// when there is none.
int PipeFd();

}  // namespace quorl::error_log
