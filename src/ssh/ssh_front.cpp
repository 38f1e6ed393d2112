#include "ssh/ssh_front.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <libssh/server.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <utility>

#include "door/control_message.h"
#include "ssh/telnet_side.h"

namespace quorl::ssh {
namespace {

// A connection gets this long, and this many login attempts, to reach its session.
constexpr unsigned kLoginSeconds = 20;
constexpr int kMaxAttempts = 6;
// Connections without a session yet: from one address, and in all. More are closed at once.
constexpr std::size_t kMaxPendingPerAddress = 8;
constexpr std::size_t kMaxPending = 64;
// Connection processes at once, sessions included; the listener's own limits are far lower.
constexpr std::size_t kMaxConnections = 1024;
// A caller that takes nothing of the session's output for this long is gone.
constexpr long kStalledSeconds = 30;
// Typed bytes waiting for a session that is busy. Once this many wait, the caller is not read
// until the session has taken them: what it sends beyond waits in its connection, whose own flow
// control slows it, as a caller who floods the door is slowed. The most one read of libssh's can
// add beyond is dropped, as a PC's keyboard buffer drops keys.
constexpr std::size_t kToSessionLimit = 4 * 1024;
constexpr std::size_t kToSessionMost = 64 * 1024;
// While the caller is not read, its hang-up waits behind what it sent; an SSH_MSG_IGNORE this
// often makes a client that has gone answer with a reset.
constexpr auto kProbeInterval = std::chrono::milliseconds(200);
// A session whose caller hung up gets this long to end before the channel closes anyway.
constexpr auto kHangUpGrace = std::chrono::milliseconds(800);
// The front's handshakes with itself before it serves (well under the listener's wait).
constexpr int kPrepareSeconds = 2;

// Only current algorithms, whatever libssh would also offer.
constexpr char kKeyExchange[] = "curve25519-sha256,curve25519-sha256@libssh.org";
constexpr char kHostKeyAlgorithms[] = "ssh-ed25519,rsa-sha2-512,rsa-sha2-256";
constexpr char kCiphers[] =
    "chacha20-poly1305@openssh.com,aes256-gcm@openssh.com,aes128-gcm@openssh.com";
constexpr char kMacs[] = "hmac-sha2-256-etm@openssh.com,hmac-sha2-512-etm@openssh.com";
constexpr char kCallerKeyTypes[] = "ssh-ed25519,rsa-sha2-512,rsa-sha2-256";

// The messages on the control socket and on each connection's report socket: the first byte
// says which. A caller's message carries its end of the relay. The first message on the control
// socket is kFrontReady, followed by the fingerprints, one a line, or kFrontFailed and the reason.
constexpr char kTelnet = 'T';  // a caller with a pty: front to listener address '\n' alias
constexpr char kPlain = 'P';   // a caller without one; connection to front: the alias alone
constexpr std::size_t kMaxMessage = 512;

bool SendMessage(int socket, char kind, const std::string& text, int fd) {
  // An alias is cut far shorter anyway.
  return SendControlMessage(socket, kind, std::string_view(text).substr(0, kMaxMessage - 1), fd);
}

// What a connection without a session counts as: its address, an IPv6 one by its /64, which
// one subscriber usually holds whole; as bytes, never shown.
std::string PendingKey(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET) {
    const auto& a4 = reinterpret_cast<const sockaddr_in&>(address).sin_addr;
    return std::string(reinterpret_cast<const char*>(&a4), sizeof a4);
  }
  const in6_addr& a6 = reinterpret_cast<const sockaddr_in6&>(address).sin6_addr;
  const char* bytes = reinterpret_cast<const char*>(a6.s6_addr);
  return IN6_IS_ADDR_V4MAPPED(&a6) ? std::string(bytes + 12, 4) : std::string(bytes, 8);
}

// --- Host keys ---

struct Key {
  ssh_key key = nullptr;
  ~Key() { ssh_key_free(key); }
};

std::string Fingerprint(ssh_key key) {
  ssh_key pub = nullptr;
  if (ssh_pki_export_privkey_to_pubkey(key, &pub) != SSH_OK) return "?";
  unsigned char* hash = nullptr;
  std::size_t length = 0;
  std::string text = "?";
  if (ssh_get_publickey_hash(pub, SSH_PUBLICKEY_HASH_SHA256, &hash, &length) == 0) {
    char* shown = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, length);
    if (shown != nullptr) text = shown;
    ssh_string_free_char(shown);
    ssh_clean_pubkey_hash(&hash);
  }
  ssh_key_free(pub);
  std::string type = ssh_key_type_to_char(ssh_key_type(key));
  if (type.rfind("ssh-", 0) == 0) type.erase(0, 4);
  std::transform(type.begin(), type.end(), type.begin(), [](char c) {
    return static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  });
  return type + " " + text;
}

