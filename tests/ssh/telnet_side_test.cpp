// The relay's telnet side against the listener's own negotiator: what the pty told must come out
// of the negotiation as the listener's report, and nothing of telnet may reach either screen.
#include "ssh/telnet_side.h"

#include <gtest/gtest.h>

#include "telnet/negotiator.h"

namespace quorl::ssh {
namespace {

using telnet::ClientReport;
using telnet::Negotiator;

// Plays the negotiation to its end: the listener's opening, and each side's answers, until
// neither has more to say. What the caller's screen got meanwhile goes to `screen`.
ClientReport Negotiate(TelnetSide& side, Negotiator& listener, std::string* screen = nullptr) {
  std::string to_caller = listener.Opening();
  for (int round = 0; round < 20 && !to_caller.empty(); ++round) {
    const std::string shown = side.FromSession(to_caller);
    if (screen != nullptr) *screen += shown;
    listener.Take(side.TakeReplies());
    to_caller = listener.TakeReplies();
  }
  EXPECT_TRUE(to_caller.empty()) << "the negotiation ends";
  return listener.Report();
}

TEST(TelnetSide, TellsThePtysTypeAndSizeAsTheListenerAsksForThem) {
  struct Case {
    std::string term;
    int columns, rows;
    std::string type;  // what the listener learns
    int width, height;
  };
  const Case cases[] = {
      {"xterm-256color", 80, 25, "xterm-256color", 80, 25},
      {"ansi-bbs", 80, 24, "ansi-bbs", 80, 24},
      {"", 132, 50, "", 132, 50},            // no TERM: the listener probes the charset
      {"xterm", 0, 0, "xterm", 0, 0},        // no size: the listener probes it
      {"bad term\xff", 80, 25, "", 80, 25},  // not a name: none is told
      {std::string(41, 'x'), 80, 25, "", 80, 25},
      {"vt100", 70000, 300, "vt100", 65535, 300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.term);
    TelnetSide side(c.term, c.columns, c.rows);
    Negotiator listener;
    std::string screen;
    const ClientReport report = Negotiate(side, listener, &screen);
    EXPECT_TRUE(report.spoke_telnet);
    EXPECT_EQ(report.terminal_type, c.type);
    EXPECT_EQ(report.width, c.width);
    EXPECT_EQ(report.height, c.height);
    EXPECT_EQ(screen, "") << "no telnet byte reaches the caller";
    EXPECT_TRUE(listener.Settled());
    EXPECT_TRUE(listener.RemoteEnabled(telnet::kBinary)) << "8-bit keys";
    EXPECT_TRUE(listener.LocalEnabled(telnet::kEcho)) << "the session echoes, the caller not";
  }
}

TEST(TelnetSide, AResizeIsANawsReportOnceAgreedAndNothingBefore) {
  TelnetSide side("xterm", 80, 24);
  side.Resize(80, 25);  // before the listener asked: kept for its question
  EXPECT_EQ(side.TakeReplies(), "");
  Negotiator listener;
  EXPECT_EQ(Negotiate(side, listener).height, 25);

  side.Resize(100, 30);
  listener.Take(side.TakeReplies());
  EXPECT_EQ(listener.Report().width, 100);
  EXPECT_EQ(listener.Report().height, 30);
  side.Resize(100, 30);  // the same size again, or none: nothing to tell
  side.Resize(0, 0);
  EXPECT_EQ(side.TakeReplies(), "");
  // A size whose bytes are 255 goes doubled, as NAWS wants.
  side.Resize(255, 511);
  listener.Take(side.TakeReplies());
  EXPECT_EQ(listener.Report().width, 255);
  EXPECT_EQ(listener.Report().height, 511);
}

TEST(TelnetSide, WithoutAPtySizeNoNawsIsOffered) {
  TelnetSide side("xterm", 0, 0);
  Negotiator listener;
  Negotiate(side, listener);
  side.Resize(80, 25);
  EXPECT_EQ(side.TakeReplies(), "") << "NAWS was refused, so no report follows";
}

TEST(TelnetSide, DataCrossesBothWaysWithByte255AndCommandsSplitAnywhere) {
  EXPECT_EQ(TelnetSide::ToSession("a\xff\r\x7f"), "a\xff\xff\r\x7f");
  const std::string stream =
      "A\xff\xff"
      "B\xff\xf1"                      // NOP
      "C\xff\xfb\x01"                  // WILL ECHO
      "D\xff\xfa\x18\x01\xff\xf0"      // SB TTYPE SEND
      "E\xff\xfa\x05\xff\xff\xff\xf0"  // someone else's subnegotiation, 255 inside
      "F";
  for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
    TelnetSide fresh("xterm", 80, 25);
    std::string shown = fresh.FromSession(stream.substr(0, cut));
    shown += fresh.FromSession(stream.substr(cut));
    EXPECT_EQ(shown,
              "A\xff"
              "BCDEF")
        << "cut at " << cut;
  }
}

TEST(TelnetSide, AnOptionAskedOverAndOverIsAnsweredOnce) {
  TelnetSide side("xterm", 80, 25);
  std::string asks;
  for (int i = 0; i < 100; ++i) asks += "\xff\xfd\x27\xff\xfb\x05";  // DO NEW-ENVIRON, WILL STATUS
  side.FromSession(asks);
  EXPECT_EQ(side.TakeReplies(), "\xff\xfc\x27\xff\xfe\x05");
  // An endless subnegotiation is bounded and ends as any other.
  side.FromSession("\xff\xfa\x18" + std::string(100000, 'x'));
  EXPECT_EQ(side.FromSession("\xff\xf0ok"), "ok");
}

TEST(AliasForUser, IsTheUserNameCleanedAndCutOrGuest) {
  const std::pair<std::string, std::string> cases[] = {
      {"bbs", "bbs"},
      {"", "guest"},
      {"   ", "guest"},
      {"\x1b[2J\r\n", "[2J"},
      {"  Acid Burn  ", "Acid Burn"},
      {std::string(40, 'z'), std::string(25, 'z')},
      {std::string(24, 'a') + " b", std::string(24, 'a')},
      {"\x7f\xff", "guest"},
      {"Caf\xe9", "Caf\xe9"},  // a code page 437 glyph stays
  };
  for (const auto& [user, alias] : cases) EXPECT_EQ(AliasForUser(user), alias) << user;
}

}  // namespace
}  // namespace quorl::ssh
