#include "ssh/telnet_side.h"

#include <utility>

#include "door/telnet.h"

namespace quorl::ssh {
namespace {

using namespace quorl::telnet;

constexpr std::uint8_t kBinary = 0;
constexpr std::uint8_t kEcho = 1;
constexpr std::uint8_t kSuppressGoAhead = 3;
constexpr std::uint8_t kTerminalType = 24;
constexpr std::uint8_t kTypeIs = 0;
constexpr std::uint8_t kTypeSend = 1;

std::string Command(std::uint8_t verb, std::uint8_t option) {
  return std::string{static_cast<char>(kIac), static_cast<char>(verb), static_cast<char>(option)};
}

void AppendEscaped(std::string& out, std::uint8_t byte) {
  out.push_back(static_cast<char>(byte));
  if (byte == kIac) out.push_back(static_cast<char>(kIac));
}

// What the listener's terminal type rules read: letters, digits and . _ + - only.
std::string CleanType(std::string type) {
  std::string clean;
  for (char c : type) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '_' || c == '+' || c == '-';
    if (!ok) return {};
    clean.push_back(c);
  }
  return clean.size() <= TelnetSide::kMaxTerminalType ? clean : std::string();
}

int Side(int n) { return n < 0 ? 0 : n > 0xffff ? 0xffff : n; }

}  // namespace

TelnetSide::TelnetSide(std::string terminal_type, int columns, int rows)
    : terminal_type_(CleanType(std::move(terminal_type))),
      columns_(Side(columns)),
      rows_(Side(rows)) {}

bool TelnetSide::WeDo(std::uint8_t option) const {
  switch (option) {
    case kBinary:
    case kSuppressGoAhead:
      return true;
    case kTerminalType:
      return !terminal_type_.empty();
    case kWindowSize:
      return columns_ > 0 && rows_ > 0;
    default:
      return false;
  }
}

// Each side of an option changes state once per request that asks for a change: an answer to
// our own answer is never answered again.
void TelnetSide::Negotiate(std::uint8_t verb, std::uint8_t option) {
  if (verb == kDo) {
    if (local_[option]) return;
    if (WeDo(option)) {
      local_[option] = true;
      replies_ += Command(kWill, option);
      if (option == kWindowSize) SendSize();
    } else if (!refused_local_[option]) {
      refused_local_[option] = true;
      replies_ += Command(kWont, option);
    }
  } else if (verb == kDont) {
    if (local_[option]) {
      local_[option] = false;
      replies_ += Command(kWont, option);
    }
  } else if (verb == kWill) {
    if (remote_[option]) return;
    if (option == kEcho || option == kSuppressGoAhead || option == kBinary) {
      remote_[option] = true;
      replies_ += Command(kDo, option);
    } else if (!refused_remote_[option]) {
      refused_remote_[option] = true;
      replies_ += Command(kDont, option);
    }
  } else if (verb == kWont) {
    if (remote_[option]) {
      remote_[option] = false;
      replies_ += Command(kDont, option);
    }
  }
}

void TelnetSide::Subnegotiate() {
  if (sub_.size() == 2 && static_cast<std::uint8_t>(sub_[0]) == kTerminalType &&
      static_cast<std::uint8_t>(sub_[1]) == kTypeSend && local_[kTerminalType]) {
    replies_ += std::string{static_cast<char>(kIac), static_cast<char>(kSb),
                            static_cast<char>(kTerminalType), static_cast<char>(kTypeIs)};
    replies_ += terminal_type_;  // letters and digits: nothing to escape
    replies_ += std::string{static_cast<char>(kIac), static_cast<char>(kSe)};
  }
}

void TelnetSide::SendSize() {
  replies_ +=
      std::string{static_cast<char>(kIac), static_cast<char>(kSb), static_cast<char>(kWindowSize)};
  for (int n : {columns_, rows_}) {
    AppendEscaped(replies_, static_cast<std::uint8_t>(n >> 8));
    AppendEscaped(replies_, static_cast<std::uint8_t>(n & 0xff));
  }
  replies_ += std::string{static_cast<char>(kIac), static_cast<char>(kSe)};
}

void TelnetSide::Resize(int columns, int rows) {
  columns = Side(columns);
  rows = Side(rows);
  if (columns == 0 || rows == 0 || (columns == columns_ && rows == rows_)) return;
  columns_ = columns;
  rows_ = rows;
  if (local_[kWindowSize]) SendSize();
}

std::string TelnetSide::FromSession(std::string_view bytes) {
  std::string data;
  data.reserve(bytes.size());
  for (char c : bytes) {
    const auto b = static_cast<std::uint8_t>(c);
    switch (state_) {
      case State::kData:
        if (b == kIac)
          state_ = State::kIac;
        else
          data.push_back(c);
        break;
      case State::kIac:
        if (b == kIac) {
          data.push_back(c);
          state_ = State::kData;
        } else if (b >= kWill && b <= kDont) {
          verb_ = b;
          state_ = State::kOption;
        } else if (b == kSb) {
          sub_.clear();
          state_ = State::kSub;
        } else {
          state_ = State::kData;  // NOP, GA and the like mean nothing to a screen
        }
        break;
      case State::kOption:
        Negotiate(verb_, b);
        state_ = State::kData;
        break;
      case State::kSub:
        if (b == kIac)
          state_ = State::kSubIac;
        else if (sub_.size() < kMaxSubnegotiation)
          sub_.push_back(c);
        break;
      case State::kSubIac:
        if (b == kSe) {
          Subnegotiate();
          state_ = State::kData;
        } else {
          if (sub_.size() < kMaxSubnegotiation) sub_.push_back(c);
          state_ = State::kSub;
        }
        break;
    }
  }
  return data;
}

std::string TelnetSide::ToSession(std::string_view keys) {
  std::string out;
  out.reserve(keys.size());
  for (char c : keys) AppendEscaped(out, static_cast<std::uint8_t>(c));
  return out;
}

std::string TelnetSide::TakeReplies() { return std::exchange(replies_, {}); }

// The rule the door reads a drop file's alias by (it cleans it again there): control bytes, 127
// and 255 go, blanks around it too.
std::string AliasForUser(std::string_view user) {
  std::string alias;
  for (char c : user) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 32 && b != 127 && b != 255 && !(alias.empty() && b == ' ')) alias.push_back(c);
  }
  if (alias.size() > kMaxSshAlias) alias.resize(kMaxSshAlias);
  while (!alias.empty() && alias.back() == ' ') alias.pop_back();
  return alias.empty() ? "guest" : alias;
}

}  // namespace quorl::ssh
