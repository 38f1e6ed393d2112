// The web front: the page's files and each visitor's WebSocket, served by libwebsockets in a
// process of its own beside the listener, so that nothing a browser sends can hold up or crash
// the listener's telnet calls.
//
// Each visitor whose WebSocket opens is handed to the listener as one end of a socket pair, with
// the address the visitor counts as; the listener counts it against the limits and starts a
// session on that end as on the raw port (or writes the busy line there). The front relays the
// bytes between the WebSocket and its own end, through small bounded buffers: a visitor who takes
// nothing for long is hung up, one who types faster than its session takes is not read meanwhile,
// and a session whose visitor left sees its connection close.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "telnet/front_process.h"
#include "telnet/options.h"

namespace quorl::telnet {

// The page's folder: `options.web_root`, or web/ beside this program, or the installed
// share/quorl/web beside its bin/.
std::string WebRoot(const Options& options);

// Starts the front on the listening sockets `listening` (which it takes over) and waits until it
// serves; false with `error` set when it cannot (no page, TLS files it cannot use). The front
// closes `close_in_front` first, the listener's own descriptors.
bool StartWebFront(const Options& options, const std::vector<int>& listening,
                   const std::vector<int>& close_in_front, FrontProcess& front, std::string& error);

struct WebVisitor {
  int fd = -1;          // the session's end of the relay
  std::string address;  // what the visitor counts as for the per-address limit
};

enum class WebReceive { kVisitor, kNothing, kFrontGone };

// One visitor waiting at `control`, if any.
WebReceive ReceiveWebVisitor(int control, WebVisitor& visitor);

}  // namespace quorl::telnet
