#include "telnet/negotiator.h"

#include <utility>

namespace quorl::telnet {

Negotiator::Negotiator() : parser_(*this) {}

bool Negotiator::WeDo(std::uint8_t option) {
  return option == kBinary || option == kEcho || option == kSuppressGoAhead;
}

bool Negotiator::WeAccept(std::uint8_t option) {
  return option == kBinary || option == kSuppressGoAhead || option == kTerminalType ||
         option == kWindowSize;
}

std::string Negotiator::Opening() {
  std::string out;
  for (std::uint8_t option : {kEcho, kSuppressGoAhead, kBinary}) {
    local_[option] = State::kAsked;
    out += OptionCommand(kWill, option);
  }
  for (std::uint8_t option : {kSuppressGoAhead, kBinary, kTerminalType, kWindowSize}) {
    remote_[option] = State::kAsked;
    out += OptionCommand(kDo, option);
  }
  return out;
}

std::string Negotiator::TakeReplies() { return std::exchange(replies_, {}); }
std::string Negotiator::TakeData() { return std::exchange(data_, {}); }

bool Negotiator::Settled() const {
  for (std::size_t i = 0; i < local_.size(); ++i)
    if (local_[i] == State::kAsked || remote_[i] == State::kAsked) return false;
  if (remote_[kTerminalType] == State::kOn && !type_answered_) return false;
  if (remote_[kWindowSize] == State::kOn && !size_answered_) return false;
  return true;
}

void Negotiator::Data(std::uint8_t byte) {
  if (data_.size() < kMaxData) data_ += static_cast<char>(byte);
}

void Negotiator::Reply(std::uint8_t verb, std::uint8_t option) {
  if (reply_count_ >= kMaxReplies) return;
  ++reply_count_;
  replies_ += OptionCommand(verb, option);
}

void Negotiator::RemoteTurnedOn(std::uint8_t option) {
  if (option == kTerminalType && !type_asked_ && reply_count_ < kMaxReplies) {
    type_asked_ = true;
    ++reply_count_;
    replies_ += {static_cast<char>(kIac), static_cast<char>(kSb), static_cast<char>(kTerminalType),
                 static_cast<char>(kTypeSend), static_cast<char>(kIac), static_cast<char>(kSe)};
  }
}

void Negotiator::Negotiation(std::uint8_t verb, std::uint8_t option) {
  report_.spoke_telnet = true;
  const bool about_us = verb == kDo || verb == kDont;
  State& state = about_us ? local_[option] : remote_[option];
  const bool supported = about_us ? WeDo(option) : WeAccept(option);
  const std::uint8_t yes = about_us ? kWill : kDo;
  const std::uint8_t no = about_us ? kWont : kDont;

  if (verb == kDo || verb == kWill) {
    if (!supported) {
      // Refused once; asking again changes nothing, so it is not answered again.
      if (state != State::kRefused) Reply(no, option);
      state = State::kRefused;
      return;
    }
    if (state == State::kOn) return;
    if (state != State::kAsked) Reply(yes, option);  // the caller's own request: agreed
    state = State::kOn;
    if (!about_us) RemoteTurnedOn(option);
    return;
  }
  // WONT or DONT.
  if (state == State::kOn) Reply(no, option);
  if (state == State::kAsked || state == State::kOn) state = State::kRefused;
}

void Negotiator::Subnegotiation(std::uint8_t option, std::span<const std::uint8_t> bytes,
                                bool truncated) {
  report_.spoke_telnet = true;
  if (option == kTerminalType) {
    if (type_answered_ || bytes.empty() || bytes[0] != kTypeIs) return;
    type_answered_ = true;
    if (!truncated) {
      const std::string_view name(reinterpret_cast<const char*>(bytes.data()) + 1,
                                  bytes.size() - 1);
      report_.terminal_type = CleanTerminalType(name);
    }
  } else if (option == kWindowSize) {
    // Sent again on every resize; the last one counts. A malformed one still ends the wait.
    size_answered_ = true;
    if (truncated || bytes.size() != 4) return;
    report_.width = bytes[0] << 8 | bytes[1];
    report_.height = bytes[2] << 8 | bytes[3];
  }
}

std::string CleanTerminalType(std::string_view name) {
  if (name.empty() || name.size() > Negotiator::kMaxTerminalType) return {};
  std::string clean;
  for (char c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
                    c == '+' || c == '-';
    if (!ok) return {};
    clean += c;
  }
  return clean;
}

}  // namespace quorl::telnet