// Our own key, made once: written under another name, readable by its owner only, then linked
// into place, so that a half-written key is never read and a key made meanwhile is kept.
bool MakeOwnKey(const std::string& path, std::string& error) {
  Key made;
  if (ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &made.key) != SSH_OK) {
    error = "cannot make an Ed25519 key";
    return false;
  }
  const std::string temporary = path + ".new";
  unlink(temporary.c_str());
  const mode_t old = umask(077);
  const int written =
      ssh_pki_export_privkey_file(made.key, nullptr, nullptr, nullptr, temporary.c_str());
  umask(old);
  if (written != SSH_OK || chmod(temporary.c_str(), 0600) != 0) {
    error = "cannot write the host key " + temporary + ": " + std::strerror(errno);
    unlink(temporary.c_str());
    return false;
  }
  const bool linked = link(temporary.c_str(), path.c_str()) == 0 || errno == EEXIST;
  const int saved = errno;
  unlink(temporary.c_str());
  if (!linked) error = "cannot write the host key " + path + ": " + std::strerror(saved);
  return linked;
}

// The host keys, in the bind; their fingerprints.
bool LoadKeys(const SshSettings& settings, ssh_bind bind, std::vector<std::string>& fingerprints,
              bool& have_ed25519, bool& have_rsa, std::string& error) {
  std::vector<std::string> paths = settings.host_keys;
  if (paths.empty()) {
    const std::string folder = settings.state_folder.empty() ? "." : settings.state_folder;
    const std::string own = folder + "/" + kOwnHostKey;
    std::error_code ignored;
    if (!std::filesystem::exists(own, ignored) && !MakeOwnKey(own, error)) return false;
    paths.push_back(own);
  }
  have_ed25519 = false;
  have_rsa = false;
  for (const std::string& path : paths) {
    Key key;
    if (ssh_pki_import_privkey_file(path.c_str(), nullptr, nullptr, nullptr, &key.key) != SSH_OK) {
      error = "cannot read the host key " + path + " (a private key without a passphrase)";
      return false;
    }
    const ssh_keytypes_e type = ssh_key_type(key.key);
    bool& have = type == SSH_KEYTYPE_ED25519 ? have_ed25519 : have_rsa;
    if (type != SSH_KEYTYPE_ED25519 && type != SSH_KEYTYPE_RSA) {
      error = "the host key " + path + " is neither an Ed25519 nor an RSA key";
      return false;
    }
    if (have) {
      error = "the host key " + path + " is the second of its kind";
      return false;
    }
    have = true;
    fingerprints.push_back(Fingerprint(key.key));
    // The bind takes the key over.
    if (ssh_bind_options_set(bind, SSH_BIND_OPTIONS_IMPORT_KEY, key.key) != SSH_OK) {
      error = "cannot use the host key " + path;
      return false;
    }
    key.key = nullptr;
  }
  return true;
}

