// The floor of an SSH call: a server on libssh with the front's algorithms that does nothing but
// accept, start a process for the call, shake hands, let anyone in, take the session channel and
// its pty and shell requests, and write the bytes a real session showed (a recording), then hold
// the connection until the caller hangs up. What an SSH call costs beyond this is ours; what
// this costs beyond a telnet call is SSH's, and the client's.
//   floor_ssh_server PORT-FILE HOST-KEY RECORDING
// It listens on a free loopback port, writes the port's number to PORT-FILE, and runs until it is
// killed.
#include <libssh/libssh.h>
#include <libssh/server.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

#include "floor_port.h"

namespace {

// As the SSH front offers them.
constexpr char kKeyExchange[] = "curve25519-sha256,curve25519-sha256@libssh.org";
constexpr char kHostKeyAlgorithms[] = "ssh-ed25519,rsa-sha2-512,rsa-sha2-256";
constexpr char kCiphers[] =
    "chacha20-poly1305@openssh.com,aes256-gcm@openssh.com,aes128-gcm@openssh.com";

// Everything up to the shell request; the channel, or null when the caller went before it.
ssh_channel UpToShell(ssh_session session) {
  ssh_channel channel = nullptr;
  for (;;) {
    ssh_message message = ssh_message_get(session);
    if (message == nullptr) return nullptr;
    const int type = ssh_message_type(message);
    const int subtype = ssh_message_subtype(message);
    bool started = false;
    if (type == SSH_REQUEST_AUTH) {
      ssh_message_auth_reply_success(message, 0);
    } else if (type == SSH_REQUEST_CHANNEL_OPEN && subtype == SSH_CHANNEL_SESSION &&
               channel == nullptr) {
      channel = ssh_message_channel_request_open_reply_accept(message);
    } else if (type == SSH_REQUEST_CHANNEL &&
               (subtype == SSH_CHANNEL_REQUEST_PTY || subtype == SSH_CHANNEL_REQUEST_SHELL)) {
      ssh_message_channel_request_reply_success(message);
      started = subtype == SSH_CHANNEL_REQUEST_SHELL;
    } else {
      ssh_message_reply_default(message);
    }
    ssh_message_free(message);
    if (started) return channel;
  }
}

[[noreturn]] void Serve(ssh_bind bind, int fd, const std::string& bytes) {
  ssh_session session = ssh_new();
  if (session == nullptr || ssh_bind_accept_fd(bind, session, fd) != SSH_OK) _exit(1);
  // As the front does: each of the client's handshake packets acknowledged at once, or its next
  // one waits out our delayed acknowledgement.
  ssh_set_blocking(session, 0);
  int status;
  while ((status = ssh_handle_key_exchange(session)) == SSH_AGAIN) {
    pollfd p{fd, POLLIN, 0};
    poll(&p, 1, 100);
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
  }
  ssh_set_blocking(session, 1);
  if (status != SSH_OK) _exit(1);
  ssh_channel channel = UpToShell(session);
  if (channel == nullptr) _exit(0);
  for (std::size_t at = 0; at < bytes.size();) {
    const int n =
        ssh_channel_write(channel, bytes.data() + at, static_cast<uint32_t>(bytes.size() - at));
    if (n <= 0) _exit(0);
    at += static_cast<std::size_t>(n);
  }
  char scratch[512];
  while (ssh_channel_read(channel, scratch, sizeof scratch, 0) > 0) {
  }
  _exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  std::ifstream in(argv[3], std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  // The key is read here, once, as the front reads it, not again in each call's process.
  ssh_key key = nullptr;
  ssh_bind server = ssh_bind_new();
  bool no = false;
  int quiet = SSH_LOG_NOLOG;
  if (ssh_pki_import_privkey_file(argv[2], nullptr, nullptr, nullptr, &key) != SSH_OK ||
      server == nullptr ||
      ssh_bind_options_set(server, SSH_BIND_OPTIONS_PROCESS_CONFIG, &no) != SSH_OK ||
      ssh_bind_options_set(server, SSH_BIND_OPTIONS_LOG_VERBOSITY, &quiet) != SSH_OK ||
      ssh_bind_options_set(server, SSH_BIND_OPTIONS_KEY_EXCHANGE, kKeyExchange) != SSH_OK ||
      ssh_bind_options_set(server, SSH_BIND_OPTIONS_HOSTKEY_ALGORITHMS, kHostKeyAlgorithms) !=
          SSH_OK ||
      ssh_bind_options_set(server, SSH_BIND_OPTIONS_CIPHERS_C_S, kCiphers) != SSH_OK ||
      ssh_bind_options_set(server, SSH_BIND_OPTIONS_CIPHERS_S_C, kCiphers) != SSH_OK ||
      ssh_bind_options_set(server, SSH_BIND_OPTIONS_IMPORT_KEY, key) != SSH_OK)
    return 1;
  signal(SIGCHLD, SIG_IGN);  // the calls' processes are reaped by the kernel
  const int listener = ListenOnLoopback(argv[1]);
  if (listener < 0) return 1;
  for (;;) {
    const int call = accept(listener, nullptr, nullptr);
    if (call < 0) continue;
    const int on = 1;
    setsockopt(call, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (fork() == 0) {
      close(listener);
      Serve(server, call, bytes);
    }
    close(call);
  }
}
