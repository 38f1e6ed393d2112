// Telnet on a raw connection: some boards (Mystic, Maximus) hand a door the caller's own telnet
// socket, so the caller's client still sends telnet commands among its keys. TelnetFilter is a
// pure incremental state machine: bytes from the connection go in, the caller's data bytes come
// out, and no command, option or subnegotiation byte ever becomes a key. Its state carries over
// between chunks, so a command split across two reads is still recognised.
//
// What it removes: IAC and the command after it (NOP, DM, BRK, IP, AO, AYT, EC, EL, GA), the
// negotiations WILL, WONT, DO and DONT with their option byte, subnegotiations from IAC SB to
// IAC SE (at most kMaxSubnegotiation bytes of one are kept for the hook; the rest are dropped),
// the NUL of CR NUL and the LF of CR LF (both are telnet's end of a typed line, one Enter). IAC
// IAC is a data byte 255.
//
// It keeps the last window size the client reports (NAWS, which clients send again whenever their
// window changes size), for the session to follow the caller's screen.
//
// It answers nothing by itself: the board negotiated with the client before the door started, so
// what arrives is the client's side of that exchange, and answering it would undo the board's
// settings. A later telnet server of our own extends the class through the hooks below, where it
// can keep its own option states (BINARY, SGA, ECHO, TTYPE, NAWS) and reply.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quorl {

namespace telnet {
inline constexpr std::uint8_t kSe = 240;
inline constexpr std::uint8_t kNop = 241;
inline constexpr std::uint8_t kSb = 250;
inline constexpr std::uint8_t kWill = 251;
inline constexpr std::uint8_t kWont = 252;
inline constexpr std::uint8_t kDo = 253;
inline constexpr std::uint8_t kDont = 254;
inline constexpr std::uint8_t kIac = 255;

inline constexpr std::uint8_t kWindowSize = 31;  // RFC 1073 (NAWS)

// The options our telnet servers and clients speak.
inline constexpr std::uint8_t kBinary = 0;           // RFC 856: 8-bit data both ways
inline constexpr std::uint8_t kEcho = 1;             // RFC 857: we echo, the caller's side not
inline constexpr std::uint8_t kSuppressGoAhead = 3;  // RFC 858: character at a time
inline constexpr std::uint8_t kTerminalType = 24;    // RFC 1091

// TTYPE subnegotiation verbs.
inline constexpr std::uint8_t kTypeIs = 0;
inline constexpr std::uint8_t kTypeSend = 1;

// The bytes of one command: IAC verb option.
std::string OptionCommand(std::uint8_t verb, std::uint8_t option);

struct WindowSize {
  int columns = 0;  // 0: the client does not know
  int rows = 0;
};
// A NAWS subnegotiation's data (IAC IAC already single): width and height, two bytes each.
std::optional<WindowSize> ParseWindowSize(std::string_view data);
}  // namespace telnet

class TelnetFilter {
 public:
  // A terminal type or a window size fits in a few dozen bytes; nothing we would act on needs
  // more, and a subnegotiation that never ends must not grow our memory.
  static constexpr std::size_t kMaxSubnegotiation = 64;

  // `typed_line_ends`: the bytes are a caller's typing, whose CR NUL and CR LF are one Enter
  // each (the NUL and the LF go). A client of ours reading a server's screens keeps them.
  explicit TelnetFilter(bool typed_line_ends = true) : typed_line_ends_(typed_line_ends) {}
  virtual ~TelnetFilter() = default;

  // Takes bytes from the connection: the caller's data go to `data`, and whatever a hook wants
  // sent back (never anything by default) to `replies`, to be written as it is.
  void Feed(std::string_view bytes, std::string& data, std::string& replies);

  // Data for the connection: byte 255 doubled, so that the client never reads it as IAC.
  static std::string EscapeOutput(std::string_view bytes);

  // Nothing is half received (a command, or a line end after its CR): a filter that starts
  // afresh here reads the rest alike.
  bool BetweenCommands() const { return state_ == State::kData; }

  // The window size the client reported last since the previous call, if it reported one.
  std::optional<telnet::WindowSize> TakeWindowSize() { return std::exchange(window_size_, {}); }

 protected:
  // WILL, WONT, DO or DONT with its option.
  virtual void OnNegotiation(std::uint8_t /*verb*/, std::uint8_t /*option*/,
                             std::string& /*replies*/) {}
  // A whole subnegotiation's data (IAC IAC already single), when it fitted in the bound.
  virtual void OnSubnegotiation(std::uint8_t /*option*/, std::string_view /*data*/,
                                std::string& /*replies*/) {}
  // A two-byte command: NOP, DM, BRK, IP, AO, AYT, EC, EL or GA.
  virtual void OnCommand(std::uint8_t /*command*/, std::string& /*replies*/) {}

 private:
  enum class State {
    kData,
    kAfterCr,     // a CR was data: a NUL or LF after it belongs to it
    kCommand,     // after IAC
    kOption,      // after WILL, WONT, DO or DONT
    kSubOption,   // after IAC SB: the option byte
    kSubData,     // inside a subnegotiation
    kSubCommand,  // IAC inside a subnegotiation
  };

  void Command(std::uint8_t byte, std::string& data, std::string& replies);

  bool typed_line_ends_;
  State state_ = State::kData;
  std::uint8_t verb_ = 0;
  std::uint8_t sub_option_ = 0;
  std::string sub_data_;
  bool sub_overflowed_ = false;
  std::optional<telnet::WindowSize> window_size_;
};

}  // namespace quorl
