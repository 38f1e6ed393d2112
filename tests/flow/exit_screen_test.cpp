/*
 * Runs QuitToDos against a fake host and checks what is left behind: the prompt, the commands
 * issued, the credits and their colours. The fixture turns the ProgramExit thrown at the end into
 * a status a test can compare. Commands pass through a draw hook, where a test may paint the
 * screen or move the cursor, and the first rename there takes a copy of the screen. That copy is
 * needed because the credits have replaced the prompt by the time Quit returns.
 */
#include <gtest/gtest.h>

#include "console/failure.h"
#include "flow/credits.h"
#include "flow/intro.h"
#include "support/fake_host.h"
#include "support/recording_commands.h"

namespace quorl {
namespace {

using test::FakeHost;
using test::ProgramExit;
using test::RowText;

class ExitScreenTest : public ::testing::Test {
 protected:
  ExitScreenTest() {
    InstallProgramEnd(&console, [this] { files.CloseAll(); });
    // Keeps the screen as the wait for a key left it, just before the renames back.
    commands.draw = [this](const std::string& command, Console& c) {
      // Most tests set no picture, and calling an empty std::function would throw.
      if (picture) picture(command, c);
      if (command == "rename part1.com *.dat") at_prompt = c.Screen();
    };
  }

  // Gives the exit status, or -2 if QuitToDos returns without ending the program, so that case
  // differs from 0 and from the fake's -1.
  int Quit() {
    try {
      QuitToDos(services);
    } catch (const ProgramExit& e) {
      return e.status;
    }
    return -2;
  }

  // Declaration order matters: each later object is built on references to earlier ones.
  FakeHost host;
  Console console{host};
  FileService files{console};
  test::RecordingCommands commands{console};
  Services services{console, files, commands};
  std::function<void(const std::string&, Console&)> picture;  // what a command draws
  // Stays default-constructed unless the first rename is reached.
  Grid at_prompt;
};

TEST_F(ExitScreenTest, PromptGoesToStandardOutputThenRenamesAndCredits) {
  host.stdout_is_screen = false;
  console.SetColorPair(15, 9);  // as the menu leaves it
  host.TypeExtended(72);        // an arrow ends the wait like any key
  EXPECT_EQ(Quit(), 0);
  EXPECT_EQ(host.stdout_bytes, "PRESS ANYKEY TO CONTINUE....\r\n");
  // The wait for a key falls between part3.com and the first rename.
  EXPECT_EQ(commands.commands, (std::vector<std::string>{
                                   "part3.com", "rename part1.com *.dat", "rename part2.com *.dat",
                                   "rename part3.com *.dat", "rename part4.com *.dat"}));
  const Grid& s = console.Screen();
  EXPECT_EQ(RowText(s, 1), "");
  EXPECT_EQ(RowText(s, 2), "<AnSi> done by: " + std::string(kArtistHandle));
  EXPECT_EQ(RowText(s, 3), "<CoDe> done by: " + std::string(kCoderHandle));
  EXPECT_EQ(RowText(s, 5), "CoDe's done with <" + std::string(kDevelopmentTool) + ">");
  EXPECT_EQ(RowText(s, 6), "AnSi'S done with <" + std::string(kDrawingTool) + ">");
  EXPECT_EQ(RowText(s, 8), "Thanks for trying the software....");
  EXPECT_EQ(console.OutputPosition(), (Position{9, 1}));
  // Row lengths as laid out, counting the trailing blank of rows 2 and 3.
  const std::pair<int, int> ends[] = {{2, 37}, {3, 25}, {5, 45}, {6, 32}, {8, 34}};
  // Row 2 is 37 long, so its column 38 must be blank.
  for (auto [row, length] : ends) {
    EXPECT_NE(s.At(row, length).attr, 0x00) << row;
    EXPECT_EQ(s.At(row, length + 1).ch, ' ') << row;
  }
  // Colour pairs piece by piece.
  EXPECT_EQ(s.At(2, 1).attr, 0x09);
  // The low four bits are the foreground, the high ones the background: 0x0F is 15 on 0.
  EXPECT_EQ(s.At(2, 2).attr, 0x0F);
  EXPECT_EQ(s.At(2, 6).attr, 0x09);
  EXPECT_EQ(s.At(2, 7).attr, 0x07);
  EXPECT_EQ(s.At(5, 1).attr, 0x07);
  // Column 18 is the opening bracket, column 19 starts the tool name and column 45 is the closing
  // bracket.
  EXPECT_EQ(s.At(5, 18).attr, 0x09);
  EXPECT_EQ(s.At(5, 19).attr, 0x0F);
  EXPECT_EQ(s.At(5, 45).attr, 0x09);
  EXPECT_EQ(s.At(8, 1).attr, 0x07);
  EXPECT_EQ(s.At(1, 1).attr, 0x07) << "the 15 on 9 the menu left never shows";
}

TEST_F(ExitScreenTest, OnTheScreenThePromptKeepsThePicturesColours) {
  picture = [](const std::string& command, Console& c) {
    // Only attributes are painted, so the prompt's characters must land in cells that stay 14 on
    // 4.
    if (command == "part3.com")
      for (int col = 1; col <= 80; ++col) c.MutableScreen().At(23, col).attr = 0x4E;
  };
  host.stdin_is_keyboard = false;
  host.TypeKeys("x");
  EXPECT_EQ(Quit(), 0);
  EXPECT_EQ(RowText(at_prompt, 23), "PRESS ANYKEY TO CONTINUE....");
  EXPECT_EQ(at_prompt.At(23, 1).attr, 0x4E) << "the console's colour pair is not applied";
}

TEST_F(ExitScreenTest, APictureLeavingTheCursorOnRow25PutsThePromptOnTheTextScreen) {
  host.stdout_is_screen = false;
  picture = [](const std::string& command, Console& c) {
    // With the cursor on row 25 the prompt is written to the screen even though standard output is
    // redirected, hence the empty stdout_bytes below.
    if (command == "part3.com") c.SetHardwareCursor({25, 1});
  };
  host.TypeKeys("x");
  EXPECT_EQ(Quit(), 0);
  EXPECT_EQ(host.stdout_bytes, "");
  EXPECT_EQ(RowText(at_prompt, 23), "PRESS ANYKEY TO CONTINUE....");
  EXPECT_EQ(at_prompt.At(23, 1).attr, 0x07);
}

TEST_F(ExitScreenTest, ADroppedKeyDoesNotEndTheWait) {
  host.stdout_is_screen = false;
  // The dropped event is the only one queued, so after it the wait finds no more keys.
  host.keys.push_back(KeyEvent::Dropped());
  EXPECT_EQ(Quit(), -1) << "the fake ends the wait with -1 once its keys run out";
  EXPECT_EQ(commands.commands.size(), 1u) << "no rename ran";
}

}  // namespace
}  // namespace quorl
