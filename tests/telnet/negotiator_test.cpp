// Our side of the telnet negotiation. Streams are written as text with <IAC>-style names for the
// command bytes, and so are the replies, so a case reads as the wire both ways.
#include "telnet/negotiator.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quorl::telnet {
namespace {

// One map does for reading names, as each name has one byte. The reverse does not hold: BIN and IS
// are both 0, ECHO and SEND both 1, so Shown() has to go by position.
const std::map<std::string, std::uint8_t>& Names() {
  static const std::map<std::string, std::uint8_t> names = {
      {"IAC", kIac},
      {"DONT", kDont},
      {"DO", kDo},
      {"WONT", kWont},
      {"WILL", kWill},
      {"SB", kSb},
      {"SE", kSe},
      {"NOP", kNop},
      {"BIN", kBinary},
      {"ECHO", kEcho},
      {"SGA", kSuppressGoAhead},
      {"TTYPE", kTerminalType},
      {"NAWS", kWindowSize},
      {"IS", kTypeIs},
      {"SEND", kTypeSend},
  };
  return names;
}

// "<IAC><WILL><TTYPE>abc" -> the bytes; <n> is byte n.
std::string Wire(std::string_view text) {
  // A '<' opens a name wherever it stands, so a literal one has to be written as its number, <60>.
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '<') {
      out += text[i];
      continue;
    }
    const std::size_t close = text.find('>', i);
    const std::string name(text.substr(i + 1, close - i - 1));
    const auto it = Names().find(name);
    // What is not a known name must be a number; std::stoi throws on a misspelt name, so the test
    // fails instead of sending wrong bytes.
    out += static_cast<char>(it != Names().end() ? it->second : std::stoi(name));
    i = close;
  }
  return out;
}

// The reverse, for failure messages and expected replies: command, option and TTYPE verb bytes
// by name where they stand.
std::string Shown(std::string_view bytes) {
  // Commands and options have maps of their own, since the same byte means different things in
  // different places.
  static const std::map<std::uint8_t, std::string> commands = {
      {kIac, "IAC"},   {kDont, "DONT"}, {kDo, "DO"}, {kWont, "WONT"},
      {kWill, "WILL"}, {kSb, "SB"},     {kSe, "SE"}, {kNop, "NOP"}};
  static const std::map<std::uint8_t, std::string> options = {{kBinary, "BIN"},
                                                              {kEcho, "ECHO"},
                                                              {kSuppressGoAhead, "SGA"},
                                                              {kTerminalType, "TTYPE"},
                                                              {kWindowSize, "NAWS"}};
  const auto named = [](const std::map<std::uint8_t, std::string>& names, std::uint8_t b) {
    const auto it = names.find(b);
    return "<" + (it != names.end() ? it->second : std::to_string(b)) + ">";
  };
  // What the next byte is. For IAC SB TTYPE SEND IAC SE the states run kData, kCommand,
  // kSubOption, kSubVerb, kData, kCommand and back to kData.
  enum { kData, kCommand, kOption, kSubOption, kSubVerb } state = kData;
  std::string out;
  for (char c : bytes) {
    const auto b = static_cast<std::uint8_t>(c);
    switch (state) {
      case kData:
        if (b == kIac) {
          out += "<IAC>";
          state = kCommand;
        } else {
          // Printable ASCII stands for itself and other bytes show as numbers, so a stray control
          // byte is visible in a failure message.
          out += b >= 0x20 && b < 0x7f ? std::string(1, c) : "<" + std::to_string(b) + ">";
        }
        break;
      case kCommand:
        out += named(commands, b);
        // WILL, WONT, DO and DONT are 251 to 254 and take an option byte. SB also takes one, but a
        // verb follows it; SE and NOP end the command at once.
        state = b >= kWill ? kOption : b == kSb ? kSubOption : kData;
        break;
      case kOption:
        out += named(options, b);
        state = kData;
        break;
      case kSubOption:
        out += named(options, b);
        state = kSubVerb;
        break;
      case kSubVerb:
        out += b == kTypeIs ? "<IS>" : b == kTypeSend ? "<SEND>" : "<" + std::to_string(b) + ">";
        state = b == kIac ? kCommand : kData;
        break;
    }
  }
  return out;
}

