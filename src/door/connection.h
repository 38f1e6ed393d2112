// The caller's connection: which descriptors it is, and the reads and writes on them. Boards hand
// a door its caller in one of two ways: as standard input and output (a pseudo-terminal or
// pipes), or as an inherited socket whose number is in the drop file or on the command line.
//
// Drop files name the socket loosely: older ENiGMA versions write comm type 2 (telnet) with
// handle -1 while they run the door on its standard input and output; WWIV and Envy write comm
// type 0 (local) with a real socket. So comm type and handle are taken as a pair, and a handle
// is used only when it really is an open, connected stream socket; otherwise the caller is on
// standard input and output. WWIV writes that same socket when it runs the door on a
// pseudo-terminal that it feeds from the socket itself, so a local comm type's socket is used
// only when standard input is not a terminal. --socket N overrides the drop file and must be
// such a socket.
//
// Writes never raise SIGPIPE (sockets are written with MSG_NOSIGNAL; SIGPIPE is ignored for the
// rest) and never block on a socket; a caller who is gone shows as kGone, never as a failure.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "door/drop_file.h"
#include "door/telnet.h"

namespace quorl {

struct ConnectionPlan {
  int in_fd = 0;
  int out_fd = 1;
  bool socket = false;
};

// Whether `fd` is an open stream socket that is connected (not a listening one).
bool IsConnectedStreamSocket(int fd);

// The descriptors for the caller, from the drop file's comm type and handle and the --socket
// option; a one-line message when --socket names no connected socket or standard input or
// output is closed. `standard_io_open` false: they were closed when the program started (and
// hold /dev/null since), which is no caller either.
std::variant<ConnectionPlan, std::string> PlanConnection(const DropFile& drop,
                                                         std::optional<int> socket_option,
                                                         bool standard_io_open = true);

class Connection {
 public:
  // `telnet`: the filter for a raw telnet connection (a server of our own may pass one that
  // negotiates); none for a plain one.
  Connection(ConnectionPlan plan, std::unique_ptr<TelnetFilter> telnet);

  int InputFd() const { return plan_.in_fd; }
  int OutputFd() const { return plan_.out_fd; }
  bool IsSocket() const { return plan_.socket; }
  bool IsTelnet() const { return telnet_ != nullptr; }

  enum class ReadResult { kData, kNothing, kGone };
  // One read of at most `most` bytes of what is waiting; the caller's bytes (telnet commands
  // removed) are appended to `keys`, and `taken` says how many bytes came off the connection.
  // kNothing when a read found nothing (or only telnet commands).
  ReadResult Read(std::string& keys, std::size_t most, std::size_t& taken);
  ReadResult Read(std::string& keys) {
    std::size_t taken = 0;
    return Read(keys, kMostRead, taken);
  }
  static constexpr std::size_t kMostRead = 1024;

  enum class WriteResult { kWrote, kWouldBlock, kInterrupted, kGone };
  // One write of a front part of `bytes` (already escaped for telnet); `written` says how much.
  WriteResult WriteSome(std::string_view bytes, std::size_t& written);

  // What goes out: byte 255 doubled on a telnet connection, as it is otherwise.
  std::string Encode(std::string_view bytes) const;

  // Answers the telnet layer wants sent, already encoded; empty unless a filter answers.
  std::string TakeReplies() { return std::exchange(replies_, {}); }

  // The window size a telnet client reported last since the previous call (never without telnet).
  std::optional<telnet::WindowSize> TakeWindowSize() {
    return telnet_ ? telnet_->TakeWindowSize() : std::nullopt;
  }

 private:
  ConnectionPlan plan_;
  std::unique_ptr<TelnetFilter> telnet_;
  std::string replies_;
};

}  // namespace quorl
