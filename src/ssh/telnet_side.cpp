/*
 * Answers the telnet negotiation found in the session's output, so that the caller gets only
 * screen bytes. FromSession() gives the bytes to the inherited Feed(), which calls the two
 * overrides here for commands and subnegotiations. Their answers gather in replies_, where
 * Resize() may also add a size report. TakeReplies() therefore has to be called after either of
 * them, or the session waits for its answer.
 */
#include "ssh/telnet_side.h"

#include <utility>

#include "door/telnet.h"

namespace quorl::ssh {
namespace {

using namespace quorl::telnet;

// What the listener's terminal type rules read: letters, digits and . _ + - only.
std::string CleanType(std::string type) {
  std::string clean;
  for (char c : type) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '_' || c == '+' || c == '-';
    // One bad character voids the whole name: "xterm/2" gives "", and WeDo() then refuses TTYPE.
    if (!ok) return {};
    clean.push_back(c);
  }
  // A name that is too long is dropped, not cut, since a cut name could mean another terminal.
  return clean.size() <= TelnetSide::kMaxTerminalType ? clean : std::string();
}

// NAWS carries 16 bits a side: 70000 becomes 65535, and -1 becomes 0, which counts as no size.
int Side(int n) { return n < 0 ? 0 : n > 0xffff ? 0xffff : n; }

}  // namespace

TelnetSide::TelnetSide(std::string terminal_type, int columns, int rows)
    : TelnetFilter(/*typed_line_ends=*/false),
      terminal_type_(CleanType(std::move(terminal_type))),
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
void TelnetSide::OnNegotiation(std::uint8_t verb, std::uint8_t option, std::string& replies) {
  if (verb == kDo) {
    if (local_[option]) return;
    if (WeDo(option)) {
      local_[option] = true;
      replies += OptionCommand(kWill, option);
      // The size may only follow the WILL, so it is appended after it.
      if (option == kWindowSize) SendSize(replies);
    } else if (!refused_local_[option]) {
      // Remembered so that a repeated DO for the same option gets one WONT, not one each time.
      refused_local_[option] = true;
      replies += OptionCommand(kWont, option);
    }
  } else if (verb == kDont) {
    if (local_[option]) {
      // With the state cleared, a later DO is answered with WILL afresh.
      local_[option] = false;
      replies += OptionCommand(kWont, option);
    }
  } else if (verb == kWill) {
    if (remote_[option]) return;
    if (option == kEcho || option == kSuppressGoAhead || option == kBinary) {
      remote_[option] = true;
      replies += OptionCommand(kDo, option);
    } else if (!refused_remote_[option]) {
      refused_remote_[option] = true;
      replies += OptionCommand(kDont, option);
    }
  } else if (verb == kWont) {
    if (remote_[option]) {
      remote_[option] = false;
      replies += OptionCommand(kDont, option);
    }
  }
}

void TelnetSide::OnSubnegotiation(std::uint8_t option, std::string_view data,
                                  std::string& replies) {
  if (option != kTerminalType || data.size() != 1 ||
      static_cast<std::uint8_t>(data[0]) != kTypeSend || !local_[kTerminalType])
    return;
  replies += std::string{static_cast<char>(kIac), static_cast<char>(kSb),
                         static_cast<char>(kTerminalType), static_cast<char>(kTypeIs)};
  replies += terminal_type_;  // letters and digits: nothing to escape
  replies += std::string{static_cast<char>(kIac), static_cast<char>(kSe)};
}

void TelnetSide::SendSize(std::string& replies) const {
  replies +=
      std::string{static_cast<char>(kIac), static_cast<char>(kSb), static_cast<char>(kWindowSize)};
  // High byte first, and a byte of 255 doubled, or it would read as IAC: 80x25 goes as 0 80 0 25,
  // a width of 255 as 0 255 255.
  replies +=
      EscapeOutput(std::string{static_cast<char>(columns_ >> 8), static_cast<char>(columns_ & 0xff),
                               static_cast<char>(rows_ >> 8), static_cast<char>(rows_ & 0xff)});
  replies += std::string{static_cast<char>(kIac), static_cast<char>(kSe)};
}

void TelnetSide::Resize(int columns, int rows) {
  columns = Side(columns);
  rows = Side(rows);
  // A size with a zero side is ignored, and the last good one stays.
  if (columns == 0 || rows == 0 || (columns == columns_ && rows == rows_)) return;
  columns_ = columns;
  rows_ = rows;
  // Before the listener's DO the size is only stored; the answer to that DO then sends the newest.
  if (local_[kWindowSize]) SendSize(replies_);
}

std::string TelnetSide::FromSession(std::string_view bytes) {
  std::string data;
  data.reserve(bytes.size());
  Feed(bytes, data, replies_);
  return data;
}

std::string TelnetSide::ToSession(std::string_view keys) { return EscapeOutput(keys); }

std::string TelnetSide::TakeReplies() { return std::exchange(replies_, {}); }

// The rule the door reads a drop file's alias by (it cleans it again there): control bytes, 127
// and 255 go, blanks around it too.
std::string AliasForUser(std::string_view user) {
  std::string alias;
  for (char c : user) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 32 && b != 127 && b != 255 && !(alias.empty() && b == ' ')) alias.push_back(c);
  }
  // Cut first, trimmed after: the cut itself can leave a blank at the end.
  if (alias.size() > kMaxSshAlias) alias.resize(kMaxSshAlias);
  while (!alias.empty() && alias.back() == ' ') alias.pop_back();
  return alias.empty() ? "guest" : alias;
}

}  // namespace quorl::ssh