// The replies to one stream from the caller, after our opening, and where given whether the
// negotiation counts as settled right after it.
struct Exchange {
  std::string from_caller;
  std::string replies;
  // Left empty, the state after this exchange is not checked; the case's own `settled` is still
  // checked at the end.
  std::optional<bool> settled_now = std::nullopt;
};

struct NegotiationCase {
  const char* name;
  std::vector<Exchange> exchanges;
  bool settled;
  ClientReport report;
};

// WILL offers what we do, DO asks the caller to do it. Echo is offered but not asked for, as the
// caller's own echo would double each key.
TEST(NegotiatorTest, OpensWithOurOffersAndRequests) {
  Negotiator negotiator;
  EXPECT_EQ(Shown(negotiator.Opening()),
            "<IAC><WILL><ECHO><IAC><WILL><SGA><IAC><WILL><BIN>"
            "<IAC><DO><SGA><IAC><DO><BIN><IAC><DO><TTYPE><IAC><DO><NAWS>");
  EXPECT_FALSE(negotiator.Settled());
}

// An answer to our own offer or request must get no reply, or the two sides could confirm each
// other for ever.
TEST(NegotiatorTest, AnswersAsTheProtocolWantsAndSettles) {
  // Seven agreements to the seven items of our opening. The sole reply they cause is the request
  // for the terminal type, which may be sent once the caller has agreed to TTYPE.
  const std::string agree_all =
      "<IAC><DO><ECHO><IAC><DO><SGA><IAC><DO><BIN>"
      "<IAC><WILL><SGA><IAC><WILL><BIN><IAC><WILL><TTYPE><IAC><WILL><NAWS>";
  // A window size is two bytes each for width and height, high byte first, with a 255 doubled on
  // the wire: <1><IAC><IAC><0><60> is 1 * 256 + 255 = 511 by 60. A type name that is not plain is
  // reported as empty but still counts as received, so that case settles. An unknown option asked
  // for twice, like 5, is refused once.
  const NegotiationCase cases[] = {
      {"a BBS terminal agrees to everything and reports itself",
       {{agree_all, "<IAC><SB><TTYPE><SEND><IAC><SE>", false},
        {"<IAC><SB><NAWS><0><80><0><25><IAC><SE>", "", false},
        {"<IAC><SB><TTYPE><IS>SyncTERM<IAC><SE>", "", true}},
       true,
       {true, "syncterm", 80, 25}},
      {"the terminal type before the window size: settled only with the size",
       {{agree_all, "<IAC><SB><TTYPE><SEND><IAC><SE>", false},
        {"<IAC><SB><TTYPE><IS>xterm<IAC><SE>", "", false},
        {"<IAC><SB><NAWS><0><80><0><24><IAC><SE>", "", true}},
       true,
       {true, "xterm", 80, 24}},
      {"agreeing to our own requests is not answered again; the caller's own ones are",
       {{"<IAC><DO><ECHO><IAC><DO><ECHO><IAC><WILL><SGA>", ""},
        {"<IAC><DO><5><IAC><DO><5><IAC><WILL><39>", "<IAC><WONT><5><IAC><DONT><39>"}},
       false,
       {true, "", 0, 0}},
      {"a client that refuses everything is settled without a size or type",
       {{"<IAC><DONT><ECHO><IAC><DONT><SGA><IAC><DONT><BIN>"
         "<IAC><WONT><SGA><IAC><WONT><BIN><IAC><WONT><TTYPE><IAC><WONT><NAWS>",
         ""}},
       true,
       {true, "", 0, 0}},
      {"turning an agreed option off is acknowledged",
       {{agree_all, "<IAC><SB><TTYPE><SEND><IAC><SE>"},
        {"<IAC><DONT><ECHO><IAC><WONT><BIN>", "<IAC><WONT><ECHO><IAC><DONT><BIN>"}},
       false,
       {true, "", 0, 0}},
      {"a size with 255 in it, and a type name that is no plain name",
       {{agree_all, "<IAC><SB><TTYPE><SEND><IAC><SE>"},
        {"<IAC><SB><NAWS><1><IAC><IAC><0><60><IAC><SE>", ""},
        {"<IAC><SB><TTYPE><IS>../../etc<IAC><SE>", ""}},
       true,
       {true, "", 511, 60}},
      {"plain data is no telnet", {{"hello", ""}}, false, {false, "", 0, 0}},
  };
  for (const NegotiationCase& c : cases) {
    Negotiator negotiator;
    // The opening is made but not compared, as the expected replies cover just what comes after
    // it.
    negotiator.Opening();
    for (const Exchange& e : c.exchanges) {
      negotiator.Take(Wire(e.from_caller));
      // TakeReplies() also empties the store, so each exchange is compared with its own replies
      // and not with earlier ones.
      EXPECT_EQ(Shown(negotiator.TakeReplies()), e.replies) << c.name << ": " << e.from_caller;
      if (e.settled_now) {
        EXPECT_EQ(negotiator.Settled(), *e.settled_now) << c.name << ": " << e.from_caller;
      }
    }
    EXPECT_EQ(negotiator.Settled(), c.settled) << c.name;
    EXPECT_EQ(negotiator.Report().spoke_telnet, c.report.spoke_telnet) << c.name;
    EXPECT_EQ(negotiator.Report().terminal_type, c.report.terminal_type) << c.name;
    EXPECT_EQ(negotiator.Report().width, c.report.width) << c.name;
    EXPECT_EQ(negotiator.Report().height, c.report.height) << c.name;
  }
}

