/*
 * Answers the caller's telnet commands and gathers what its client reports. Take() feeds bytes to
 * the inherited filter, whose hooks update the option states and the report, while data and
 * replies collect until TakeData() and TakeReplies() empty them. Opening() has to run before
 * answers are fed in: it marks each request as asked, which is how OnNegotiation() knows not to
 * answer the answer.
 */
#include "telnet/negotiator.h"

#include <utility>

namespace quorl::telnet {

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

// The cut comes after the whole chunk is fed, so commands behind excess data still take effect.
// With 500 bytes held, 100 more leave 512 and the last 88 are lost.
void Negotiator::Take(std::string_view bytes) {
  Feed(bytes, data_, replies_);
  if (data_.size() > kMaxData) data_.resize(kMaxData);
}

std::string Negotiator::TakeReplies() { return std::exchange(replies_, {}); }
std::string Negotiator::TakeData() { return std::exchange(data_, {}); }

// A refusal also counts as an answer, so a client without terminal type or window size does not
// hold this up.
bool Negotiator::Settled() const {
  for (std::size_t i = 0; i < local_.size(); ++i)
    if (local_[i] == State::kAsked || remote_[i] == State::kAsked) return false;
  if (remote_[kTerminalType] == State::kOn && !type_answered_) return false;
  if (remote_[kWindowSize] == State::kOn && !size_answered_) return false;
  return true;
}

void Negotiator::Reply(std::string& replies, std::string_view bytes) {
  if (reply_count_ >= kMaxReplies) return;
  ++reply_count_;
  replies += bytes;
}

void Negotiator::OnNegotiation(std::uint8_t verb, std::uint8_t option, std::string& replies) {
  report_.spoke_telnet = true;
  const bool about_us = verb == kDo || verb == kDont;
  // DO and DONT speak of our side, WILL and WONT of the caller's. After Opening(), DO for kEcho
  // finds kAsked and turns it on silently; a later DONT is answered with WONT.
  State& state = about_us ? local_[option] : remote_[option];
  const bool supported = about_us ? WeDo(option) : WeAccept(option);
  const std::uint8_t yes = about_us ? kWill : kDo;
  const std::uint8_t no = about_us ? kWont : kDont;

  if (verb == kDo || verb == kWill) {
    if (!supported) {
      // Refused once; asking again changes nothing, so it is not answered again.
      if (state != State::kRefused) Reply(replies, OptionCommand(no, option));
      state = State::kRefused;
      return;
    }
    if (state == State::kOn) return;
    if (state != State::kAsked) Reply(replies, OptionCommand(yes, option));  // agreed to
    state = State::kOn;
    if (option == kTerminalType && !about_us && !type_asked_) {
      type_asked_ = true;
      Reply(replies, std::string{static_cast<char>(kIac), static_cast<char>(kSb),
                                 static_cast<char>(kTerminalType), static_cast<char>(kTypeSend),
                                 static_cast<char>(kIac), static_cast<char>(kSe)});
    }
    return;
  }
  // WONT or DONT.
  if (state == State::kOn) Reply(replies, OptionCommand(no, option));
  // An option refused here can still come on later: its next request finds neither kOn nor kAsked
  // and is agreed to.
  if (state == State::kAsked || state == State::kOn) state = State::kRefused;
}

void Negotiator::OnSubnegotiation(std::uint8_t option, std::string_view data, std::string&) {
  report_.spoke_telnet = true;
  if (option == kTerminalType) {
    if (type_answered_ || data.empty() || static_cast<std::uint8_t>(data[0]) != kTypeIs) return;
    // Set even when the name proves unusable, so that Settled() stops waiting for it.
    type_answered_ = true;
    report_.terminal_type = CleanTerminalType(data.substr(1));
  } else if (option == kWindowSize) {
    // Sent again on every resize; the last one counts. A malformed one still ends the wait.
    size_answered_ = true;
    if (const auto size = ParseWindowSize(data)) {
      report_.width = size->columns;
      report_.height = size->rows;
    }
  }
}

// One bad character empties the whole name: "XTERM" gives "xterm", "vt 100" gives nothing.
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
