// The SSH front: callers over SSH, served by libssh in a process of its own beside the listener,
// which forks one more process for each connection, as sshd does. A client that stalls or sends
// garbage ties up only its own process, which the handshake's time limit ends; the front itself
// only accepts, counts and passes callers on.
//
// A connection's process does the key exchange and the login (any user name, any password or
// key, or none), takes one session channel and its pty request, and at the shell or exec request
// hands the caller to the listener as one end of a socket pair, with the address it counts as
// and the alias its user name gives. It then relays between the channel and that end, speaking
// telnet to the listener as a telnet client would: the pty's TERM and size become TTYPE and
// NAWS, so the listener starts the session as it starts a telnet call. A caller without a pty is
// handed over without telnet, as the raw port's callers are (UTF-8 at 80x25).
#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace quorl::ssh {

struct SshSettings {
  std::vector<std::string> host_keys;  // private key files; empty: our own Ed25519 key
  std::string state_folder;            // where our own key is kept (made at the first start)
};

struct SshFront {
  pid_t pid = -1;
  int control = -1;  // the listener's end: callers arrive here, its close means the front ended
  std::vector<std::string> fingerprints;  // "ED25519 SHA256:...", one for each host key
};

// Starts the front on the listening sockets `listening` (which it takes over) and waits until it
// serves; false with `error` set when it cannot (a key it cannot read or make). The front closes
// `close_in_front` first, the listener's own descriptors.
bool StartSshFront(const SshSettings& settings, const std::vector<int>& listening,
                   const std::vector<int>& close_in_front, SshFront& front, std::string& error);

struct SshCaller {
  int fd = -1;                 // the session's end of the relay
  bool telnet = true;          // false: a caller without a pty, handed over without telnet
  sockaddr_storage address{};  // the caller's, as the front accepted it
  std::string alias;           // for the drop file, already cleaned
};

enum class SshReceive { kCaller, kNothing, kFrontGone };

// One caller waiting at `control`, if any.
SshReceive ReceiveSshCaller(int control, SshCaller& caller);

// The key made when none is given, in the state folder.
inline constexpr char kOwnHostKey[] = "ssh_host_ed25519_key";

}  // namespace quorl::ssh
