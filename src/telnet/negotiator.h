// Our side of telnet option negotiation at the start of a call, built on the door's telnet
// filter: the filter takes the commands out of the caller's bytes, and this class keeps the
// options' states and answers through the filter's hooks.
//
// We offer to echo, to suppress go-ahead and to send binary; we ask the caller to suppress
// go-ahead, send binary, tell its terminal type and its window size. Each option keeps a state
// per side, so that an answer to our own request is never answered again (RFC 1143's rule
// against loops), and the caller's own requests are agreed to for what we speak and refused once
// for everything else.
//
// It does no I/O: bytes from the caller go in through Take(), the replies to send come out of
// TakeReplies(), and the caller's data bytes out of TakeData().
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "door/telnet.h"

namespace quorl::telnet {

// kBinary, kEcho, kSuppressGoAhead, kTerminalType, the TTYPE verbs and OptionCommand are declared
// with the door's filter, which the SSH front's telnet side shares.

// What the caller's client told us about itself.
struct ClientReport {
  bool spoke_telnet = false;  // it sent at least one telnet command
  std::string terminal_type;  // TTYPE, lower case; empty when not given or not a plain name
  int width = 0;              // NAWS; 0 when not given
  int height = 0;
};

class Negotiator : private TelnetFilter {
 public:
  // A hostile client can ask and cancel options without end; past this many replies we stop
  // answering, which costs a real client nothing (it needs fewer than twenty).
  static constexpr int kMaxReplies = 64;
  // Data bytes kept between two TakeData() calls; what comes beyond is dropped.
  static constexpr std::size_t kMaxData = 512;
  // A terminal type is a short name (RFC 1010's list, or a termcap name such as xterm-256color).
  static constexpr std::size_t kMaxTerminalType = 40;

  // The requests that open the call.
  std::string Opening();

  void Take(std::string_view bytes);

  std::string TakeReplies();
  std::string TakeData();

  // Every request of ours has an answer, and the terminal type and window size have come in
  // where the caller agreed to send them.
  bool Settled() const;
  // Nothing is half received, so the door's own filter can take over from here.
  bool AtBoundary() const { return BetweenCommands(); }

  const ClientReport& Report() const { return report_; }

  // Whether an option is in effect on our side (we do it) or on the caller's.
  bool LocalEnabled(std::uint8_t option) const { return local_[option] == State::kOn; }
  bool RemoteEnabled(std::uint8_t option) const { return remote_[option] == State::kOn; }

 private:
  enum class State : std::uint8_t { kOff, kAsked, kOn, kRefused };

  void OnNegotiation(std::uint8_t verb, std::uint8_t option, std::string& replies) override;
  void OnSubnegotiation(std::uint8_t option, std::string_view data, std::string& replies) override;
  void OnCommand(std::uint8_t, std::string&) override { report_.spoke_telnet = true; }

  void Reply(std::string& replies, std::string_view bytes);
  static bool WeDo(std::uint8_t option);
  static bool WeAccept(std::uint8_t option);

  std::array<State, 256> local_{};
  std::array<State, 256> remote_{};
  std::string replies_;
  int reply_count_ = 0;
  std::string data_;
  bool type_asked_ = false;
  bool type_answered_ = false;
  bool size_answered_ = false;
  ClientReport report_;
};

// The terminal type as we keep it: lower case, letters, digits and . _ + - only, at most
// kMaxTerminalType long; anything else gives an empty name.
std::string CleanTerminalType(std::string_view name);

}  // namespace quorl::telnet
