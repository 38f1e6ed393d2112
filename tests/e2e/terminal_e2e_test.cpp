// The terminal host on a real terminal (tmux): what it draws is read back with capture-pane and
// compared with the console's grid, glyph by glyph and colour by colour; keys typed into tmux
// arrive as the PC's key strings; and the terminal's settings are the same after the program as
// before it, whether it ended itself or was killed.
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "console/console.h"
#include "console/cp437.h"
#include "drivers/demo_screen.h"
#include "support/fake_host.h"
#include "support/temp_dir.h"
#include "support/tmux_session.h"

namespace quorl {
namespace {

using test::TmuxSession;
using namespace std::chrono_literals;

const std::string kDemo = QUORL_CONSOLE_DEMO;
const std::vector<std::string> kUtf8 = {"LC_ALL=C.UTF-8", "COLORTERM="};

// The grid the demo draws, computed here with a console of our own.
Grid DemoGrid() {
  test::FakeHost host;
  Console console(host);
  demo::DrawDemoScreen(console);
  return console.Screen();
}

// One cell as capture-pane -e shows it: the character and the colours in force.
struct ShownCell {
  char32_t glyph = U' ';
  int fg = -1, bg = -1;  // PC colour numbers; -1 the terminal's default
  bool blink = false;
};

// Reads capture-pane -e output into rows of cells, following the SGR codes tmux writes.
std::vector<std::vector<ShownCell>> ParseCapture(const std::string& text) {
  static constexpr int kAnsiToPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  std::vector<std::vector<ShownCell>> rows(1);
  ShownCell pen;
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      rows.emplace_back();
      ++i;
    } else if (c == 0x1B && i + 1 < text.size() && text[i + 1] == '[') {
      std::size_t j = i + 2;
      std::vector<int> params{0};
      for (; j < text.size() && !(text[j] >= 0x40 && text[j] <= 0x7E); ++j) {
        if (text[j] == ';' || text[j] == ':')
          params.push_back(0);
        else
          params.back() = params.back() * 10 + (text[j] - '0');
      }
      if (j < text.size() && text[j] == 'm') {
        for (std::size_t k = 0; k < params.size(); ++k) {
          const int p = params[k];
          if (p == 0)
            pen = ShownCell{};
          else if (p == 5)
            pen.blink = true;
          else if (p == 25)
            pen.blink = false;
          else if (p >= 30 && p <= 37)
            pen.fg = kAnsiToPc[p - 30];
          else if (p >= 90 && p <= 97)
            pen.fg = 8 + kAnsiToPc[p - 90];
          else if (p == 39)
            pen.fg = -1;
          else if (p >= 40 && p <= 47)
            pen.bg = kAnsiToPc[p - 40];
          else if (p >= 100 && p <= 107)
            pen.bg = 8 + kAnsiToPc[p - 100];
          else if (p == 49)
            pen.bg = -1;
          else if ((p == 38 || p == 48) && k + 1 < params.size() && params[k + 1] == 5)
            k += 2;
          else if ((p == 38 || p == 48) && k + 1 < params.size() && params[k + 1] == 2)
            k += 4;
        }
      }
      i = j + 1;
    } else {
      char32_t glyph = c;
      int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
      if (extra) glyph = c & (0x3F >> extra);
      for (int k = 1; k <= extra && i + k < text.size(); ++k)
        glyph = (glyph << 6) | (text[i + k] & 0x3F);
      ShownCell cell = pen;
      cell.glyph = glyph;
      rows.back().push_back(cell);
      i += 1 + extra;
    }
  }
  return rows;
}

