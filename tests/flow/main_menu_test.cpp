/*
 * Plays scripted keys into MainMenu and checks the returned choice, the text and colours on screen
 * and the commands issued; StartUp's renames are checked as well. Keys are queued before the call
 * because the menu returns only on Enter. The selected option is read back from cell colours on
 * row 21. Visits within one test share a console, so a later one starts on the screen the earlier
 * one left.
 */
#include <gtest/gtest.h>

#include "console/failure.h"
#include "flow/intro.h"
#include "support/fake_host.h"
#include "support/recording_commands.h"

namespace quorl {
namespace {

using test::FakeHost;
using test::RowText;

class MainMenuTest : public ::testing::Test {
 protected:
  MainMenuTest() {
    InstallProgramEnd(&console, [] {});
  }

  std::uint8_t AttrAt(int row, int column) { return console.Screen().At(row, column).attr; }
  // Which label shows the highlight (white on blue), 0 for none.
  int Highlighted() {
    // First columns of the three labels, each of which starts with two blanks that carry its
    // colour too.
    const int columns[] = {7, 31, 57};
    for (int i = 0; i < 3; ++i)
      if (AttrAt(21, columns[i]) == 0x1F) return i + 1;
    return 0;
  }

  FakeHost host;
  Console console{host};
  FileService files{console};
  test::RecordingCommands commands{console};
  Services services{console, files, commands};
};

TEST_F(MainMenuTest, FirstScreenShowsPictureOptionLineAndLabels) {
  commands.draw = [](const std::string& command, Console& c) {
    ASSERT_EQ(command, "part4.com");
    c.MutableScreen().At(21, 28).ch = '#';  // the picture between two labels
  };
  // Enter alone would end the menu before the labels are drawn, so an ignored key goes first.
  host.TypeExtended(72);  // an arrow: ignored, but the labels are drawn all the same
  host.TypeKeys("\r");
  EXPECT_EQ(MainMenu(services), MenuChoice::kInfoPages);
  EXPECT_EQ(RowText(console.Screen(), 23), "AVALIABLE OPTIONS: [4][6][ENTER] to activate option");
  // Label one fills columns 7 to 26, the picture's mark survives at 28, label two fills 31 to 54
  // and label three starts at 57.
  std::string row21 = std::string(6, ' ') + "  INFO ABOUT QUORL  " + " # " + " " +
                      "  FILL OUT APPLICATION  " + "  " + "  QUIT TO DOS";
  EXPECT_EQ(RowText(console.Screen(), 21), row21);
  // The option line's colours, piece by piece.
  const std::pair<int, std::uint8_t> colours[] = {{1, 0x07},  {19, 0x07}, {20, 0x09}, {21, 0x0F},
                                                  {22, 0x09}, {27, 0x0F}, {31, 0x0F}, {32, 0x09},
                                                  {33, 0x07}, {51, 0x07}};
  // Brackets are 9 and key names 15: column 20 is the bracket before 4, columns 27 to 31 spell
  // ENTER.
  for (auto [column, attr] : colours) EXPECT_EQ(AttrAt(23, column), attr) << "column " << column;
  EXPECT_EQ(Highlighted(), 1);
  EXPECT_EQ(AttrAt(21, 31), 0x0F);
  EXPECT_EQ(console.Attribute(), 0x0F) << "the view receives 15 on 0";
  EXPECT_EQ(console.OutputPosition(), (Position{22, 1}));
}

TEST_F(MainMenuTest, FourAndSixMoveTheHighlightAndWrap) {
  // Selection starts at 1, so "44" goes 1, 3, 2. In the last case only the 6 counts; the other
  // keys, Esc and space included, change nothing.
  struct Case {
    std::string keys;
    int selected;
    MenuChoice choice;
  } cases[] = {
      {"4", 3, MenuChoice::kQuit},
      {"6", 2, MenuChoice::kApplication},
      {"66", 3, MenuChoice::kQuit},
      {"666", 1, MenuChoice::kInfoPages},
      {"46", 1, MenuChoice::kInfoPages},
      {"44", 2, MenuChoice::kApplication},
      {"6a5x\x1b ", 2, MenuChoice::kApplication},
  };
  for (const Case& c : cases) {
    host.keys.clear();
    host.TypeKeys(c.keys);
    host.TypeKeys("\r");
    EXPECT_EQ(MainMenu(services), c.choice) << c.keys;
    EXPECT_EQ(Highlighted(), c.selected) << c.keys;
    // The pair left in force is that of the third label, so it is the highlight only when Quit is
    // selected.
    EXPECT_EQ(console.Attribute(), c.selected == 3 ? 0x1F : 0x0F) << c.keys;
  }
}

TEST_F(MainMenuTest, EnterAtTheFirstPollChoosesInfoBeforeAnyLabel) {
  host.TypeKeys("\r");
  EXPECT_EQ(MainMenu(services), MenuChoice::kInfoPages);
  EXPECT_EQ(RowText(console.Screen(), 21), "");
  EXPECT_EQ(console.Attribute(), 0x07);
  // The cursor is still below the option line on row 23; drawing the labels would have moved it to
  // row 22.
  EXPECT_EQ(console.OutputPosition(), (Position{24, 1}));
}

TEST_F(MainMenuTest, EveryVisitStartsOnOptionOneAndRunsThePictureAgain) {
  host.TypeKeys("4\r");
  EXPECT_EQ(MainMenu(services), MenuChoice::kQuit);
  // Had the selection stayed on 3 from the first visit, this 6 would wrap to option 1 instead of
  // reaching 2.
  host.TypeKeys("6\r");
  EXPECT_EQ(MainMenu(services), MenuChoice::kApplication);
  EXPECT_EQ(commands.commands, (std::vector<std::string>{"part4.com", "part4.com"}));
}

// These renames give part4.com the name the menu runs it by.
TEST_F(MainMenuTest, StartUpRenamesTheCompanionFiles) {
  StartUp(services);
  EXPECT_EQ(commands.commands,
            (std::vector<std::string>{"rename part1.dat *.com", "rename part2.dat *.com",
                                      "rename part3.dat *.com", "rename part4.dat *.com"}));
}

}  // namespace
}  // namespace quorl
