// The start of a call over a real socket pair: our side runs KnowTheTerminal, the other side is a
// scripted client in a thread, playing a BBS terminal, a Unix terminal, a raw socket that answers
// nothing, a hostile flood, or a caller who hangs up. The waits are shortened for the tests.
#include "telnet/call_setup.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "door/telnet.h"
#include "telnet/negotiator.h"
#include "telnet/telnet_caller.h"

namespace quorl::telnet {
namespace {

using namespace std::chrono_literals;

const SetupTimes kShort{
    .quiet = 200ms, .negotiation = 600ms, .probe = 300ms, .question = 1500ms, .send = 1000ms};
// A probe's whole wait far beyond the short one, with room for a distant caller's negotiation.
const SetupTimes kLongProbe{.quiet = 1s,
                            .negotiation = 3s,
                            .probe = 5s,
                            .settled_probe = 100ms,
                            .question = 1500ms,
                            .send = 1000ms};

// A scripted client: a telnet client that agrees to what it is configured to, in front of a
// terminal that answers position reports and device attributes as configured.
struct Client : TelnetFilter {
  struct Script {
    bool telnet = true;                       // answer the negotiation at all
    std::string terminal_type{};              // empty: refuse TTYPE
    int width = 0, height = 0;                // NAWS; both 0: refuse it
    int screen_width = 0, screen_height = 0;  // the window itself; 0: as NAWS says, else 80x25
    bool position_reports = true;             // the terminal answers CSI 6 n
    bool utf8 = false;                        // the terminal's character set
    std::string attributes{};                 // the answer to CSI c; empty: none
    char answer_to_question = 0;              // the key typed when the question shows
    std::string before_answer{};              // bytes sent just before that key
    bool hang_up_at_once = false;
    bool hang_up_at_question = false;
    std::function<void(int)> flood{};     // sent once right after our opening
    std::chrono::milliseconds latency{};  // each reply waits this long: a distant caller
  };

  Client(int fd, Script script) : fd(fd), script(std::move(script)) {}

  void Run() {
    if (script.hang_up_at_once) {
      close(fd);
      return;
    }
    bool flooded = false;
    char buffer[4096];
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 3000) <= 0) break;
      const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      std::string data, replies;
      Feed(std::string_view(buffer, static_cast<std::size_t>(n)), data, replies);
      for (char c : data) Data(static_cast<std::uint8_t>(c));
      if (script.flood && !flooded) {
        flooded = true;
        script.flood(fd);
      }
      if (gone) break;
    }
    close(fd);
  }

  void Send(std::string_view bytes) {
    if (bytes.empty()) return;
    std::this_thread::sleep_for(script.latency);
    send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  }

  void OnNegotiation(std::uint8_t verb, std::uint8_t option, std::string&) override {
    if (script.telnet)
      Send(
          test::ClientNegotiation(verb, option, script.terminal_type, script.width, script.height));
  }

  void OnSubnegotiation(std::uint8_t option, std::string_view bytes, std::string&) override {
    Send(test::ClientSubnegotiation(option, bytes, script.terminal_type));
  }

  // The terminal: a cursor column, and answers to the two queries.
  void Data(std::uint8_t byte) {
    seen += static_cast<char>(byte);
    if (sequence.empty() && byte != 0x1b) {
      if (byte == '\r') {
        column = 1;
      } else if (byte >= 0x20) {
        // A UTF-8 terminal draws nothing for U+FEFF and one column per other character.
        const bool continuation = (byte & 0xc0) == 0x80;
        if (!script.utf8 || (!continuation && byte != 0xef)) ++column;
      }
      if (seen.ends_with("Press 1 or 2: ")) {
        questioned = true;
        if (script.hang_up_at_question) gone = true;
        Send(script.before_answer);
        if (script.answer_to_question != 0) Send(std::string(1, script.answer_to_question));
      }
      return;
    }
    sequence += static_cast<char>(byte);
    if (sequence.size() < 3 || byte < 0x40) return;
    if (sequence == "\x1b[6n" && script.position_reports)
      Send("\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "R");
    if (sequence == "\x1b[c" && !script.attributes.empty()) Send(script.attributes);
    if (sequence == "\x1b[255B") row = Side(script.screen_height, script.height, 25);
    if (sequence == "\x1b[255C") column = Side(script.screen_width, script.width, 80);
    sequence.clear();
  }

  static int Side(int screen, int naws, int otherwise) {
    return screen > 0 ? screen : naws > 0 ? naws : otherwise;
  }

  int fd;
  Script script;
  std::string seen;
  std::string sequence;
  int row = 1, column = 1;
  bool questioned = false;
  bool gone = false;
};

