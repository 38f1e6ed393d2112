// The SSH caller's side of telnet, spoken to the listener on the caller's behalf: the listener
// starts every session as it starts a telnet call, so the relay answers its negotiation as a
// telnet client would, telling the pty's terminal type (TTYPE) and size (NAWS), and carries the
// caller's keys and the session's screens across.
//
// It does no I/O: the session's bytes go in through FromSession(), which gives back what the
// caller sees; the caller's keys go through ToSession(); the answers to send the session wait in
// TakeReplies(). The door's telnet filter reads the session's commands; this class answers them.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "door/telnet.h"

namespace quorl::ssh {

class TelnetSide : private TelnetFilter {
 public:
  // `terminal_type` empty: none is told; `columns` or `rows` 0: no size is told, so the
  // listener asks the terminal itself.
  TelnetSide(std::string terminal_type, int columns, int rows);

  // The session's bytes with its telnet commands answered and taken out.
  std::string FromSession(std::string_view bytes);
  // The caller's keys as telnet data: byte 255 doubled.
  static std::string ToSession(std::string_view keys);
  // The caller's window changed size: a NAWS report once the listener has asked for them.
  void Resize(int columns, int rows);

  std::string TakeReplies();

  // Terminal types are short names.
  static constexpr std::size_t kMaxTerminalType = 40;

 private:
  void OnNegotiation(std::uint8_t verb, std::uint8_t option, std::string& replies) override;
  void OnSubnegotiation(std::uint8_t option, std::string_view data, std::string& replies) override;
  void SendSize(std::string& replies) const;
  bool WeDo(std::uint8_t option) const;

  std::string terminal_type_;
  int columns_;
  int rows_;
  std::array<bool, 256> local_{};   // options we do (WILL sent)
  std::array<bool, 256> remote_{};  // options the session does (DO sent)
  std::array<bool, 256> refused_local_{};
  std::array<bool, 256> refused_remote_{};
  std::string replies_;
};

// The alias a caller's SSH user name gives: printable only, blanks trimmed, at most
// kMaxSshAlias characters, "guest" when nothing is left.
inline constexpr std::size_t kMaxSshAlias = 25;
std::string AliasForUser(std::string_view user);

}  // namespace quorl::ssh