bool Configure(ssh_bind bind, std::string& error) {
  bool no = false;
  int quiet = SSH_LOG_NOLOG;
  int rsa_bits = 2048;  // shorter RSA host keys are refused
  const bool ok =
      ssh_bind_options_set(bind, SSH_BIND_OPTIONS_PROCESS_CONFIG, &no) == SSH_OK &&
      ssh_bind_options_set(bind, SSH_BIND_OPTIONS_LOG_VERBOSITY, &quiet) == SSH_OK &&
      ssh_bind_options_set(bind, SSH_BIND_OPTIONS_RSA_MIN_SIZE, &rsa_bits) == SSH_OK &&
      ssh_bind_options_set(bind, SSH_BIND_OPTIONS_KEY_EXCHANGE, kKeyExchange) == SSH_OK &&
      ssh_bind_options_set(bind, SSH_BIND_OPTIONS_HOSTKEY_ALGORITHMS, kHostKeyAlgorithms) ==
          SSH_OK &&
      ssh_bind_options_set(bind, SSH_BIND_OPTIONS_CIPHERS_C_S, kCiphers) == SSH_OK &&
      ssh_bind_options_set(bind, SSH_BIND_OPTIONS_CIPHERS_S_C, kCiphers) == SSH_OK &&
      ssh_bind_options_set(bind, SSH_BIND_OPTIONS_HMAC_C_S, kMacs) == SSH_OK &&
      ssh_bind_options_set(bind, SSH_BIND_OPTIONS_HMAC_S_C, kMacs) == SSH_OK &&
      ssh_bind_options_set(bind, SSH_BIND_OPTIONS_PUBKEY_ACCEPTED_KEY_TYPES, kCallerKeyTypes) ==
          SSH_OK;
  if (!ok) error = std::string("cannot set up libssh: ") + ssh_get_error(bind);
  return ok;
}

// --- One connection, in its own process ---

class Connection {
 public:
  Connection(ssh_session session) : session_(session) {
    ssh_callbacks_init(&server_);
    server_.userdata = this;
    server_.auth_none_function = [](ssh_session, const char* user, void* self) {
      return static_cast<Connection*>(self)->LogIn(user);
    };
    server_.auth_password_function = [](ssh_session, const char* user, const char*, void* self) {
      return static_cast<Connection*>(self)->LogIn(user);
    };
    server_.auth_pubkey_function = [](ssh_session, const char* user, ssh_key_struct*, char state,
                                      void* self) -> int {
      auto& connection = *static_cast<Connection*>(self);
      // Any key will do: asked whether it would, yes; signed with it, in.
      if (state == SSH_PUBLICKEY_STATE_NONE) return ++connection.attempts_, SSH_AUTH_SUCCESS;
      if (state == SSH_PUBLICKEY_STATE_VALID) return connection.LogIn(user);
      return ++connection.attempts_, SSH_AUTH_DENIED;
    };
    server_.channel_open_request_session_function = [](ssh_session, void* self) {
      return static_cast<Connection*>(self)->OpenChannel();
    };
    ssh_set_server_callbacks(session_, &server_);
    // Everything else (keyboard-interactive, other channels, forwarding, global requests) gets
    // libssh's refusal, and a login attempt counts.
    ssh_set_message_callback(
        session_,
        [](ssh_session, ssh_message message, void* self) {
          if (ssh_message_type(message) == SSH_REQUEST_AUTH)
            ++static_cast<Connection*>(self)->attempts_;
          return 1;
        },
        this);
    ssh_set_auth_methods(
        session_, SSH_AUTH_METHOD_NONE | SSH_AUTH_METHOD_PASSWORD | SSH_AUTH_METHOD_PUBLICKEY);

    ssh_callbacks_init(&channel_callbacks_);
    channel_callbacks_.userdata = this;
    channel_callbacks_.channel_pty_request_function =
        [](ssh_session, ssh_channel, const char* term, int columns, int rows, int, int,
           void* self) { return static_cast<Connection*>(self)->Pty(term, columns, rows); };
    channel_callbacks_.channel_pty_window_change_function =
        [](ssh_session, ssh_channel, int columns, int rows, int, int, void* self) {
          static_cast<Connection*>(self)->Resize(columns, rows);
          return 0;
        };
    channel_callbacks_.channel_shell_request_function = [](ssh_session, ssh_channel, void* self) {
      return static_cast<Connection*>(self)->Start();
    };
    // The command is ignored: every caller gets the intro.
    channel_callbacks_.channel_exec_request_function = [](ssh_session, ssh_channel, const char*,
                                                          void* self) {
      return static_cast<Connection*>(self)->Start();
    };
    channel_callbacks_.channel_data_function = [](ssh_session, ssh_channel, void* data,
                                                  uint32_t length, int is_stderr, void* self) {
      if (!is_stderr) static_cast<Connection*>(self)->Typed(static_cast<const char*>(data), length);
      return static_cast<int>(length);
    };
    channel_callbacks_.channel_eof_function = [](ssh_session, ssh_channel, void* self) {
      static_cast<Connection*>(self)->caller_gone_ = true;
    };
    channel_callbacks_.channel_close_function = [](ssh_session, ssh_channel, void* self) {
      static_cast<Connection*>(self)->caller_gone_ = true;
      static_cast<Connection*>(self)->caller_closed_ = true;
    };
  }

