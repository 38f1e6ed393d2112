#include "telnet/telnet_parser.h"

namespace quorl::telnet {

void TelnetParser::Feed(std::string_view bytes) {
  for (char c : bytes) Feed(static_cast<std::uint8_t>(c));
}

void TelnetParser::Feed(std::uint8_t byte) {
  switch (state_) {
    case State::kData:
      if (byte == kIac)
        state_ = State::kIac;
      else
        handler_.Data(byte);
      return;
    case State::kIac:
      if (byte == kIac) {
        handler_.Data(kIac);
        state_ = State::kData;
      } else if (byte >= kWill) {
        verb_ = byte;
        state_ = State::kOption;
      } else if (byte == kSb) {
        state_ = State::kSubOption;
      } else {
        // A stray SE lands here too: there is no subnegotiation for it to end.
        handler_.Command(byte);
        state_ = State::kData;
      }
      return;
    case State::kOption:
      handler_.Negotiation(verb_, byte);
      state_ = State::kData;
      return;
    case State::kSubOption:
      sub_option_ = byte;
      sub_length_ = 0;
      sub_truncated_ = false;
      state_ = State::kSub;
      return;
    case State::kSub:
      if (byte == kIac) {
        state_ = State::kSubIac;
        return;
      }
      break;
    case State::kSubIac:
      if (byte == kIac) {
        state_ = State::kSub;
        break;  // a doubled 255 inside the subnegotiation is one data byte
      }
      EndSubnegotiation();
      // IAC SE closes the subnegotiation. Any other command there means the caller never closed
      // it; the subnegotiation ends where it stands and the command counts as given.
      state_ = State::kIac;
      if (byte == kSe)
        state_ = State::kData;
      else
        Feed(byte);
      return;
  }
  // A subnegotiation byte.
  if (sub_length_ < sub_.size())
    sub_[sub_length_++] = byte;
  else
    sub_truncated_ = true;
}

void TelnetParser::EndSubnegotiation() {
  handler_.Subnegotiation(sub_option_, std::span<const std::uint8_t>(sub_.data(), sub_length_),
                          sub_truncated_);
}

std::string EscapeIac(std::string_view data) {
  std::string out;
  out.reserve(data.size());
  for (char c : data) {
    out += c;
    if (static_cast<std::uint8_t>(c) == kIac) out += c;
  }
  return out;
}

std::string OptionCommand(std::uint8_t verb, std::uint8_t option) {
  return std::string{static_cast<char>(kIac), static_cast<char>(verb), static_cast<char>(option)};
}

}  // namespace quorl::telnet
