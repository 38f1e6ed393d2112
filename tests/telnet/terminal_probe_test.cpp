// Knowing the terminal: the names, the answers among the caller's bytes, and the decision.
#include "telnet/terminal_probe.h"

#include <gtest/gtest.h>

#include <string>

namespace quorl::telnet {
namespace {

const char* Name(Charset charset) {
  return charset == Charset::kCp437 ? "cp437" : charset == Charset::kUtf8 ? "utf8" : "unknown";
}

TEST(TerminalProbeTest, TerminalTypesNameTheirCharacterSet) {
  const struct {
    const char* type;
    Charset charset;
  } cases[] = {
      {"syncterm", Charset::kCp437},
      {"ansi-bbs", Charset::kCp437},
      {"ansi", Charset::kCp437},
      {"cp437", Charset::kCp437},
      {"pcansi", Charset::kCp437},
      {"ansi-256color", Charset::kCp437},
      {"xterm", Charset::kUtf8},
      {"xterm-256color", Charset::kUtf8},
      {"linux", Charset::kUtf8},
      {"screen.xterm-256color", Charset::kUtf8},
      {"tmux-256color", Charset::kUtf8},
      {"rxvt-unicode-256color", Charset::kUtf8},
      {"vt100", Charset::kUnknown},
      {"unknown", Charset::kUnknown},
      {"", Charset::kUnknown},
      {"ansi-bbsx", Charset::kUnknown},
      {"linux-16color", Charset::kUnknown},
      {"xtermish", Charset::kUtf8},
  };
  for (const auto& c : cases)
    EXPECT_STREQ(Name(CharsetForTerminalType(c.type)), Name(c.charset)) << c.type;
}

TEST(TerminalProbeTest, AsksOnlyWhatTheNegotiationLeftOpen) {
  const struct {
    ClientReport client;
    std::string bytes;
  } cases[] = {
      {{true, "syncterm", 80, 25}, "\x1b[c"},
      {{true, "xterm-256color", 0, 0}, "\x1b[255B\x1b[255C\x1b[6n"},
      {{true, "xterm-256color", 80, 25}, ""},
      {{true, "vt100", 132, 50}, "\r\xEF\xBB\xBF\x1b[6n\x1b[c"},
      {{false, "", 0, 0}, "\r\xEF\xBB\xBF\x1b[6n\x1b[255B\x1b[255C\x1b[6n\x1b[c"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ProbeBytes(PlanProbe(c.client)), c.bytes) << c.client.terminal_type;
}

ProbeReader Read(std::string_view bytes, std::string* plain = nullptr) {
  ProbeReader reader;
  for (char c : bytes)
    if (reader.Feed(static_cast<std::uint8_t>(c)) && plain != nullptr) *plain += c;
  return reader;
}

TEST(TerminalProbeTest, ReadsPositionReportsAndDeviceAttributesAmongKeys) {
  std::string plain;
  const ProbeReader r = Read(
      "a\x1b[1;4R"
      "b\x1b[25;80R\x1b[=67;84;101;114;109;1316c"
      "c",
      &plain);
  EXPECT_EQ(plain, "abc");
  ASSERT_EQ(r.Reports().size(), 2u);
  EXPECT_EQ(r.Reports()[0].row, 1);
  EXPECT_EQ(r.Reports()[0].column, 4);
  EXPECT_EQ(r.Reports()[1].row, 25);
  EXPECT_EQ(r.Reports()[1].column, 80);
  EXPECT_TRUE(r.AttributesAnswered());
  EXPECT_EQ(r.CtermVersion(), 1316);
  EXPECT_TRUE(r.IsBbsTerminal());

  const struct {
    const char* name;
    std::string bytes;
    bool answered;
    bool bbs;
    int cterm;
  } attributes[] = {
      {"xterm", "\x1b[?64;1;2;6;9;15;18;21;22c", true, false, -1},
      {"fTelnet", "\x1b[?50;86;84;88c", true, true, -1},
      {"CTerm without its name", "\x1b[=1;2;3;4;5;6c", true, false, -1},
      {"SyncTERM 1.10: major and minor", "\x1b[=67;84;101;114;109;1;332c", true, true, 1332},
      {"CTerm with more after its version", "\x1b[=67;84;101;114;109;2;7;9;9c", true, true, 2007},
      {"no private marker: a key, not an answer", "\x1b[5c", false, false, -1},
      {"cut off by a new sequence", "\x1b[=67;84\x1b[A", false, false, -1},
      {"overlong", "\x1b[=" + std::string(100, '1') + "c", false, false, -1},
  };
  for (const auto& c : attributes) {
    const ProbeReader a = Read(c.bytes);
    EXPECT_EQ(a.AttributesAnswered(), c.answered) << c.name;
    EXPECT_EQ(a.IsBbsTerminal(), c.bbs) << c.name;
    EXPECT_EQ(a.CtermVersion(), c.cterm) << c.name;
  }
  // A flood of reports keeps only the first few.
  std::string flood;
  for (int i = 0; i < 1000; ++i) flood += "\x1b[1;1R";
  EXPECT_EQ(Read(flood).Reports().size(), ProbeReader::kMaxReports);
  EXPECT_TRUE(Read("\x1b[;R").Reports().size() == 1 && Read("\x1b[;R").Reports()[0].row == 0);
  EXPECT_TRUE(Read("\x1b[1;2;3R\x1b[1R\x1b[1;xR").Reports().empty());
}

TEST(TerminalProbeTest, DecidesFromTheNamesAndTheAnswers) {
  const struct {
    const char* name;
    ClientReport client;
    std::string answers;
    Charset charset;
    int width, height, cterm;
  } cases[] = {
      {"SyncTERM: the name and NAWS say it all",
       {true, "syncterm", 80, 25},
       "\x1b[=67;84;101;114;109;1316c",
       Charset::kCp437,
       80,
       25,
       1316},
      {"xterm without NAWS: the far corner gives the size",
       {true, "xterm-256color", 0, 0},
       "\x1b[50;132R\x1b[?1;2c",
       Charset::kUtf8,
       132,
       50,
       -1},
      {"a nameless UTF-8 terminal stays in column 1",
       {false, "", 0, 0},
       "\x1b[3;1R\x1b[24;80R\x1b[?1;2c",
       Charset::kUtf8,
       80,
       24,
       -1},
      {"a nameless code page 437 terminal draws three glyphs",
       {false, "", 0, 0},
       "\x1b[3;4R\x1b[25;80R",
       Charset::kCp437,
       80,
       25,
       -1},
      {"a CTerm that gives no position reports",
       {true, "vt100", 80, 25},
       "\x1b[=67;84;101;114;109;1c",
       Charset::kCp437,
       80,
       25,
       1},
      {"nothing answers: the caller is asked, the size is the PC's",
       {false, "", 0, 0},
       "",
       Charset::kUnknown,
       80,
       25,
       -1},
      {"an absurd size is clamped",
       {true, "ansi", 5000, 0},
       "\x1b[0;0R",
       Charset::kCp437,
       80,
       25,
       -1},
      {"NAWS beyond the limits", {true, "ansi", 5000, 3000}, "", Charset::kCp437, 999, 999, -1},
  };
  for (const auto& c : cases) {
    const ProbePlan plan = PlanProbe(c.client);
    const ProbeReader answers = Read(c.answers);
    const TerminalInfo info = Decide(c.client, plan, answers);
    EXPECT_STREQ(Name(info.charset), Name(c.charset)) << c.name;
    EXPECT_EQ(info.width, c.width) << c.name;
    EXPECT_EQ(info.height, c.height) << c.name;
    EXPECT_EQ(info.cterm_version, c.cterm) << c.name;
  }
}

TEST(TerminalProbeTest, TheQuestionIsPlainAsciiAndTakesOneKey) {
  for (char c : CharsetQuestion()) {
    const auto b = static_cast<unsigned char>(c);
    EXPECT_TRUE(b == '\r' || b == '\n' || (b >= 0x20 && b < 0x7f)) << int(b);
  }
  EXPECT_EQ(CharsetForAnswer('1'), Charset::kCp437);
  EXPECT_EQ(CharsetForAnswer('2'), Charset::kUtf8);
  EXPECT_EQ(CharsetForAnswer('3'), Charset::kUnknown);
  EXPECT_EQ(CharsetForAnswer('\r'), Charset::kUnknown);
}

}  // namespace
}  // namespace quorl::telnet
