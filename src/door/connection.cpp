#include "door/connection.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace quorl {

namespace {

// A pipe or a terminal takes at least this much at once once poll() said it takes more.
constexpr std::size_t kWriteChunk = 4096;

bool IsOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

}  // namespace

bool IsConnectedStreamSocket(int fd) {
  if (fd < 0) return false;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) return false;
  int type = 0, listening = 0;
  socklen_t size = sizeof type;
  if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) != 0 || type != SOCK_STREAM) return false;
  size = sizeof listening;
  if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0 || listening != 0)
    return false;
  sockaddr_storage peer{};
  socklen_t peer_size = sizeof peer;
  return getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_size) == 0;
}

std::variant<ConnectionPlan, std::string> PlanConnection(const DropFile& drop,
                                                         std::optional<int> socket_option,
                                                         bool standard_io_open) {
  if (socket_option) {
    const int fd = *socket_option;
    if (!IsConnectedStreamSocket(fd))
      return "--socket " + std::to_string(fd) + ": descriptor " + std::to_string(fd) +
             " is not a connected socket";
    return ConnectionPlan{fd, fd, true};
  }
  // Whatever the comm type says, a handle counts only when it is a connected socket. A local
  // comm type with a socket (WWIV's, in both of its ways to run a door) means the socket only
  // where standard input is no terminal: on a terminal, the board reads the socket itself and
  // passes the caller's keys on through that terminal.
  const bool board_reads_socket = drop.comm == CommType::kLocal && isatty(STDIN_FILENO) == 1;
  if (drop.handle >= 0 && !board_reads_socket && IsConnectedStreamSocket(drop.handle))
    return ConnectionPlan{drop.handle, drop.handle, true};
  if (!standard_io_open || !IsOpen(STDIN_FILENO) || !IsOpen(STDOUT_FILENO))
    return std::string(
        "no caller: standard input or output is closed, and the drop file names "
        "no connected socket");
  return ConnectionPlan{STDIN_FILENO, STDOUT_FILENO, false};
}

Connection::Connection(ConnectionPlan plan, std::unique_ptr<TelnetFilter> telnet)
    : plan_(plan), telnet_(std::move(telnet)) {}

Connection::ReadResult Connection::Read(std::string& keys, std::size_t most, std::size_t& taken) {
  taken = 0;
  char buffer[kMostRead];
  const std::size_t size = std::min(most, sizeof buffer);
  if (size == 0) return ReadResult::kNothing;
  const ssize_t n = plan_.socket ? recv(plan_.in_fd, buffer, size, MSG_DONTWAIT)
                                 : read(plan_.in_fd, buffer, size);
  if (n == 0) return ReadResult::kGone;
  if (n < 0) {
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) return ReadResult::kNothing;
    return ReadResult::kGone;  // EIO from a closed terminal, ECONNRESET, ...
  }
  taken = static_cast<std::size_t>(n);
  const std::string_view bytes(buffer, taken);
  const std::size_t before = keys.size();
  if (telnet_) {
    telnet_->Feed(bytes, keys, replies_);  // replies are telnet commands: never escaped
  } else {
    keys.append(bytes);
  }
  return keys.size() > before ? ReadResult::kData : ReadResult::kNothing;
}

Connection::WriteResult Connection::WriteSome(std::string_view bytes, std::size_t& written) {
  written = 0;
  const ssize_t n =
      plan_.socket ? send(plan_.out_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT)
                   : write(plan_.out_fd, bytes.data(), std::min(bytes.size(), kWriteChunk));
  if (n >= 0) {
    written = static_cast<std::size_t>(n);
    return n > 0 || bytes.empty() ? WriteResult::kWrote : WriteResult::kWouldBlock;
  }
  if (errno == EAGAIN || errno == EWOULDBLOCK) return WriteResult::kWouldBlock;
  if (errno == EINTR) return WriteResult::kInterrupted;
  return WriteResult::kGone;  // EPIPE, ECONNRESET, EIO: the caller is gone
}

std::string Connection::Encode(std::string_view bytes) const {
  return telnet_ ? TelnetFilter::EscapeOutput(bytes) : std::string(bytes);
}

}  // namespace quorl
