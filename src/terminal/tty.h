// The terminal's modes and the process's signals: raw mode through termios, and the promise that
// the terminal is put back on every way out, including the ones that do not pass through the
// program's own end (kill signals, crashes, being stopped from outside).
//
// The state lives here, process-wide, because signal handlers need it: the termios settings from
// before raw mode and the bytes that put the screen back, kept ready so that a handler only has to
// write() them and call tcsetattr(), both async-signal-safe. Handlers never draw; they set a flag
// and wake the main loop through a self-pipe, and the host redraws there.
#pragma once

#include <signal.h>

#include <string_view>

namespace quorl::tty {

// Puts the terminal on `fd` into raw mode: keys byte by byte without echo; Ctrl-C, Ctrl-Z and
// Ctrl-\ as keys rather than signals; Ctrl-S and Ctrl-Q as keys rather than flow control; no
// translation of CR on input nor of LF on output. The settings from before are kept to be put
// back. The descriptor stays blocking. False when fd is no terminal.
bool EnterRawMode(int fd);

// Applies raw mode again (after a stop, when the shell may have changed the settings).
void ReapplyRawMode();

// The descriptor the restore bytes go to, and the bytes themselves; they may change at any time
// (a resize moves the line below the screen). Nothing is written while none are set.
void SetRestoreOutput(int fd);
void SetRestoreBytes(std::string_view bytes);

// Writes the restore bytes and puts the termios settings back, once: later calls do nothing
// until raw mode is entered again. Then the log lines that waited for the terminal follow on
// standard error (see error_log.h). Async-signal-safe.
void RestoreTerminal();

// Installs the handlers. Every signal whose default action ends the process restores the
// terminal and then ends the process by that signal: SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGUSR1,
// SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGIO, SIGPWR, SIGSTKFLT, the real-time signals, and
// SIGXCPU, SIGSYS and SIGTRAP (which a handler's return would not repeat). SIGSEGV, SIGBUS,
// SIGFPE, SIGILL and SIGABRT restore it and go on to the handler that was there before (the
// default, or a sanitizer's). SIGPIPE and SIGXFSZ are ignored: a write that fails says so itself
// (the terminal gone; a file over its size limit). SIGTSTP restores the terminal, stops, and on
// SIGCONT takes raw mode back; SIGWINCH and SIGCONT are flagged for the main loop. A signal that
// was ignored when the program started stays ignored.
void InstallSignalHandlers();

// The signals the program itself sets to be ignored (SIGPIPE, SIGXFSZ). A child program gets them
// back at their defaults; a caught signal goes back to its default at the exec anyway.
sigset_t OwnIgnoredSignals();

// A function that every end by a signal or a crash calls first, before the terminal is put
// back: for work that must not be left half done, such as a temporary file not yet in place.
// It must be async-signal-safe. One function at a time; nullptr removes it.
void SetEmergencyCleanup(void (*cleanup)());

// Calls that function, once: later calls do nothing. For an end that bypasses the program's
// own (the terminal gone). Async-signal-safe.
void RunEmergencyCleanup();

// The read end of the self-pipe: readable when a flagged signal has arrived. A loop that polls
// it empties it when poll() finds it readable; the flags are set before the byte is written, so
// a TakeSignalEvents() after that sees them.
int WakeFd();
void EmptyWakeFd();

struct SignalEvents {
  bool resized = false;  // SIGWINCH
  bool resumed = false;  // SIGCONT: the terminal may show anything now
};
// Takes the flags set since the last call. No system call: a keyboard poll may look every time.
SignalEvents TakeSignalEvents();

}  // namespace quorl::tty
