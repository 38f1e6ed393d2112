// Lines for the sysop's log: boards and service managers keep what a door writes on standard
// error. Where standard error is a terminal it is the screen we draw on (the local program, or a
// board's pseudo-terminal), so a line written at once would land in the middle of the picture;
// there the lines wait in a pipe and come out once the terminal is put back. Processes forked
// from us (the watchers of the on-save command) write into the same pipe, and straight to
// standard error once nobody reads it any more.
#pragma once

#include <string_view>

namespace quorl::error_log {

// Looks once whether standard error is a terminal and, if so, makes the pipe; before a fork
// whose child writes lines, so that both ends share it.
void Prepare();

// Writes `line` and a line end to standard error, now or once the terminal is put back.
void Line(std::string_view line);

// Writes whatever is waiting to standard error. Async-signal-safe; the terminal's restore calls
// it.
void FlushWaiting();

// In a child forked from us that goes on writing lines: it no longer holds the read end, so that
// the pipe breaks when we end and its lines go straight to standard error from then on. Returns
// whether standard error is a terminal (then a child of its own must not write there).
bool ForForkedChild();

// The pipe's write end, which such a child keeps open when it closes every other descriptor; -1
// when there is none.
int PipeFd();

}  // namespace quorl::error_log
