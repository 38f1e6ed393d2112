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

#include <signal.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace quorl::ssh {

struct SshSettings {
  std::vector<std::string> host_keys;  // private key files; empty: our own Ed25519 key
  std::string state_folder;            // where our own key is kept (made at the first start)
};

// What the listener needs to start the front in a process of its own: the signals it takes
// through its signal descriptor (SIGCHLD: one of its connections ended), and how long to wait
// for it to serve (a first start makes the key).
inline constexpr int kSshFrontSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGCHLD};
inline constexpr int kSshStartMilliseconds = 10000;

// The front's own process, once the listener has started it: serves the listening sockets
// `listening`, hands callers over `control` and stops at a signal from `signals` or when
// `control` closes; returns its exit status. Its first message on `control` says it serves, with
// the fingerprints, or that it cannot (a key it cannot read or make).
int ServeSshFront(const SshSettings& settings, int control, int signals,
                  const std::vector<int>& listening);

// The fingerprints, "ED25519 SHA256:...", one for each host key, from what the front's first
// message carried.
std::vector<std::string> ReadyFingerprints(const std::string& ready);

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
