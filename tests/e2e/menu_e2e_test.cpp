// The main menu, the info pages and the way out, driven in a real terminal.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "e2e/intro_fixture.h"

namespace quorl::test {
namespace {

// The background in force at `at` of a capture-pane -e text: the SGR codes before it, in order
// (tmux sends only what changes from one cell to the next, across rows too). 4 is blue.
int BackgroundAt(const std::string& screen, std::size_t at) {
  // -1 stands for the terminal's default background, which is also the state before the first
  // code.
  int background = -1;
  // Later codes overwrite earlier ones, so the last one before `at` decides. When no sequence is
  // left, find returns npos, which is not below `at`, and the loop ends.
  for (std::size_t i = screen.find("\x1b["); i < at; i = screen.find("\x1b[", i + 1)) {
    // The sequence runs up to its final letter. Only those ending in m set colours; cursor moves
    // and the like are passed over.
    const std::size_t end = screen.find_first_of("ABCDHJKXm", i + 2);
    if (end == std::string::npos || end > at || screen[end] != 'm') continue;
    std::size_t k = i + 2;
    while (k < end) {
      // The last parameter has no separator behind it, so it stops at the final letter. In
      // "\x1b[1;44m" the parts are 1, which changes nothing here, and 44, which gives background
      // 4.
      const std::size_t next = std::min(screen.find_first_of(";:", k), end);
      // An empty parameter counts as 0, as SGR defines it, and never reaches stoi, which would
      // throw on an empty string.
      const int p = next > k ? std::stoi(screen.substr(k, next - k)) : 0;
      // 0 resets every attribute and 49 the background alone; 40 to 47 are the eight basic
      // background colours.
      if (p == 0 || p == 49) background = -1;
      if (p >= 40 && p <= 47) background = p - 40;
      k = next + 1;
    }
  }
  return background;
}

// Which label tmux shows on a blue background.
int HighlightedOption(const TmuxSession& tmux) {
  const std::string screen = tmux.CaptureWithEscapes();
  const char* words[] = {"INFO ABOUT QUORL", "FILL OUT APPLICATION", "QUIT TO DOS"};
  // The result is 1 to 3 for the single blue label, 0 for none, -2 for more than one and -1 when a
  // label is not on the screen. A screen caught halfway through a redraw therefore matches no
  // expected option, and the callers' waits go on.
  int found = 0;
  for (int i = 0; i < 3; ++i) {
    const auto at = screen.find(words[i]);
    if (at == std::string::npos) return -1;
    if (BackgroundAt(screen, at) == 4) found = found == 0 ? i + 1 : -2;
  }
  return found;
}

TEST_F(IntroTest, MenuShowsItsLinesAndMovesTheHighlight) {
  StartAtMenu();
  EXPECT_EQ(Row(23).substr(0, 51), "AVALIABLE OPTIONS: [4][6][ENTER] to activate option");
  // Offsets count from 0 and columns from 1: offset 6 is column 7. The blanks on both sides belong
  // to the label.
  EXPECT_EQ(Row(21).substr(6, 20), "  INFO ABOUT QUORL  ");
  EXPECT_EQ(Row(21).substr(30, 24), "  FILL OUT APPLICATION  ");
  EXPECT_EQ(Row(21).substr(56, 15), "  QUIT TO DOS  ");
  EXPECT_EQ(HighlightedOption(*tmux), 1);
  // While the program runs, the companion files carry the extension .com instead of .dat.
  for (const char* name : {"part1.com", "part2.com", "part3.com", "part4.com"})
    EXPECT_TRUE(Exists(name)) << name;

  // The steps share one session, each starting where the last one left the highlight. "6" wraps
  // from 3 to 1 and "4" from 1 to 3; the last four keys must leave it on 2.
  struct Step {
    const char* key;
    int highlighted;
  } steps[] = {{"6", 2}, {"6", 3},  {"6", 1},      {"4", 3}, {"4", 2},
               {"x", 2}, {"Up", 2}, {"Escape", 2}, {"5", 2}};
  for (const Step& step : steps) {
    tmux->SendKeys({step.key});
    EXPECT_TRUE(tmux->WaitUntil(
        [&](const std::string&) { return HighlightedOption(*tmux) == step.highlighted; },
        std::chrono::milliseconds(2000)))
        << "after " << step.key << "\n"
        << tmux->CaptureWithEscapes();
  }
}

TEST_F(IntroTest, InfoPagesPageThroughAllNineAndBackToTheMenu) {
  StartAtMenu();
  tmux->SendKeys({"Enter"});
  const char* questions[] = {
      " Q: What is QuOrL?",
      " Q: Why was QuOrL created?",
      " Q: Will QuOrL deal exclusively in ansi?",
      " Q: What is each department responsible for?",
      " Q: How do I get QuOrL to do a piece of art for me?",
      " Q: Do you charge for pics?",
      " Q: How do I join QuOrL?",
      " Q: How many submissions must I make to stay active?",
      " Q: How do I become an HQ or member board?",
  };
  // Each key is sent only once its page's question is on row 10, so one key turns one page; the
  // ninth leads back to the menu.
  for (const char* question : questions) {
    ASSERT_TRUE(tmux->WaitUntil([&](const std::string&) { return Row(10) == question; }))
        << question << "\n"
        << tmux->Capture();
    EXPECT_EQ(Row(23), "PRESS ANYKEY TO CONTINUE....");
    tmux->SendKeys({"Right"});  // an extended key moves on like any other
  }
  ASSERT_TRUE(tmux->WaitForText("to activate option")) << tmux->Capture();
  EXPECT_TRUE(tmux->WaitUntil([&](const std::string&) { return HighlightedOption(*tmux) == 1; }));
}

TEST_F(IntroTest, QuitShowsTheExitPictureRenamesBackAndEndsWithTheCredits) {
  // A terminal taller than the screen, so the credits stay in view above the shell's lines.
  Start("stty -g > before.txt; %s; echo \"status $?\"; stty -g > after.txt", {}, 30);
  ASSERT_TRUE(tmux->WaitForText("to activate option"));
  // From the first option "4" wraps round to the third, QUIT TO DOS.
  tmux->SendKeys({"4", "Enter"});
  ASSERT_TRUE(tmux->WaitForText("PRESS ANYKEY TO CONTINUE....")) << tmux->Capture();
  // The exit picture is still up and the file still has its running name: renaming back comes
  // after the key.
  EXPECT_TRUE(Exists("part3.com"));
  tmux->SendKeys({"F5"});
  ASSERT_TRUE(tmux->WaitForText("status 0")) << tmux->Capture();
  EXPECT_TRUE(tmux->WaitForExit().has_value());
  const std::string screen = tmux->Capture();
  EXPECT_NE(screen.find("<AnSi> done by: Saffron Hex of QuOrL"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Thanks for trying the software...."), std::string::npos) << screen;
  for (const char* name : {"part1.dat", "part2.dat", "part3.dat", "part4.dat"})
    EXPECT_TRUE(Exists(name)) << name;
  // `stty -g` prints all settings as one string, so equal files mean that the terminal is as it
  // was before the start.
  EXPECT_EQ(dir.Read("before.txt"), dir.Read("after.txt")) << "the terminal's settings are back";
}

TEST_F(IntroTest, ASecondEnterTypedAheadEndsTheExitPictureAtOnce) {
  Start("%s; echo \"status $?\"");
  ASSERT_TRUE(tmux->WaitForText("to activate option"));
  // Nothing is waited for between the keys: the second Enter must be kept until the exit picture
  // asks for a key, and then counts as that key.
  tmux->SendKeys({"4", "Enter", "Enter"});
  ASSERT_TRUE(tmux->WaitForText("status 0")) << tmux->Capture();
  EXPECT_NE(tmux->Capture().find("Thanks for trying the software...."), std::string::npos);
}

TEST_F(IntroTest, WithStandardOutputRedirectedThePromptGoesThere) {
  // Only the program's output goes to the file; the shell's echo still reaches the terminal, where
  // the status can be waited for.
  Start("%s > out.txt; echo \"status $?\"");
  // Nothing is drawn: type blind, waiting a moment for each screen to be reached.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  tmux->SendKeys({"4"});
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  tmux->SendKeys({"Enter"});
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  tmux->SendKeys({"q"});
  ASSERT_TRUE(tmux->WaitForText("status 0")) << tmux->Capture();
  const std::string out = dir.Read("out.txt");
  EXPECT_NE(out.find("PRESS ANYKEY TO CONTINUE....\r\n"), std::string::npos) << out;
  EXPECT_EQ(out.find('\x1b'), std::string::npos) << "no escape sequences in a redirected output";
}

TEST_F(IntroTest, AMissingMenuPictureShowsTheInterpretersMessageAndTheMenuStillWorks) {
  // This has to come before the start, since the program renames the files before its menu is up.
  std::filesystem::remove(dir.path() / "part4.dat");
  StartAtMenu();
  EXPECT_NE(tmux->Capture().find("Bad command or file name"), std::string::npos) << tmux->Capture();
  tmux->SendKeys({"6"});
  EXPECT_TRUE(tmux->WaitUntil([&](const std::string&) { return HighlightedOption(*tmux) == 2; }));
}

TEST_F(IntroTest, AMissingInterpreterEndsWithTheFailureReport) {
  // An entry starting with COMSPEC= keeps Start from adding the usual interpreter.
  Start("%s; echo \"status $?\"", {"COMSPEC=/nonexistent/interpreter"});
  ASSERT_TRUE(tmux->WaitForText("Illegal function call in module PROJECT  at address"))
      << tmux->Capture();
  // Standard error is this terminal: the line naming the interpreter waits until the terminal
  // is put back, and never lands in the picture.
  EXPECT_EQ(tmux->Capture().find("cannot run"), std::string::npos) << tmux->Capture();
  ASSERT_NO_FATAL_FAILURE(DismissTheFailureReport());
  ASSERT_TRUE(tmux->WaitForText("status 5")) << tmux->Capture();
  const std::vector<std::string> rows = tmux->Rows();
  // The whole row must equal "status 5"; the row above it is then the last line written before the
  // shell's echo.
  const auto status_row = std::find(rows.begin(), rows.end(), "status 5");
  // Without a row above, stepping back from begin() would be undefined.
  ASSERT_NE(status_row, rows.begin());
  // The system's error text is in English because Start sets LC_ALL to C.UTF-8.
  EXPECT_EQ(*(status_row - 1),
            "quorl: cannot run /nonexistent/interpreter: No such file or directory")
      << tmux->Capture();
  EXPECT_TRUE(Exists("part1.dat")) << "nothing was renamed";
}

}  // namespace
}  // namespace quorl::test