// Compares the terminal's screen with the grid, or its first `screen_rows` rows with the grid's
// rows from `top` + 1 on; at most a few differences are reported. A blank shows only its
// background (the renderer may erase it, and tmux keeps no foreground for an erased cell).
// capture-pane leaves out the erased cells at the end of a row, whose background it cannot show,
// so there only the blank is checked; the renderer's tests check those colours.
void ExpectScreenShowsGrid(const std::string& capture, const Grid& grid, int screen_rows = kRows,
                           int top = 0) {
  const auto rows = ParseCapture(capture);
  ASSERT_GE(rows.size(), static_cast<std::size_t>(screen_rows));
  int differences = 0;
  for (int r = 1; r <= screen_rows; ++r) {
    for (int c = 1; c <= kColumns; ++c) {
      const Cell& want = grid.At(r + top, c);
      const char32_t glyph = want.ch == 255 ? U' ' : Cp437ToUnicode(want.ch);
      const bool blank = glyph == U' ' || want.ch == 0;
      const bool left_out = static_cast<std::size_t>(c) > rows[r - 1].size();
      ShownCell got;
      if (!left_out) got = rows[r - 1][c - 1];
      const bool same =
          blank ? (left_out || (got.glyph == U' ' && got.bg == ((want.attr >> 4) & 7)))
                : got.glyph == glyph && got.fg == (want.attr & 15) &&
                      got.bg == ((want.attr >> 4) & 7) && got.blink == bool(want.attr & 0x80);
      if (!same && ++differences <= 8)
        ADD_FAILURE() << "row " << r << " column " << c << ": byte " << int(want.ch) << " attr 0x"
                      << std::hex << int(want.attr) << " shows U+" << int(got.glyph) << " fg "
                      << std::dec << got.fg << " bg " << got.bg;
    }
  }
}

TEST(TerminalE2eTest, GlyphsAndColoursReadBackEqualTheGridAndTheEndRestoresTheTerminal) {
  SKIP_WITHOUT_TMUX();
  test::TempDir dir;
  TmuxSession tmux({.command = "stty -g > before; " + kDemo + " glyphs; printf \"exit=%s\" $?; " +
                               "stty -g > after",
                    .env = kUtf8,
                    .working_dir = dir.path().string()});
  ASSERT_TRUE(tmux.Started());
  ASSERT_TRUE(tmux.WaitForText("Press a key")) << tmux.Capture();
  ExpectScreenShowsGrid(tmux.CaptureWithEscapes(), DemoGrid());
  EXPECT_EQ(tmux.Format("#{cursor_flag}"), "0") << "the cursor is hidden while the demo runs";

  const std::string history = tmux.Format("#{history_size}");
  tmux.SendKeys({"x"});
  ASSERT_EQ(tmux.WaitForExit(), 0);
  EXPECT_EQ(dir.Read("before"), dir.Read("after"));
  EXPECT_EQ(tmux.Format("#{cursor_flag}"), "1");
  // No alternate screen: the last picture stays where it was, nothing scrolls, and the shell
  // goes on where the PC's cursor stood, right after "Press a key" on row 25, in its own colours.
  EXPECT_EQ(tmux.Format("#{history_size}"), history);
  const std::vector<std::string> rows = tmux.Rows();
  ASSERT_GE(rows.size(), 25u);
  EXPECT_EQ(rows[0], "QuOrL console demo");
  EXPECT_EQ(rows[24], "Press a keyexit=0");
  const auto shown = ParseCapture(tmux.CaptureWithEscapes());
  ASSERT_GE(shown.size(), 25u);
  ASSERT_GE(shown[24].size(), 12u);
  EXPECT_EQ(shown[24][11].fg, -1);
  EXPECT_EQ(shown[24][11].bg, -1);
}

TEST(TerminalE2eTest, TruecolorDrawsTheSameScreen) {
  SKIP_WITHOUT_TMUX();
  test::TempDir dir;
  TmuxSession tmux({.command = kDemo + " glyphs",
                    .env = {"LC_ALL=C.UTF-8", "COLORTERM=truecolor"},
                    .working_dir = dir.path().string()});
  ASSERT_TRUE(tmux.WaitForText("Press a key")) << tmux.Capture();
  // tmux keeps 24-bit colours as they came: the check is that every glyph is in place.
  const std::string capture = tmux.CaptureWithEscapes();
  EXPECT_NE(capture.find("38;2;255;255;255"), std::string::npos);
  EXPECT_NE(capture.find("48;2;0;0;170"), std::string::npos);
  const std::vector<std::string> rows = tmux.Rows();
  EXPECT_EQ(rows[13], "Checked \u221a  endless \u221e");
  tmux.SendKeys({"x"});
  EXPECT_EQ(tmux.WaitForExit(), 0);
}

