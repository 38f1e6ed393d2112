// The console's host on a real Linux terminal: the grid drawn by the renderer, keys read through
// the key decoder, raw mode and the signals through tty, children through the pseudo-terminal
// runner. When standard input or output is not a terminal it falls back to plain bytes: each
// input byte is a key, and standard output gets the plain transcript instead of a screen. So does
// a terminal that cannot move its cursor (TERM=dumb), in the output character set, while its keys
// are still read raw.
#pragma once

#include <memory>

#include "console/host.h"
#include "sysop/save_hook.h"
#include "terminal/renderer.h"

namespace quorl {

struct TerminalHostOptions {
  int in_fd = 0;
  int out_fd = 1;
  RenderOptions render;
  // Standard output is a terminal without cursor addressing: it gets the plain transcript.
  bool plain_terminal = false;
  SaveHook on_save;  // started after each saved record
  // Off in tests that run a host inside the test process.
  bool install_signal_handlers = true;
};

// Glyph, colour and cursor choices from QUORL_CHARSET, COLORTERM and TERM. The character set is
// UTF-8 unless QUORL_CHARSET is "cp437": which bytes a terminal's font shows cannot be learnt
// from the locale, and nearly every terminal today is UTF-8.
RenderOptions RenderOptionsFromEnvironment();

// Whether TERM names a terminal that cannot address its cursor ("dumb").
bool TerminalIsPlainFromEnvironment();

// The host on standard input and output (descriptors 0 and 1), with the options from the
// environment and `on_save`.
std::unique_ptr<Host> MakeTerminalHost(const SaveHook& on_save = {});
std::unique_ptr<Host> MakeTerminalHost(const TerminalHostOptions& options);

}  // namespace quorl
