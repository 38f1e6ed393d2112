/*
 * Splits a telnet byte stream into data and commands, one byte at a time. Feed runs the state
 * machine and passes the byte after an IAC to Command, which picks the next state; hooks see
 * negotiations, commands and whole subnegotiations, and may append to the replies. Everything half
 * received lives in members, so one filter must see one connection's bytes in order.
 */
#include "door/telnet.h"

namespace quorl {

namespace {
constexpr char kCr = '\r';
constexpr char kLf = '\n';
constexpr char kNul = '\0';
}  // namespace

std::optional<telnet::WindowSize> telnet::ParseWindowSize(std::string_view data) {
  if (data.size() != 4) return std::nullopt;
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(data[i]); };
  // Bytes 1, 44, 0, 50 give 1 * 256 + 44 = 300 columns and 50 rows. The cast to unsigned comes
  // first because a plain char above 127 may be negative.
  return WindowSize{byte(0) << 8 | byte(1), byte(2) << 8 | byte(3)};
}

std::string telnet::OptionCommand(std::uint8_t verb, std::uint8_t option) {
  return std::string{static_cast<char>(kIac), static_cast<char>(verb), static_cast<char>(option)};
}

void TelnetFilter::Command(std::uint8_t byte, std::string& data, std::string& replies) {
  switch (byte) {
    case telnet::kIac:
      data.push_back(static_cast<char>(telnet::kIac));
      state_ = State::kData;
      return;
    case telnet::kWill:
    case telnet::kWont:
    case telnet::kDo:
    case telnet::kDont:
      verb_ = byte;
      state_ = State::kOption;
      return;
    case telnet::kSb:
      state_ = State::kSubOption;
      return;
    default:
      // SE outside a subnegotiation, the two-byte commands, and bytes below 240 that are no
      // command at all: dropped with their IAC.
      if (byte > telnet::kSe) OnCommand(byte, replies);
      state_ = State::kData;
  }
}

void TelnetFilter::Feed(std::string_view bytes, std::string& data, std::string& replies) {
  for (char c : bytes) {
    const auto byte = static_cast<std::uint8_t>(c);
    switch (state_) {
      case State::kAfterCr:
        state_ = State::kData;
        // The break drops the byte. Any other byte falls through as ordinary data, so an IAC right
        // after a CR still starts a command.
        if (c == kNul || c == kLf) break;
        [[fallthrough]];
      case State::kData:
        if (byte == telnet::kIac) {
          state_ = State::kCommand;
        } else {
          data.push_back(c);
          if (c == kCr && typed_line_ends_) state_ = State::kAfterCr;
        }
        break;
      case State::kCommand:
        Command(byte, data, replies);
        break;
      case State::kOption:
        OnNegotiation(verb_, byte, replies);
        state_ = State::kData;
        break;
      case State::kSubOption:
        sub_option_ = byte;
        sub_data_.clear();
        sub_overflowed_ = false;
        // An IAC in place of the option byte may already begin the closing IAC SE, so it is not
        // taken as the start of the data.
        state_ = byte == telnet::kIac ? State::kSubCommand : State::kSubData;
        break;
      case State::kSubData:
        if (byte == telnet::kIac) {
          state_ = State::kSubCommand;
        } else if (sub_data_.size() < kMaxSubnegotiation) {
          sub_data_.push_back(c);
        } else {
          sub_overflowed_ = true;
        }
        break;
      case State::kSubCommand:
        if (byte == telnet::kIac) {
          if (sub_data_.size() < kMaxSubnegotiation)
            sub_data_.push_back(c);
          else
            sub_overflowed_ = true;
          state_ = State::kSubData;
        } else if (byte == telnet::kSe) {
          // Exactly 64 data bytes still count as whole; a 65th discards the subnegotiation, since
          // a cut one could be misread.
          if (!sub_overflowed_) {
            if (sub_option_ == telnet::kWindowSize)
              if (const auto size = telnet::ParseWindowSize(sub_data_)) window_size_ = size;
            OnSubnegotiation(sub_option_, sub_data_, replies);
          }
          sub_data_.clear();
          state_ = State::kData;
        } else {
          // IAC and anything but SE or IAC breaks the subnegotiation off: it is dropped, and
          // the byte is read as the command it starts.
          sub_data_.clear();
          // Command sets a new state on every path, so the filter leaves the subnegotiation here.
          Command(byte, data, replies);
        }
        break;
    }
  }
}

std::string TelnetFilter::EscapeOutput(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) {
    out.push_back(c);
    if (static_cast<std::uint8_t>(c) == telnet::kIac) out.push_back(c);
  }
  return out;
}

}  // namespace quorl