  // Key exchange, login, channel and its requests, up to the shell; false when the caller
  // went, misbehaved or used up its attempts.
  bool ReachSession(ssh_event event) {
    if (!ExchangeKeys()) return false;
    if (ssh_event_add_session(event, session_) != SSH_OK) return false;
    while (!started_) {
      if (attempts_ > kMaxAttempts || caller_gone_) return false;
      if (ssh_event_dopoll(event, -1) == SSH_ERROR) return false;
    }
    return true;
  }

  // The key exchange, acknowledging each of the client's packets at once: its next one would
  // otherwise wait for our delayed acknowledgement (Nagle's rule, 40 ms a time), since the
  // handshake's packets are small and each waits for the other side's.
  bool ExchangeKeys() {
    ssh_set_blocking(session_, 0);
    int status;
    while ((status = ssh_handle_key_exchange(session_)) == SSH_AGAIN) {
      pollfd p{ssh_get_fd(session_), POLLIN, 0};
      if (poll(&p, 1, 100) < 0 && errno != EINTR) return false;
      const int on = 1;
      setsockopt(p.fd, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
    }
    ssh_set_blocking(session_, 1);
    return status == SSH_OK;
  }

  // Hands the caller over through `report`, then relays until either side ends.
  void Relay(ssh_event event, int report) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return;
    const bool sent = SendMessage(report, pty_ ? kTelnet : kPlain, user_, pair[1]);
    close(pair[1]);
    close(report);
    if (!sent) return;
    session_fd_ = pair[0];
    fcntl(session_fd_, F_SETFL, fcntl(session_fd_, F_GETFL) | O_NONBLOCK);
    if (pty_) telnet_.emplace(terminal_type_, columns_, rows_);
    long stalled = kStalledSeconds;
    ssh_options_set(session_, SSH_OPTIONS_TIMEOUT, &stalled);

    // The caller's EOF or close is a hang-up: the session hears it as its connection ending,
    // and gets a second to end before the channel closes without it.
    bool session_ended = false;
    bool hung_up = false;
    std::chrono::steady_clock::time_point give_up{};
    const int caller_fd = ssh_get_fd(session_);
    char buffer[16 * 1024];
    std::chrono::steady_clock::time_point next_probe{};
    bool line_dropped = false;  // seen by the socket itself: no client is left to say goodbye to
    while (!session_ended && ssh_is_connected(session_)) {
      if (caller_gone_ && !hung_up) {
        hung_up = true;
        shutdown(session_fd_, SHUT_WR);
        give_up = std::chrono::steady_clock::now() + kHangUpGrace;
      }
      const auto now = std::chrono::steady_clock::now();
      if (hung_up && now >= give_up) break;
      const bool holding = !hung_up && to_session_.size() >= kToSessionLimit;
      if (holding && now >= next_probe) {
        next_probe = now + kProbeInterval;
        if (ssh_send_ignore(session_, "") != SSH_OK) {
          line_dropped = true;
          break;
        }
      }
      pollfd fds[2] = {
          {caller_fd, static_cast<short>(holding ? POLLRDHUP : POLLIN), 0},
          {session_fd_, static_cast<short>(POLLIN | (to_session_.empty() || hung_up ? 0 : POLLOUT)),
           0}};
      if (poll(fds, 2,
               hung_up   ? 100
               : holding ? kProbeInterval.count()
                         : 1000) < 0 &&
          errno != EINTR)
        break;
      if (holding && (fds[0].revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) {
        line_dropped = true;
        break;
      }
      if (!holding && fds[0].revents != 0 && ssh_event_dopoll(event, 0) == SSH_ERROR) break;
      if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
        const ssize_t n = recv(session_fd_, buffer, sizeof buffer, 0);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
          session_ended = true;
        } else if (n > 0 && !hung_up) {
          std::string_view bytes(buffer, static_cast<std::size_t>(n));
          std::string screen;
          if (telnet_) {
            screen = telnet_->FromSession(bytes);
            to_session_ += telnet_->TakeReplies();
            bytes = screen;
          }
          if (!WriteToCaller(bytes)) break;
        }
      }
      if (!to_session_.empty() && !hung_up) FlushToSession();
    }
    // The session's end closes the channel with an exit status, where the caller still listens.
    if (!line_dropped && ssh_is_connected(session_) && ssh_channel_is_open(channel_)) {
      ssh_channel_request_send_exit_status(channel_, 0);
      ssh_channel_send_eof(channel_);
      ssh_channel_close(channel_);
      // The client answers the close with its own; hanging up before that reads to some (PuTTY)
      // as a connection lost.
      for (int i = 0; i < 10 && !caller_closed_ && ssh_is_connected(session_); ++i)
        if (ssh_event_dopoll(event, 100) == SSH_ERROR) break;
    }
    close(session_fd_);  // a caller gone: the session hears it as a hang-up
    ssh_disconnect(session_);
  }

 private:
  int LogIn(const char* user) {
    if (++attempts_ > kMaxAttempts) return SSH_AUTH_DENIED;
    user_ = user == nullptr ? "" : user;
    authenticated_ = true;
    return SSH_AUTH_SUCCESS;
  }

  // The one session channel; a second one, or one before the login, is refused.
  ssh_channel OpenChannel() {
    if (!authenticated_ || channel_ != nullptr) return nullptr;
    channel_ = ssh_channel_new(session_);
    if (channel_ != nullptr) ssh_set_channel_callbacks(channel_, &channel_callbacks_);
    return channel_;
  }

  int Pty(const char* term, int columns, int rows) {
    if (started_ || pty_) return -1;
    pty_ = true;
    terminal_type_ = term == nullptr ? "" : term;
    columns_ = columns;
    rows_ = rows;
    return 0;
  }

  void Resize(int columns, int rows) {
    columns_ = columns;
    rows_ = rows;
    if (!telnet_) return;
    telnet_->Resize(columns, rows);
    to_session_ += telnet_->TakeReplies();
  }

  int Start() {
    if (started_) return -1;
    started_ = true;
    return 0;
  }

  void Typed(const char* data, std::size_t length) {
    if (session_fd_ < 0) return;  // nothing is typed before the shell
    const std::string keys =
        telnet_ ? TelnetSide::ToSession({data, length}) : std::string(data, length);
    to_session_.append(
        keys, 0,
        std::min(keys.size(), kToSessionMost - std::min(kToSessionMost, to_session_.size())));
  }

  void FlushToSession() {
    const ssize_t n = send(session_fd_, to_session_.data(), to_session_.size(), MSG_NOSIGNAL);
    if (n > 0) to_session_.erase(0, static_cast<std::size_t>(n));
  }

  bool WriteToCaller(std::string_view bytes) {
    while (!bytes.empty()) {
      const int n = ssh_channel_write(channel_, bytes.data(), static_cast<uint32_t>(bytes.size()));
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  ssh_session session_;
  ssh_server_callbacks_struct server_{};
  ssh_channel_callbacks_struct channel_callbacks_{};
  ssh_channel channel_ = nullptr;
  int attempts_ = 0;
  bool authenticated_ = false;
  bool started_ = false;
  bool caller_gone_ = false;
  bool caller_closed_ = false;
  bool pty_ = false;
  std::string user_;
  std::string terminal_type_;
  int columns_ = 0;
  int rows_ = 0;
  int session_fd_ = -1;
  std::optional<TelnetSide> telnet_;
  std::string to_session_;
};

[[noreturn]] void ServeConnection(ssh_bind bind, int fd, int report) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);  // the front gone, its connections go too
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGCHLD, SIGALRM}) ::signal(signal, SIG_DFL);
  ::signal(SIGPIPE, SIG_IGN);
  alarm(kLoginSeconds);  // the handshake and login, however the caller spends them
  ssh_session session = ssh_new();
  if (session == nullptr || ssh_bind_accept_fd(bind, session, fd) != SSH_OK) _exit(1);
  Connection connection(session);
  ssh_event event = ssh_event_new();
  if (event == nullptr || !connection.ReachSession(event)) {
    ssh_disconnect(session);
    _exit(0);
  }
  alarm(0);
  connection.Relay(event, report);
  _exit(0);
}