TEST(TerminalE2eTest, SignalsFromOutsideRestoreTheTerminal) {
  SKIP_WITHOUT_TMUX();
  const struct {
    int signal;
    int status;  // 0: any status but 0 (a sanitizer may report a crash its own way)
  } cases[] = {{SIGTERM, 143}, {SIGHUP, 129},  {SIGINT, 130},
               {SIGQUIT, 131}, {SIGABRT, 0},   {SIGSEGV, 0},
               {SIGUSR1, 138}, {SIGXCPU, 152}, {SIGRTMIN, 128 + SIGRTMIN}};
  for (const auto& c : cases) {
    SCOPED_TRACE(strsignal(c.signal));
    test::TempDir dir;
    TmuxSession tmux({.command = "ulimit -c 0; stty -g > before; QUORL_DEMO_PIDFILE=pid " + kDemo +
                                 " idle 2>/dev/null; printf \"exit=%s\" $?; stty -g > after",
                      .env = kUtf8,
                      .working_dir = dir.path().string()});
    ASSERT_TRUE(tmux.WaitForText("Press a key")) << tmux.Capture();
    const int pid = std::stoi(dir.Read("pid"));
    ASSERT_EQ(kill(pid, c.signal), 0);
    ASSERT_EQ(tmux.WaitForExit(), 0);
    const std::vector<std::string> rows = tmux.Rows();
    ASSERT_EQ(rows.size(), 25u);
    if (c.status != 0)
      EXPECT_EQ(rows[24], "exit=" + std::to_string(c.status));
    else
      EXPECT_TRUE(rows[24].starts_with("exit=") && rows[24] != "exit=0") << rows[24];
    EXPECT_EQ(rows[23], "Press a key") << "the cursor goes below the screen";
    EXPECT_EQ(dir.Read("before"), dir.Read("after"));
    EXPECT_EQ(tmux.Format("#{cursor_flag}"), "1");
  }
}

// The termios settings of a terminal, as `stty -g` prints them (through a file in `dir`).
std::string TerminalSettings(const std::string& tty, const test::TempDir& dir) {
  const std::string command = "stty -F " + tty + " -g > " + (dir.path() / "settings").string();
  if (std::system(command.c_str()) != 0) return "?";
  return dir.Read("settings");
}

TEST(TerminalE2eTest, StopAndContinueFromOutsideHandTheTerminalBackAndForth) {
  SKIP_WITHOUT_TMUX();
  test::TempDir dir;
  TmuxSession tmux({.command = "stty -g > before; QUORL_DEMO_OWN_PROCESS_GROUP=1 "
                               "QUORL_DEMO_PIDFILE=pid " +
                               kDemo + " idle; printf \"exit=%s\" $?; stty -g > after",
                    .env = kUtf8,
                    .working_dir = dir.path().string()});
  ASSERT_TRUE(tmux.WaitForText("Press a key")) << tmux.Capture();
  const int pid = std::stoi(dir.Read("pid"));
  const std::string tty = tmux.Format("#{pane_tty}");
  const std::string before = dir.Read("before");
  ASSERT_NE(TerminalSettings(tty, dir), before) << "raw mode while running";

  ASSERT_EQ(kill(pid, SIGTSTP), 0);
  ASSERT_TRUE(tmux.WaitUntil([&](const std::string&) {
    return TerminalSettings(tty, dir) == before;
  })) << "stopped: the terminal's settings are back";
  EXPECT_EQ(tmux.Format("#{cursor_flag}"), "1");

  ASSERT_EQ(kill(pid, SIGCONT), 0);
  ASSERT_TRUE(tmux.WaitUntil([&](const std::string&) {
    return TerminalSettings(tty, dir) != before && tmux.Format("#{cursor_flag}") == "0";
  })) << "continued: raw mode again";
  ASSERT_TRUE(tmux.WaitForText("QuOrL console demo")) << tmux.Capture();
  ExpectScreenShowsGrid(tmux.CaptureWithEscapes(), DemoGrid());
  tmux.SendKeys({"q"});
  ASSERT_EQ(tmux.WaitForExit(), 0);
  EXPECT_TRUE(tmux.WaitForText("exit=0"));
  EXPECT_EQ(dir.Read("after"), before);
}

