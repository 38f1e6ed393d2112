// A front in a process of its own beside the listener (the web page's, the SSH one): it takes
// over its listening sockets, hands each caller to the listener over a control socket, and ends
// when that socket closes or a stop reaches it. The listener starts it and waits until it serves.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace quorl::telnet {

struct FrontProcess {
  pid_t pid = -1;
  int control = -1;  // the listener's end: callers arrive here, its close means the front ended
};

// What differs between the fronts' starts.
struct FrontKind {
  std::string name;          // "web", "ssh": how its messages name it
  std::vector<int> signals;  // what the front takes through its signal descriptor
  int start_milliseconds;    // how long the listener waits for it to serve
};

// The front's own work, in its process: `control` is its end of the control socket and
// `signals` a signal descriptor for `kind.signals`. Its first message is kFrontReady (with what
// the listener is to learn) or kFrontFailed with the reason; what it returns is the exit status.
using FrontBody = std::function<int(int control, int signals)>;

// Starts the front on the listening sockets `listening` (which it takes over) and waits until it
// serves: true with `ready` set to what its first message carried, false with `error` set when
// it cannot. The front closes `close_in_front` first, the listener's own descriptors.
bool StartFront(const FrontKind& kind, const FrontBody& body, const std::vector<int>& listening,
                const std::vector<int>& close_in_front, FrontProcess& front, std::string& ready,
                std::string& error);

}  // namespace quorl::telnet
