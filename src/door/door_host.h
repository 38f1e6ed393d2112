// The console's host for a caller on a bulletin board: the grid drawn for a BBS terminal, keys
// read from the caller's connection (a pseudo-terminal or pipes from the board, or a socket),
// and the session's ends that a local terminal does not have: the caller hanging up, the idle
// limit, and the caller's time left on the board.
//
// Like the terminal host it sleeps in one poll() between keys: on the connection, the hang-up
// self-pipe, and the next deadline (a lone Esc's timeout, a warning, a limit). A hang-up (SIGHUP,
// SIGTERM, end of file or an error on input, EPIPE or another error on output) ends the session
// at the next wait, read, write or screen update, quietly and with kDoorHungUpStatus: nothing is
// reported to a caller who is gone. A limit shows its notice and ends with its own status. The
// warning before a limit is drawn over a copy of the grid, so the console's screen is untouched;
// the next key takes it away again.
//
// The caller's screen follows the caller. At the start it is what the board says (--size, a
// BBSDEV.DRP), else the size of the board's pseudo-terminal: boards make it the caller's own
// window (from NAWS) when they start the door. Then a telnet client's window size (NAWS)
// whenever it comes, and the pseudo-terminal's whenever the board resizes it (SIGWINCH). A
// screen that becomes large enough is drawn again whole at once; one that becomes too small gets
// the size notice. While the notice stands, keys are dropped, but at 24 rows (of 80 columns or
// more) ENTER takes the offer of a 24-row view and is not passed on.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "console/grid.h"
#include "console/host.h"
#include "door/connection.h"
#include "door/session_clock.h"
#include "sysop/save_hook.h"

namespace quorl {

struct DoorHostOptions {
  ConnectionPlan connection;
  bool telnet = false;
  bool utf8 = false;  // UTF-8 out instead of raw code page 437
  // The caller's terminal is known to be xterm-like (a UTF-8 one that is not CTerm): it gets the
  // cursor's shape from the start. Others get it once their keys show them xterm-like.
  bool xterm_like = false;
  // The caller's terminal is known to be a BBS terminal (CTerm): never a cursor shape.
  bool bbs_terminal = false;
  // The caller's screen at the start as the board says it; where it does not, the size of the
  // board's pseudo-terminal, else 80 by 25. Smaller gets the notice.
  std::optional<int> rows, columns;
  std::chrono::milliseconds idle_limit = std::chrono::minutes(5);
  std::optional<std::chrono::milliseconds> time_left;
  std::string alias;  // already cleaned of control bytes
  SaveHook on_save;   // started after each saved record
  // Off in tests that run a host inside the test process.
  bool install_signal_handlers = true;
};

std::unique_ptr<Host> MakeDoorHost(const DoorHostOptions& options);

// The line drawn over row 25 for a warning or at a limit (code page 437, at most 80 bytes);
// empty for kNone. `span` is how long a warning leaves until the end, and for the idle end the
// idle limit.
std::string DoorNotice(SessionClock::Event event, std::string_view alias,
                       std::chrono::milliseconds span);

// The colours of that line: white on red.
inline constexpr std::uint8_t kDoorNoticeAttribute = 0x4F;

}  // namespace quorl
