// One message over a local SOCK_SEQPACKET socket, with a descriptor riding along if wanted: how
// the processes beside the listener hand it their callers, each as one end of a socket pair.
// The first byte of a message says which kind it is.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string_view>

namespace quorl {

// A front's first message to the listener: it serves (and what follows is for the listener), or
// it cannot, followed by the reason.
inline constexpr char kFrontReady = 'R';
inline constexpr char kFrontFailed = 'E';

// Sends `kind` and `text` as one message, with `fd` when it is not -1. Never blocks and never
// raises SIGPIPE; false when the message did not go whole.
bool SendControlMessage(int socket, char kind, std::string_view text, int fd);

// One message into `body`: its length (0: the other end closed, -1: nothing or an error, as
// errno says) and the descriptor that came with it (close-on-exec), else -1.
ssize_t ReceiveControlMessage(int socket, char* body, std::size_t size, int& fd);

}  // namespace quorl
