// The start of one call, in the process of its own that serves it: telnet negotiation, the
// questions to the terminal, and where nothing answered, the one-key question to the caller.
// Every wait has its limit, so a caller who sends nothing, or sends without end, gets to the
// intro (or is let go) within a bounded time; a caller gone in the middle ends it at once.
#pragma once

#include <chrono>
#include <optional>

#include "telnet/terminal_probe.h"

namespace quorl::telnet {

struct SetupTimes {
  // A client that sent no telnet command this long after ours is no telnet client (netcat, a
  // raw socket): it gets no more time for negotiation.
  std::chrono::milliseconds quiet{800};
  // The whole negotiation of a client that does speak telnet, however much it still owes.
  std::chrono::milliseconds negotiation{1500};
  // The terminal's answers, where the character set or the size depends on them.
  std::chrono::milliseconds probe{1000};
  // Where the terminal type and the window size settled both, the device attributes get this
  // long, or two round trips of the negotiation where those took longer (up to `probe`): a BBS
  // terminal that does not answer them costs the caller no more than that.
  std::chrono::milliseconds settled_probe{100};
  std::chrono::milliseconds question{60000};
  // A caller that takes none of our bytes for this long is gone.
  std::chrono::milliseconds send{5000};
};

// Negotiates on the connected socket `fd` and finds out the terminal. Nullopt when the caller
// went away, stopped reading, or gave no answer to the question.
std::optional<TerminalInfo> KnowTheTerminal(int fd, const SetupTimes& times = {});

// Sends all of `bytes` to the caller within `limit`; false when the caller is gone or not taking
// them. Never raises SIGPIPE.
bool SendToCaller(int fd, std::string_view bytes, std::chrono::milliseconds limit);

}  // namespace quorl::telnet