// Turning an option on and off calls for an answer each time, so 20000 commands could draw as many
// replies.
TEST(NegotiatorTest, AHostileClientGetsABoundedNumberOfReplies) {
  Negotiator negotiator;
  negotiator.Opening();
  std::string flood;
  for (int i = 0; i < 10000; ++i) flood += Wire("<IAC><DO><ECHO><IAC><DONT><ECHO>");
  negotiator.Take(flood);
  // Each of these replies is three bytes: IAC, the command and the option.
  EXPECT_LE(negotiator.TakeReplies().size(), 3u * Negotiator::kMaxReplies);
  negotiator.Take(flood);
  // The bound is for the whole connection: taking the replies does not make room for more.
  EXPECT_EQ(negotiator.TakeReplies(), "");
}

// Data beyond kMaxData is dropped while nobody takes it. Each doubled 255 counts as one byte, as
// it does in the data handed out.
TEST(NegotiatorTest, KeepsABoundedAmountOfData) {
  Negotiator negotiator;
  negotiator.Take(std::string(100000, '\xff'));  // 50000 doubled 255s
  EXPECT_EQ(negotiator.TakeData(), std::string(Negotiator::kMaxData, '\xff'));
  // Once the data is taken there is room again, so the bound is on what waits and not on the
  // total.
  negotiator.Take("ab");
  EXPECT_EQ(negotiator.TakeData(), "ab");
}

// Letters are put in lower case; digits and the marks - . _ + stay. One other character, such as a
// blank, a slash, an escape or a byte beyond ASCII, empties the whole name, so no partly cleaned
// name gets through.
TEST(NegotiatorTest, TerminalTypesAreKeptOnlyAsPlainNames) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"XTERM-256COLOR", "xterm-256color"},
      {"ansi-bbs", "ansi-bbs"},
      {"vt100", "vt100"},
      {"rxvt-unicode.x_1+2", "rxvt-unicode.x_1+2"},
      {"", ""},
      {"a b", ""},
      {"a/b", ""},
      {"..", ".."},
      {"x\x1b[2J", ""},
      {"\xc3\xa9", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(CleanTerminalType(c.in), c.out) << c.in;
  // Forty characters is the most. A longer name is refused and not cut, since a cut one could name
  // another terminal.
  EXPECT_EQ(CleanTerminalType(std::string(40, 'a')), std::string(40, 'a'));
  EXPECT_EQ(CleanTerminalType(std::string(41, 'a')), "");
}

}  // namespace
}  // namespace quorl::telnet