TEST(TerminalE2eTest, KeysTypedIntoTheTerminalArriveAsPcKeyStrings) {
  SKIP_WITHOUT_TMUX();
  test::TempDir dir;
  TmuxSession tmux({.command = kDemo + " keys", .env = kUtf8, .working_dir = dir.path().string()});
  ASSERT_TRUE(tmux.WaitForText("Keys (q ends):")) << tmux.Capture();
  const struct {
    std::string_view tmux_key;  // as tmux names it, or text typed literally
    bool literal;
    std::string_view shown;
  } cases[] = {
      {"Up", false, "00 48"},   {"C-Left", false, "00 73"},  {"F1", false, "00 3B"},
      {"S-F5", false, "00 58"}, {"End", false, "00 4F"},     {"C-PageUp", false, "00 84"},
      {"Escape", false, "1B"},  {"M-a", false, "00 1E"},     {"BSpace", false, "08"},
      {"C-c", false, "03"},     {"C-z", false, "1A"},        {"C-\\", false, "1C"},
      {"C-s", false, "13"},     {"C-q", false, "11"},        {"Enter", false, "0D"},
      {"\u221a", true, "FB"},   {"C-Space", false, "00 03"},
  };
  int count = 0;
  for (const auto& c : cases) {
    if (c.literal)
      tmux.SendText(c.tmux_key);
    else
      tmux.SendKeys({c.tmux_key});
    const std::string expected = "#" + std::to_string(++count) + ": " + std::string(c.shown);
    ASSERT_TRUE(tmux.WaitForText(expected, 2s)) << c.tmux_key << "\n" << tmux.Capture();
  }
  // Ctrl-Up has no PC code: it is dropped, and the next key is the next one shown.
  tmux.SendKeys({"C-Up"});
  tmux.SendKeys({"a"});
  ASSERT_TRUE(tmux.WaitForText("#" + std::to_string(++count) + ": 61")) << tmux.Capture();
  tmux.SendKeys({"q"});
  EXPECT_EQ(tmux.WaitForExit(), 0);
}

// The demo's terminal grown to 80x25: the whole screen comes back without a key, and q ends it.
void GrowTo80x25AndQuit(TmuxSession& tmux) {
  tmux.Resize(80, 25);
  ASSERT_TRUE(tmux.WaitForText("Press a key")) << tmux.Capture();
  ExpectScreenShowsGrid(tmux.CaptureWithEscapes(), DemoGrid());
  tmux.SendKeys({"q"});
  EXPECT_EQ(tmux.WaitForExit(), 0);
}

TEST(TerminalE2eTest, SmallTerminalShowsANoticeAndDrawsOnceLargeEnough) {
  SKIP_WITHOUT_TMUX();
  test::TempDir dir;
  TmuxSession tmux({.command = kDemo + " idle",
                    .env = kUtf8,
                    .working_dir = dir.path().string(),
                    .columns = 60,
                    .rows = 20});
  ASSERT_TRUE(tmux.WaitForText("QuOrL needs an 80x25 terminal: this one is 60x20"))
      << tmux.Capture();
  ASSERT_NO_FATAL_FAILURE(GrowTo80x25AndQuit(tmux));
}

// At 80x24, the default of xterm and most terminal programs, the notice offers 24 rows. ENTER takes
// the offer and is no key of the program's, while keys typed before it act once the screen is
// there; 80x25 brings the whole screen back.
TEST(TerminalE2eTest, At80x24EnterGoesOnWith24Rows) {
  SKIP_WITHOUT_TMUX();
  test::TempDir dir;
  const std::string offer = "Make the window taller, or press ENTER to go on with 24 rows.";
  {
    TmuxSession tmux(
        {.command = kDemo + " idle", .env = kUtf8, .working_dir = dir.path().string(), .rows = 24});
    ASSERT_TRUE(tmux.WaitForText(offer)) << tmux.Capture();
    EXPECT_EQ(tmux.Rows()[0], "QuOrL needs an 80x25 terminal: this one is 80x24");
    tmux.SendKeys({"Enter"});
    ASSERT_TRUE(tmux.WaitForText("QuOrL console demo")) << tmux.Capture();
    ExpectScreenShowsGrid(tmux.CaptureWithEscapes(), DemoGrid(), kRows - 1);
    ASSERT_NO_FATAL_FAILURE(GrowTo80x25AndQuit(tmux));
  }
  TmuxSession tmux({.command = kDemo + " keys; printf \"exit=%s\" $?",
                    .env = kUtf8,
                    .working_dir = dir.path().string(),
                    .rows = 24});
  ASSERT_TRUE(tmux.WaitForText(offer)) << tmux.Capture();
  tmux.SendKeys({"a", "Enter", "b"});
  ASSERT_TRUE(tmux.WaitForText("#2: 62")) << tmux.Capture();
  const std::vector<std::string> rows = tmux.Rows();
  EXPECT_EQ(rows[0], "Keys (q ends):");
  EXPECT_EQ(rows[2], "#1: 61");
  EXPECT_EQ(rows[3], "#2: 62") << "the ENTER was no key";
  tmux.SendKeys({"q"});
  EXPECT_TRUE(tmux.WaitForText("exit=0")) << tmux.Capture();
}

