// quorl-telnetd's two ways of running: as a listener of its own, one forked process per call, or
// under inetd or systemd, one call on standard input.
//
// The listener never talks to a caller itself beyond the one busy line: every call gets its own
// process at once, which negotiates, writes the session's drop file and becomes the door. The
// listener only accepts, counts, reaps and tidies up, so no caller can hold it up. With --web a
// front process of its own serves the page and hands each visitor over as a call (web_front.h).
// It stops on SIGTERM, SIGINT or SIGHUP, hanging up every session it started.
#pragma once

#include <string>

#include "telnet/options.h"

namespace quorl::telnet {

// The line a caller over a limit gets before the connection closes.
inline constexpr std::string_view kBusyLine =
    "QuOrL: the board is busy right now, please call again later.\r\n";

// Holds back the signals that stop us (and SIGCHLD) from the very start, before anything is made
// that a stop must tidy up: the listener takes them once it is ready, as if they came then. The
// first thing main does.
void HoldStopSignals();

// Runs the listener; the exit status (2 when it cannot listen). It says "telnet on ..." only once
// it is ready, so that a stop sent at once after that line, or before it, ends it cleanly with 0.
int RunListener(const Options& options);

// Serves the one call on standard input: once the call is set up, this process becomes the door,
// whose exit status the service manager sees. Returns only when the call ends before that.
int RunInetd(const Options& options);

// One line on standard error, named as the listener's; in syslog once standard error is known
// to be the caller's (below).
void Complain(const std::string& message);

// inetd may hand the caller's connection over as standard error too: where standard error is the
// connection on standard input, Complain from here on writes to syslog as the door does there,
// never to the caller.
void ComplainToSyslogWhereCallerSees();

// Whether `host` names only loopback addresses (127.0.0.0/8, ::1).
bool IsLoopbackHost(const std::string& host);

}  // namespace quorl::telnet
