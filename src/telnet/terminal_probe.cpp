#include "telnet/terminal_probe.h"

#include <algorithm>

namespace quorl::telnet {
namespace {

constexpr int kMaxSide = 999;

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// The numbers of a parameter string "a;b;c"; missing ones are 0, overlong ones are clamped.
std::vector<int> Parameters(std::string_view text) {
  std::vector<int> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(';', start);
    if (end == std::string_view::npos) end = text.size();
    int value = 0;
    for (char c : text.substr(start, end - start)) {
      if (c < '0' || c > '9') return {};
      value = std::min(value * 10 + (c - '0'), 99999);
    }
    out.push_back(value);
    start = end + 1;
  }
  return out;
}

int ClampSide(int value) { return std::clamp(value, 1, kMaxSide); }

}  // namespace

Charset CharsetForTerminalType(std::string_view type) {
  // The names BBS terminals give: SyncTERM, NetRunner, MagiTerm, fTelnet and the like.
  for (std::string_view name : {"syncterm", "ansi-bbs", "ansi", "cp437", "pcansi", "ansi-256color"})
    if (type == name) return Charset::kCp437;
  // Unix terminals and multiplexers, all UTF-8 nowadays.
  if (type == "linux") return Charset::kUtf8;
  for (std::string_view family : {"xterm", "screen", "tmux", "rxvt"})
    if (StartsWith(type, family)) return Charset::kUtf8;
  return Charset::kUnknown;
}

std::string ProbeBytes(const ProbePlan& plan) {
  std::string out;
  if (plan.charset) out += "\r\xEF\xBB\xBF\x1b[6n";
  if (plan.size) out += "\x1b[255B\x1b[255C\x1b[6n";
  if (plan.attributes) out += "\x1b[c";
  return out;
}

std::string_view ProbeCleanup() { return "\x1b[0m\x1b[2J\x1b[H"; }

bool ProbeReader::Feed(std::uint8_t byte) {
  switch (state_) {
    case State::kGround:
      if (byte != 0x1b) return true;
      state_ = State::kEscape;
      return false;
    case State::kEscape:
      if (byte == '[') {
        sequence_.clear();
        state_ = State::kCsi;
      } else {
        state_ = byte == 0x1b ? State::kEscape : State::kGround;
      }
      return false;
    case State::kCsi:
      if (byte == 0x1b) {
        state_ = State::kEscape;  // a new sequence starts before this one ended
      } else if (byte >= 0x40 && byte <= 0x7e) {
        Dispatch(byte);
        state_ = State::kGround;
      } else if (byte < 0x20 || byte > 0x3f || sequence_.size() >= kMaxSequence) {
        state_ = State::kGround;  // not a parameter byte: no answer of ours, drop it
      } else {
        sequence_ += static_cast<char>(byte);
      }
      return false;
  }
  return false;
}

void ProbeReader::Dispatch(std::uint8_t final_byte) {
  const std::string_view text = sequence_;
  if (final_byte == 'R') {
    const std::vector<int> values = Parameters(text);
    if (values.size() == 2 && reports_.size() < kMaxReports)
      reports_.push_back(CursorReport{values[0], values[1]});
  } else if (final_byte == 'c' && !text.empty() && (text[0] == '=' || text[0] == '?')) {
    attributes_answered_ = true;
    const std::vector<int> values = Parameters(text.substr(1));
    // CTerm names itself "CTerm" and then gives its revision: older ones as one number (1316
    // for 1.316), newer ones as major and minor (1;332 for 1.332), maybe with more after them.
    if (text[0] == '=' && values.size() >= 6 && values[0] == 'C' && values[1] == 'T' &&
        values[2] == 'e' && values[3] == 'r' && values[4] == 'm') {
      cterm_version_ = values.size() == 6
                           ? values[5]
                           : std::min(values[5], 99) * 1000 + std::min(values[6], 999);
    }
    if (text == "?50;86;84;88") ftelnet_ = true;  // "2VTX"
  }
}

bool ProbeAnswered(const ProbePlan& plan, const ProbeReader& answers) {
  const std::size_t reports = (plan.charset ? 1u : 0u) + (plan.size ? 1u : 0u);
  return answers.Reports().size() >= reports && (!plan.attributes || answers.AttributesAnswered());
}

ProbePlan PlanProbe(const ClientReport& client) {
  ProbePlan plan;
  const Charset named = CharsetForTerminalType(client.terminal_type);
  plan.charset = named == Charset::kUnknown;
  plan.size = client.width <= 0 || client.height <= 0;
  // The attributes name CTerm (and its revision) and fTelnet: worth asking a BBS terminal and
  // one that did not say what it is, never a Unix terminal, whose answer would change nothing.
  plan.attributes = named != Charset::kUtf8;
  return plan;
}

TerminalInfo Decide(const ClientReport& client, const ProbePlan& plan, const ProbeReader& answers) {
  TerminalInfo info;
  const std::vector<CursorReport>& reports = answers.Reports();
  std::size_t next = 0;
  info.charset = CharsetForTerminalType(client.terminal_type);
  if (plan.charset && next < reports.size()) {
    if (info.charset == Charset::kUnknown)
      info.charset = reports[next].column < 3 ? Charset::kUtf8 : Charset::kCp437;
    ++next;
  }
  if (info.charset == Charset::kUnknown && answers.IsBbsTerminal()) info.charset = Charset::kCp437;

  if (client.width > 0 && client.height > 0) {
    info.width = ClampSide(client.width);
    info.height = ClampSide(client.height);
  } else if (plan.size && next < reports.size() && reports[next].row > 0 &&
             reports[next].column > 0) {
    info.width = ClampSide(reports[next].column);
    info.height = ClampSide(reports[next].row);
  }
  info.cterm_version = answers.CtermVersion();
  return info;
}

std::string_view CharsetQuestion() {
  return "\r\n"
         "Which kind of terminal is this?\r\n"
         "  1 = PC/ANSI-BBS (SyncTERM, NetRunner, code page 437)\r\n"
         "  2 = UTF-8 (xterm, PuTTY, a Linux console)\r\n"
         "Press 1 or 2: ";
}

Charset CharsetForAnswer(std::uint8_t key) {
  if (key == '1') return Charset::kCp437;
  if (key == '2') return Charset::kUtf8;
  return Charset::kUnknown;
}

}  // namespace quorl::telnet