// Which of the demo's three labels shows on blue; 0 when none or more than one.
int HighlightedLabel(const TmuxSession& tmux) {
  const auto rows = ParseCapture(tmux.CaptureWithEscapes());
  if (rows.size() < static_cast<std::size_t>(demo::kMenuRow)) return 0;
  const auto& row = rows[demo::kMenuRow - 1];
  int found = 0;
  for (int i = 0; i < 3; ++i) {
    const std::size_t column = static_cast<std::size_t>(demo::kLabels[i].column);
    if (column < row.size() && row[column].bg == 1) found = found == 0 ? i + 1 : -1;
  }
  return found < 0 ? 0 : found;
}

TEST(TerminalE2eTest, KeysTypedWhileTheSizeNoticeStandsWaitUntilTheScreenIsBack) {
  SKIP_WITHOUT_TMUX();
  test::TempDir dir;
  TmuxSession tmux({.command = kDemo + " idle; printf \"exit=%s\" $?",
                    .env = kUtf8,
                    .working_dir = dir.path().string()});
  ASSERT_TRUE(tmux.WaitForText("Press a key")) << tmux.Capture();
  ASSERT_EQ(HighlightedLabel(tmux), 1);
  tmux.Resize(60, 20);
  ASSERT_TRUE(tmux.WaitForText("QuOrL needs an 80x25 terminal: this one is 60x20"))
      << tmux.Capture();
  // "6" moves the highlight, "q" ends: neither may act while nobody sees the screen.
  tmux.SendKeys({"6", "q"});
  std::this_thread::sleep_for(500ms);
  EXPECT_FALSE(tmux.Exited()) << "a key acted on unseen";
  EXPECT_TRUE(tmux.WaitForText("QuOrL needs an 80x25 terminal")) << tmux.Capture();
  tmux.Resize(80, 25);
  // Now they act, in the order typed: the highlight moves, then the demo ends.
  ASSERT_TRUE(tmux.WaitForText("exit=0")) << tmux.Capture();
  EXPECT_EQ(HighlightedLabel(tmux), 2) << tmux.CaptureWithEscapes();
}

TEST(TerminalE2eTest, TooSmallAtTheEndTheLastScreensTextIsWrittenBelowTheNotice) {
  SKIP_WITHOUT_TMUX();
  test::TempDir dir;
  // The demo ends on a key; piped, the key needs no screen: the end comes while the notice
  // stands.
  TmuxSession tmux({.command = "sleep 0.3; printf x | " + kDemo + " glyphs; printf \"exit=%s\" $?",
                    .env = kUtf8,
                    .working_dir = dir.path().string(),
                    .columns = 60,
                    .rows = 20});
  ASSERT_TRUE(tmux.WaitForText("exit=0")) << tmux.Capture();
  // The notice, then the screen's rows that hold text, one line each, then the shell.
  const std::vector<std::string> rows = tmux.Rows();
  ASSERT_EQ(rows.size(), 20u);
  const std::vector<std::string> expected_tail = {
      "Checked \u221a  endless \u221e",
      "        INFO ABOUT QUORL        FILL OUT APPLICATION      QU",  // wrapped at 60
      "IT TO DOS",
      "Press a key",
      "exit=0",
  };
  EXPECT_EQ(std::vector<std::string>(rows.end() - 5, rows.end()), expected_tail) << tmux.Capture();
  EXPECT_EQ(rows[0], "QuOrL needs an 80x25 terminal: this one is 60x20");
  EXPECT_EQ(rows[1], "QuOrL console demo");
  EXPECT_EQ(tmux.Format("#{cursor_flag}"), "1");
}

