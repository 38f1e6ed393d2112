// The console's host on a real Linux terminal: the grid drawn by the renderer, keys read through
// the key decoder, raw mode and the signals through tty, children through the pseudo-terminal
// runner. When standard input or output is not a terminal it falls back to plain bytes: each
// input byte is a key, and standard output gets the plain transcript instead of a screen.
#pragma once

#include <memory>

#include "console/host.h"
#include "terminal/renderer.h"

namespace quorl {

struct TerminalHostOptions {
  int in_fd = 0;
  int out_fd = 1;
  RenderOptions render;
  // Off in tests that run a host inside the test process.
  bool install_signal_handlers = true;
};

// Glyph, colour and cursor choices from the locale's character set, COLORTERM and TERM.
RenderOptions RenderOptionsFromEnvironment();

// The host on standard input and output (descriptors 0 and 1).
std::unique_ptr<Host> MakeTerminalHost();
std::unique_ptr<Host> MakeTerminalHost(const TerminalHostOptions& options);

}  // namespace quorl