// --- What every connection would otherwise set up again ---

std::vector<std::string> Split(std::string_view list) {
  std::vector<std::string> names;
  for (std::size_t at = 0; at <= list.size();) {
    const std::size_t end = std::min(list.find(',', at), list.size());
    names.emplace_back(list.substr(at, end - at));
    at = end + 1;
  }
  return names;
}

// One key exchange of the front with a client of its own, in a process of its own, that offers
// `cipher` and `host_key` alone. Whether it succeeds changes nothing but the cost of what follows.
void ExchangeWithSelf(ssh_bind bind, const std::string& cipher, const std::string& host_key) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return;
  long seconds = 1;
  const pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    close(pair[0]);
    ssh_session client = ssh_new();
    bool no = false;
    int quiet = SSH_LOG_NOLOG;
    if (client != nullptr && ssh_options_set(client, SSH_OPTIONS_PROCESS_CONFIG, &no) == SSH_OK &&
        ssh_options_set(client, SSH_OPTIONS_LOG_VERBOSITY, &quiet) == SSH_OK &&
        ssh_options_set(client, SSH_OPTIONS_HOST, "localhost") == SSH_OK &&
        ssh_options_set(client, SSH_OPTIONS_SSH_DIR, "/dev/null") == SSH_OK &&
        ssh_options_set(client, SSH_OPTIONS_KNOWNHOSTS, "/dev/null") == SSH_OK &&
        ssh_options_set(client, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null") == SSH_OK &&
        ssh_options_set(client, SSH_OPTIONS_TIMEOUT, &seconds) == SSH_OK &&
        ssh_options_set(client, SSH_OPTIONS_KEY_EXCHANGE, kKeyExchange) == SSH_OK &&
        ssh_options_set(client, SSH_OPTIONS_HOSTKEYS, host_key.c_str()) == SSH_OK &&
        ssh_options_set(client, SSH_OPTIONS_CIPHERS_C_S, cipher.c_str()) == SSH_OK &&
        ssh_options_set(client, SSH_OPTIONS_CIPHERS_S_C, cipher.c_str()) == SSH_OK &&
        ssh_options_set(client, SSH_OPTIONS_FD, &pair[1]) == SSH_OK)
      ssh_connect(client);
    _exit(0);
  }
  close(pair[1]);
  if (pid < 0) {
    close(pair[0]);
    return;
  }
  ssh_session server = ssh_new();
  if (server != nullptr) {
    if (ssh_options_set(server, SSH_OPTIONS_TIMEOUT, &seconds) == SSH_OK &&
        ssh_bind_accept_fd(bind, server, pair[0]) == SSH_OK)
      ssh_handle_key_exchange(server);
    if (ssh_get_fd(server) != pair[0]) close(pair[0]);  // else the session closes it
    ssh_disconnect(server);
    ssh_free(server);
  } else {
    close(pair[0]);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

// libcrypto builds each algorithm's implementation, and caches it, the first time a process asks
// for it, and sets its random generators up at their first use: done in each connection process,
// that is heap it writes of its own (some 50 kB a connection) and time in every handshake. Done
// here once, by a handshake with ourselves for each cipher and each host key algorithm, before any
// connection is forked, it stays shared with them all. (The generators are seeded anew in each
// connection all the same: libcrypto sees the fork, and libssh's accept reseeds.) It takes a few
// milliseconds a handshake, and never more than kPrepareSeconds in all, whatever goes wrong.
void PrepareHandshakes(ssh_bind bind, bool have_ed25519, bool have_rsa) {
  std::vector<std::string> host_keys;
  for (const std::string& name : Split(kHostKeyAlgorithms))
    if (name == "ssh-ed25519" ? have_ed25519 : have_rsa) host_keys.push_back(name);
  if (host_keys.empty()) return;
  const std::vector<std::string> ciphers = Split(kCiphers);
  std::vector<std::pair<std::string, std::string>> exchanges;
  for (const std::string& cipher : ciphers) exchanges.emplace_back(cipher, host_keys.front());
  for (std::size_t i = 1; i < host_keys.size(); ++i)
    exchanges.emplace_back(ciphers.front(), host_keys[i]);
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(kPrepareSeconds);
  for (const auto& [cipher, host_key] : exchanges)
    if (std::chrono::steady_clock::now() < give_up) ExchangeWithSelf(bind, cipher, host_key);
}

// --- The front ---

class Front {
 public:
  Front(ssh_bind bind, int control, int signals, std::vector<int> listening)
      : bind_(bind), control_(control), signals_(signals), listening_(std::move(listening)) {}

  int Serve() {
    while (!stopping_) Turn();
    for (const auto& [pid, connection] : connections_) kill(pid, SIGTERM);
    return 0;
  }

 private:
  struct Waiting {
    std::string key;           // what it counts as while it has no session
    sockaddr_storage address;  // the caller's, for the listener to count
    int report = -1;           // closed once the session has started
  };

  void Turn() {
    std::vector<pollfd> fds{{signals_, POLLIN, 0}, {control_, POLLIN, 0}};
    for (int fd : listening_) fds.push_back({fd, POLLIN, 0});
    std::vector<pid_t> reporting;
    for (const auto& [pid, connection] : connections_)
      if (connection.report >= 0) {
        fds.push_back({connection.report, POLLIN, 0});
        reporting.push_back(pid);
      }
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno != EINTR) stopping_ = true;
      return;
    }
    if (fds[0].revents != 0) TakeSignals();
    if (fds[1].revents != 0) {
      char scratch[64];
      const ssize_t n = recv(control_, scratch, sizeof scratch, MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) stopping_ = true;
    }
    std::size_t at = 2;
    for (int fd : listening_)
      if (fds[at++].revents != 0) AcceptAll(fd);
    for (pid_t pid : reporting)
      if (fds[at++].revents != 0) PassOn(pid);
  }

  void TakeSignals() {
    signalfd_siginfo info;
    while (read(signals_, &info, sizeof info) == sizeof info)
      if (info.ssi_signo != SIGCHLD) stopping_ = true;
    pid_t pid;
    while ((pid = waitpid(-1, nullptr, WNOHANG)) > 0) Forget(pid);
  }

  void Forget(pid_t pid) {
    const auto it = connections_.find(pid);
    if (it == connections_.end()) return;
    if (it->second.report >= 0) {
      close(it->second.report);
      Settled(it->second.key);
    }
    connections_.erase(it);
  }

  std::size_t Pending() const {
    std::size_t total = 0;
    for (const auto& [key, count] : pending_) total += count;
    return total;
  }

  void AcceptAll(int listen_fd) {
    // A bounded number per turn, so that a flood of connections cannot starve the rest.
    for (int i = 0; i < 64; ++i) {
      sockaddr_storage address{};
      socklen_t length = sizeof address;
      const int fd =
          accept4(listen_fd, reinterpret_cast<sockaddr*>(&address), &length, SOCK_CLOEXEC);
      if (fd < 0) return;
      const std::string key = PendingKey(address);
      const auto it = pending_.find(key);
      if ((it != pending_.end() && it->second >= kMaxPendingPerAddress) ||
          Pending() >= kMaxPending || connections_.size() >= kMaxConnections) {
        close(fd);
        continue;
      }
      Start(fd, key, address);
    }
  }

  void Start(int fd, const std::string& key, const sockaddr_storage& address) {
    int report[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, report) != 0) {
      close(fd);
      return;
    }
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);  // keys and screens, not bulk
    const pid_t pid = fork();
    if (pid == 0) {
      close(report[0]);
      close(control_);
      close(signals_);
      for (int listening : listening_) close(listening);
      for (const auto& [other, connection] : connections_)
        if (connection.report >= 0) close(connection.report);
      ServeConnection(bind_, fd, report[1]);
    }
    close(fd);
    close(report[1]);
    if (pid < 0) {
      close(report[0]);
      return;
    }
    connections_[pid] = {key, address, report[0]};
    ++pending_[key];
  }

  // A connection reached its session: the listener gets the caller, with the address we saw.
  void PassOn(pid_t pid) {
    const auto it = connections_.find(pid);
    if (it == connections_.end() || it->second.report < 0) return;  // reaped in this turn
    Waiting& connection = it->second;
    char body[kMaxMessage];
    int fd = -1;
    const ssize_t n = ReceiveControlMessage(connection.report, body, sizeof body, fd);
    if (n < 0 && fd < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (n > 0 && fd >= 0 && (body[0] == kTelnet || body[0] == kPlain)) {
      const std::string alias(body + 1, static_cast<std::size_t>(n - 1));
      const std::string address(reinterpret_cast<const char*>(&connection.address),
                                sizeof connection.address);
      SendMessage(control_, body[0], address + alias, fd);
    }
    if (fd >= 0) close(fd);
    close(connection.report);
    connection.report = -1;
    Settled(connection.key);
  }

  // One connection of `key` has no more handshake to do.
  void Settled(const std::string& key) {
    const auto it = pending_.find(key);
    if (it != pending_.end() && --it->second == 0) pending_.erase(it);
  }

  ssh_bind bind_;
  int control_;
  int signals_;
  std::vector<int> listening_;
  std::map<pid_t, Waiting> connections_;
  std::map<std::string, std::size_t> pending_;
  bool stopping_ = false;
};

}  // namespace