struct Outcome {
  std::optional<TerminalInfo> info;
  std::string seen;  // what the client's terminal received
  bool questioned = false;
};

Outcome Call(Client::Script script, const SetupTimes& times = kShort) {
  int fds[2];
  EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  Client client(fds[1], std::move(script));
  std::thread peer([&] { client.Run(); });
  Outcome outcome;
  outcome.info = KnowTheTerminal(fds[0], times);
  close(fds[0]);
  peer.join();
  outcome.seen = client.seen;
  outcome.questioned = client.questioned;
  return outcome;
}

TEST(CallSetupTest, ABbsTerminalIsKnownByNameSizeAndAttributes) {
  // An older CTerm gives its revision as one number; SyncTERM 1.10 as major and minor.
  const std::pair<std::string, int> answers[] = {{"\x1b[=67;84;101;114;109;1316c", 1316},
                                                 {"\x1b[=67;84;101;114;109;1;332c", 1332}};
  for (const auto& [attributes, version] : answers) {
    SCOPED_TRACE(version);
    const Outcome o =
        Call({.terminal_type = "SyncTERM", .width = 80, .height = 25, .attributes = attributes});
    ASSERT_TRUE(o.info);
    EXPECT_EQ(o.info->charset, Charset::kCp437);
    EXPECT_EQ(o.info->width, 80);
    EXPECT_EQ(o.info->height, 25);
    EXPECT_EQ(o.info->cterm_version, version);
    EXPECT_FALSE(o.questioned);
    EXPECT_EQ(o.seen, "\x1b[c") << "only the attributes were asked; nothing was drawn";
  }
}

// A terminal that its type and window size have settled is not kept waiting: a BBS terminal
// that does not answer the attributes gets in after a short wait, not the probe's whole one, and
// a Unix terminal is asked nothing at all.
TEST(CallSetupTest, ASettledTerminalIsNotKeptWaitingForItsAttributes) {
  const struct {
    const char* type;
    Charset charset;
    const char* asked;
  } cases[] = {
      {"ansi-bbs", Charset::kCp437, "\x1b[c"},
      {"syncterm", Charset::kCp437, "\x1b[c"},
      {"xterm-256color", Charset::kUtf8, ""},
  };
  for (const auto& c : cases) {
    const auto start = std::chrono::steady_clock::now();
    const Outcome o = Call(
        {.terminal_type = c.type, .width = 80, .height = 25, .utf8 = c.charset == Charset::kUtf8},
        kLongProbe);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(o.info) << c.type;
    EXPECT_EQ(o.info->charset, c.charset) << c.type;
    EXPECT_EQ(o.info->cterm_version, -1) << c.type;
    EXPECT_EQ(o.seen, c.asked) << c.type;
    EXPECT_LT(took, kLongProbe.probe / 2) << c.type;
  }
}

// A distant SyncTERM answers its attributes later than the short wait: the wait grows with the
// round trip that the negotiation showed, so its revision still arrives.
TEST(CallSetupTest, ADistantBbsTerminalStillGetsItsAttributesAsked) {
  const Outcome o = Call({.terminal_type = "syncterm",
                          .width = 80,
                          .height = 25,
                          .attributes = "\x1b[=67;84;101;114;109;1316c",
                          .latency = 250ms},
                         kLongProbe);
  ASSERT_TRUE(o.info);
  EXPECT_EQ(o.info->cterm_version, 1316);
}

TEST(CallSetupTest, AUnixTerminalWithoutNawsIsMeasuredAtTheFarCorner) {
  const Outcome o = Call({.terminal_type = "xterm-256color",
                          .width = 0,
                          .height = 0,
                          .utf8 = true,
                          .attributes = "\x1b[?1;2c"});
  ASSERT_TRUE(o.info);
  EXPECT_EQ(o.info->charset, Charset::kUtf8);
  EXPECT_EQ(o.info->width, 80);
  EXPECT_EQ(o.info->height, 25);
  EXPECT_EQ(o.info->cterm_version, -1);
  EXPECT_TRUE(o.seen.ends_with("\x1b[2J\x1b[H")) << "the probe's cursor move is cleaned up";
}

// A side of 0 in NAWS means the client does not know it: such a size is never the caller's, and
// the window is measured at its far corner as if no size had come.
TEST(CallSetupTest, AWindowSizeWithASideOf0IsMeasuredInstead) {
  const struct { int width, height; } sizes[] = {{100, 0}, {0, 40}, {0, 0}};
  for (const auto& size : sizes) {
    SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
    const Outcome o = Call({.terminal_type = "xterm-256color",
                            .width = size.width,
                            .height = size.height,
                            .screen_width = 100,
                            .screen_height = 40,
                            .utf8 = true});
    ASSERT_TRUE(o.info);
    EXPECT_EQ(o.info->width, 100);
    EXPECT_EQ(o.info->height, 40);
    EXPECT_FALSE(o.questioned);
  }
}

