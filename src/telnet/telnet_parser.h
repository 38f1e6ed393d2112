// The telnet protocol's byte stream (RFC 854/855) as a pure state machine: bytes from the caller
// go in, data bytes, option commands and subnegotiations come out to a TelnetHandler. IAC IAC is
// one data byte 255; IAC SB option ... IAC SE is a subnegotiation, kept up to a fixed size so that
// a caller who never sends IAC SE cannot grow it; every other command after IAC is reported and
// consumed. The parser never answers anything: choosing replies is the negotiator's part.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace quorl::telnet {

// Command bytes that follow IAC.
inline constexpr std::uint8_t kSe = 240;    // end of subnegotiation
inline constexpr std::uint8_t kNop = 241;
inline constexpr std::uint8_t kSb = 250;    // start of subnegotiation
inline constexpr std::uint8_t kWill = 251;  // the sender offers or agrees to use an option
inline constexpr std::uint8_t kWont = 252;
inline constexpr std::uint8_t kDo = 253;  // the sender asks the other side to use an option
inline constexpr std::uint8_t kDont = 254;
inline constexpr std::uint8_t kIac = 255;

// The options we speak.
inline constexpr std::uint8_t kBinary = 0;  // RFC 856: 8-bit data, no CR NUL on output
inline constexpr std::uint8_t kEcho = 1;    // RFC 857: we echo, so the caller's terminal must not
inline constexpr std::uint8_t kSuppressGoAhead = 3;  // RFC 858: character at a time
inline constexpr std::uint8_t kTerminalType = 24;    // RFC 1091
inline constexpr std::uint8_t kWindowSize = 31;      // RFC 1073 (NAWS)

// TTYPE subnegotiation verbs.
inline constexpr std::uint8_t kTypeIs = 0;
inline constexpr std::uint8_t kTypeSend = 1;

class TelnetHandler {
 public:
  virtual ~TelnetHandler() = default;
  virtual void Data(std::uint8_t byte) = 0;
  // verb is kWill, kWont, kDo or kDont.
  virtual void Negotiation(std::uint8_t verb, std::uint8_t option) = 0;
  // The bytes between IAC SB option and IAC SE, with IAC IAC undone. `truncated` when the caller
  // sent more than the parser keeps; the bytes are then only the first kMaxSubnegotiation.
  virtual void Subnegotiation(std::uint8_t option, std::span<const std::uint8_t> bytes,
                              bool truncated) = 0;
  // Any other command after IAC (NOP, GA, AYT, ...).
  virtual void Command(std::uint8_t) {}
};

class TelnetParser {
 public:
  // The longest subnegotiation we read: NAWS needs 4 bytes (8 when every one is a doubled 255), a
  // terminal type name fits in 40. Longer ones are consumed to their end and reported truncated.
  static constexpr std::size_t kMaxSubnegotiation = 64;

  explicit TelnetParser(TelnetHandler& handler) : handler_(handler) {}

  void Feed(std::string_view bytes);
  void Feed(std::uint8_t byte);

  // Between commands: the bytes so far formed whole commands and data.
  bool AtBoundary() const { return state_ == State::kData; }

 private:
  enum class State {
    kData,
    kIac,           // after IAC
    kOption,        // after IAC WILL/WONT/DO/DONT: the option byte
    kSubOption,     // after IAC SB: the option byte
    kSub,           // in a subnegotiation
    kSubIac,        // IAC inside a subnegotiation
  };

  void EndSubnegotiation();

  TelnetHandler& handler_;
  State state_ = State::kData;
  std::uint8_t verb_ = 0;
  std::uint8_t sub_option_ = 0;
  std::array<std::uint8_t, kMaxSubnegotiation> sub_{};
  std::size_t sub_length_ = 0;
  bool sub_truncated_ = false;
};

// Data for the caller with every byte 255 doubled, as the protocol wants it on the wire.
std::string EscapeIac(std::string_view data);

// The bytes of one command: IAC verb option.
std::string OptionCommand(std::uint8_t verb, std::uint8_t option);

}  // namespace quorl::telnet