int ServeSshFront(const SshSettings& settings, int control, int signals,
                  const std::vector<int>& listening) {
  ssh_bind bind = ssh_bind_new();
  std::vector<std::string> fingerprints;
  std::string error;
  if (bind == nullptr) error = "cannot set up libssh";
  bool have_ed25519 = false;
  bool have_rsa = false;
  if (error.empty() && Configure(bind, error) &&
      LoadKeys(settings, bind, fingerprints, have_ed25519, have_rsa, error)) {
    PrepareHandshakes(bind, have_ed25519, have_rsa);
    std::string lines;
    for (const std::string& line : fingerprints) lines += line + "\n";
    SendMessage(control, kFrontReady, lines, -1);
  } else {
    SendMessage(control, kFrontFailed, error, -1);
    return 2;
  }
  for (int fd : listening) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  const int status = Front(bind, control, signals, listening).Serve();
  ssh_bind_free(bind);
  return status;
}

std::vector<std::string> ReadyFingerprints(const std::string& ready) {
  std::vector<std::string> fingerprints;
  for (std::size_t at = 0, end; (end = ready.find('\n', at)) != std::string::npos; at = end + 1)
    fingerprints.push_back(ready.substr(at, end - at));
  return fingerprints;
}

SshReceive ReceiveSshCaller(int control, SshCaller& caller) {
  char body[kMaxMessage];
  int fd = -1;
  const ssize_t n = ReceiveControlMessage(control, body, sizeof body, fd);
  if (n == 0) return SshReceive::kFrontGone;
  if (n < 0)
    return errno == EAGAIN || errno == EINTR ? SshReceive::kNothing : SshReceive::kFrontGone;
  const std::string_view text(body + 1, static_cast<std::size_t>(n - 1));
  if ((body[0] != kTelnet && body[0] != kPlain) || fd < 0 || text.size() < sizeof caller.address) {
    if (fd >= 0) close(fd);
    return SshReceive::kNothing;
  }
  caller.fd = fd;
  caller.telnet = body[0] == kTelnet;
  std::memcpy(&caller.address, text.data(), sizeof caller.address);
  caller.alias = AliasForUser(text.substr(sizeof caller.address));
  return SshReceive::kCaller;
}

}  // namespace quorl::ssh