TEST(TerminalE2eTest, WithoutALocaleTheScreenIsStillUtf8AndRawCp437OnlyWhenAsked) {
  SKIP_WITHOUT_TMUX();
  test::TempDir dir;
  TmuxSession tmux({.command = "env -u LANG -u LC_ALL -u LC_CTYPE " + kDemo + " glyphs",
                    .env = {"COLORTERM="},
                    .working_dir = dir.path().string()});
  ASSERT_TRUE(tmux.WaitForText("Press a key")) << tmux.Capture();
  ExpectScreenShowsGrid(tmux.CaptureWithEscapes(), DemoGrid());
  tmux.SendKeys({"x"});
  EXPECT_EQ(tmux.WaitForExit(), 0);

  // Asked for, the bytes go out as they are: tmux, a UTF-8 terminal, cannot show them.
  TmuxSession raw({.command = "QUORL_CHARSET=cp437 " + kDemo + " glyphs",
                   .env = kUtf8,
                   .working_dir = dir.path().string()});
  ASSERT_TRUE(raw.WaitForText("Press a key")) << raw.Capture();
  EXPECT_EQ(raw.Capture().find("\u221a"), std::string::npos) << raw.Capture();
  raw.SendKeys({"x"});
  EXPECT_EQ(raw.WaitForExit(), 0);
}

TEST(TerminalE2eTest, ADumbTerminalGetsThePlainTranscriptAndItsKeysStillWork) {
  SKIP_WITHOUT_TMUX();
  test::TempDir dir;
  TmuxSession tmux({.command = "stty -g > before; TERM=dumb " + kDemo +
                               " keys; printf \"exit=%s\" $?; stty -g > after",
                    .env = kUtf8,
                    .working_dir = dir.path().string()});
  ASSERT_TRUE(tmux.WaitForText("Keys (q ends):")) << tmux.Capture();
  tmux.SendKeys({"Up"});
  // The transcript, not a screen: the key's row is written after the heading, not on row 3.
  ASSERT_TRUE(tmux.WaitForText("Keys (q ends):#1: 00 48")) << tmux.Capture();
  tmux.SendKeys({"q"});
  ASSERT_TRUE(tmux.WaitForText("exit=0")) << tmux.Capture();
  EXPECT_EQ(tmux.Rows()[0].substr(0, 23), "Keys (q ends):#1: 00 48");
  EXPECT_EQ(dir.Read("before"), dir.Read("after"));
}

TEST(TerminalE2eTest, PipedInputIsKeysAndItsEndEndsTheProgram) {
  SKIP_WITHOUT_TMUX();
  test::TempDir dir;
  TmuxSession tmux({.command = "printf 'ab\\033[A' | " + kDemo + " keys; printf \"exit=%s\" $?",
                    .env = kUtf8,
                    .working_dir = dir.path().string()});
  ASSERT_TRUE(tmux.WaitForText("exit=")) << tmux.Capture();
  const std::string screen = tmux.Capture();
  // Every byte is a key of its own, escape sequences included.
  for (const char* shown : {"#1: 61", "#2: 62", "#3: 1B", "#4: 5B", "#5: 41"})
    EXPECT_NE(screen.find(shown), std::string::npos) << shown << "\n" << screen;
  EXPECT_NE(screen.find("Input past end of file"), std::string::npos) << screen;
}

TEST(TerminalE2eTest, RedirectedOutputGetsThePlainTranscript) {
  SKIP_WITHOUT_TMUX();
  test::TempDir dir;
  TmuxSession tmux({.command = kDemo + " glyphs > out; printf \"exit=%s\" $?",
                    .env = kUtf8,
                    .working_dir = dir.path().string()});
  ASSERT_TRUE(tmux.Started());
  std::this_thread::sleep_for(300ms);
  tmux.SendKeys({"x"});
  ASSERT_TRUE(tmux.WaitForText("exit=0")) << tmux.Capture();
  const std::string out = dir.Read("out");
  EXPECT_NE(out.find("QuOrL console demo"), std::string::npos) << out;
  EXPECT_NE(out.find("Checked \xfb"), std::string::npos);
  EXPECT_EQ(out.find("\x1b["), std::string::npos) << "no escape sequences in a transcript";
}

}  // namespace
}  // namespace quorl