TEST(CallSetupTest, ANamelessTerminalIsToldApartByTheZeroWidthCharacter) {
  for (bool utf8 : {false, true}) {
    const Outcome o = Call({.terminal_type = "vt100", .width = 100, .height = 40, .utf8 = utf8});
    ASSERT_TRUE(o.info) << utf8;
    EXPECT_EQ(o.info->charset, utf8 ? Charset::kUtf8 : Charset::kCp437);
    EXPECT_EQ(o.info->width, 100);
    EXPECT_FALSE(o.questioned);
  }
}

TEST(CallSetupTest, ARawClientThatAnswersNothingIsAskedAndGetsIn) {
  for (char key : {'1', '2'}) {
    const auto start = std::chrono::steady_clock::now();
    const Outcome o = Call({.telnet = false, .position_reports = false, .answer_to_question = key});
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(o.info) << key;
    EXPECT_EQ(o.info->charset, key == '1' ? Charset::kCp437 : Charset::kUtf8);
    EXPECT_EQ(o.info->width, 80);
    EXPECT_EQ(o.info->height, 25);
    EXPECT_TRUE(o.questioned);
    // Bounded by the quiet time and the probe's, whatever the machine's speed: a wait that
    // never ended would show as the question's whole limit.
    EXPECT_LT(took, kShort.quiet + kShort.probe + kShort.question / 2);
    // (The client's telnet filter takes the LF after a CR as part of the line end.)
    EXPECT_NE(o.seen.find(std::string(1, key) + "\r\x1b[0m\x1b[2J\x1b[H"), std::string::npos);
  }
}

// A caller whose window grows while the question stands starts the door at the new size.
TEST(CallSetupTest, AWindowResizedDuringTheQuestionIsTheSizeTheDoorGets) {
  const Outcome o = Call({.width = 80,
                          .height = 24,
                          .position_reports = false,
                          .answer_to_question = '2',
                          .before_answer = test::WindowSizeReport(80, 25)});
  ASSERT_TRUE(o.info);
  EXPECT_TRUE(o.questioned);
  EXPECT_EQ(o.info->charset, Charset::kUtf8);
  EXPECT_EQ(o.info->width, 80);
  EXPECT_EQ(o.info->height, 25);
}

TEST(CallSetupTest, NoAnswerToTheQuestionLetsTheCallerGo) {
  const Outcome o = Call({.telnet = false, .position_reports = false});
  EXPECT_FALSE(o.info);
  EXPECT_TRUE(o.questioned);
  EXPECT_NE(o.seen.find("No answer: goodbye."), std::string::npos);
}

TEST(CallSetupTest, ACallerWhoHangsUpEndsTheSetupAtOnce) {
  const SetupTimes patient{.quiet = 5s, .negotiation = 10s, .probe = 5s, .question = 60s};
  for (bool at_question : {false, true}) {
    const auto start = std::chrono::steady_clock::now();
    const Outcome o = Call({.telnet = false,
                            .position_reports = false,
                            .hang_up_at_once = !at_question,
                            .hang_up_at_question = at_question},
                           at_question ? kShort : patient);
    EXPECT_FALSE(o.info);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s) << at_question;
  }
}

TEST(CallSetupTest, FloodsOfSubnegotiationAnd255EndInTime) {
  for (bool closed : {true, false}) {
    const auto flood = [closed](int fd) {
      std::string junk = {char(kIac), char(kSb), char(kTerminalType)};
      junk += std::string(200000, 'x');
      if (closed) junk += {char(kIac), char(kSe)};
      junk += std::string(100000, '\xff');  // 255 doubled: data, or more of the subnegotiation
      send(fd, junk.data(), junk.size(), MSG_NOSIGNAL);
    };
    const auto start = std::chrono::steady_clock::now();
    const Outcome o = Call(
        {.telnet = false, .position_reports = false, .answer_to_question = '1', .flood = flood});
    EXPECT_TRUE(o.questioned) << closed;
    if (closed) {
      ASSERT_TRUE(o.info);
      EXPECT_EQ(o.info->charset, Charset::kCp437);
    } else {
      // The key is part of a subnegotiation that never ends: no answer, and the caller is let go.
      EXPECT_FALSE(o.info);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start,
              kShort.quiet + kShort.probe + kShort.question + 1s);
  }
}

}  // namespace
}  // namespace quorl::telnet
