/*
 * Exercises Console against a fake host that supplies keys and records bells, waits, presents and
 * redirected output. Two positions matter throughout: the output position, which Locate, WriteChar
 * and WriteText use, and the hardware cursor, which WriteStandardOutput moves on its own. Column
 * 81 as an output position means that a row is full and its wrap is still pending. Calls that end
 * the program run inside ExitStatusOf, which hands back the exit status so that the test can go on
 * and look at the screen.
 */
#include "console/console.h"

#include <gtest/gtest.h>

#include "console/failure.h"
#include "support/fake_host.h"

namespace quorl {
namespace {

using test::ExitStatusOf;
using test::FakeHost;
using test::RowText;

class ConsoleTest : public ::testing::Test {
 protected:
  ConsoleTest() {
    // ReportFailure and EndProgram take no console, so they depend on the one installed here.
    // These tests open no files, hence the empty action.
    InstallProgramEnd(&console, [] {});
  }

  // Must stay above console, which is built from it.
  FakeHost host;
  Console console{host};
};

// The low four bits of the foreground fill bits 0 to 3, the low three of the background bits 4 to
// 6, and a foreground of 16 or more sets bit 7. So 15 on 9 is 0x1F, because 9 keeps only its 1,
// and 16 on 1 is 0x80 + 0x10 = 0x90.
TEST_F(ConsoleTest, ColorPairGivesPcAttribute) {
  struct Case {
    int fg, bg;
    std::uint8_t attr;
  } cases[] = {{7, 0, 0x07},  {15, 0, 0x0F},  {9, 0, 0x09},
               {15, 9, 0x1F}, {31, 15, 0xFF}, {16, 1, 0x90}};
  for (const Case& c : cases) {
    console.SetColorPair(c.fg, c.bg);
    EXPECT_EQ(console.Attribute(), c.attr) << c.fg << " on " << c.bg;
  }
  console.SetColorPair(15, 9);
  console.WriteChar('A');
  EXPECT_EQ(console.Screen().At(1, 1), (Cell{'A', 0x1F}));
}

TEST_F(ConsoleTest, OutOfRangeArgumentsEndWithIllegalFunctionCall) {
  // With a keyboard the failure report would wait for a key, and the fake host would end that wait
  // with -1 instead of the 5 expected here.
  host.stdin_is_keyboard = false;
  EXPECT_EQ(ExitStatusOf([&] { console.SetColorPair(7, 16); }), 5);
  EXPECT_EQ(ExitStatusOf([&] { console.SetColorPair(32, 0); }), 5);
  EXPECT_EQ(console.Attribute(), 0x07) << "a refused pair changes nothing";
  // One step outside each edge of the 25 by 80 screen.
  for (auto [row, column] : {std::pair{0, 1}, {26, 1}, {1, 0}, {1, 81}})
    EXPECT_EQ(ExitStatusOf([&] { console.Locate(row, column); }), 5) << row << "," << column;
  EXPECT_EQ(console.OutputPosition(), (Position{1, 1}));
  console.Locate(25, 1);
  EXPECT_EQ(console.OutputPosition(), (Position{25, 1}));
  // Once the function key line is on, row 25 belongs to it and Locate refuses the row it took just
  // before.
  console.ToggleFunctionKeyLine();
  EXPECT_EQ(ExitStatusOf([&] { console.Locate(25, 1); }), 5);
}

// A text that does not fit in the rest of its row starts on the next one. From column 75 six bytes
// end in column 80 and fit; seven do not. A\rB counts as three bytes, so at column 79 it moves
// down, although only the A would have stood on that row.
TEST_F(ConsoleTest, FitCheckAndPendingWrap) {
  struct Case {
    Position start;
    std::string text;
    Position first_cell;  // where the text's first byte lands
    Position end;
  } cases[] = {
      {{5, 75}, "abcdef", {5, 75}, {5, 81}},  // exactly fills the row: pending wrap
      {{5, 75}, "abcdefg", {6, 1}, {6, 8}},   // one too many: a line end first
      {{3, 1}, std::string(80, 'x'), {3, 1}, {3, 81}},
      {{3, 1}, std::string(81, 'x'), {3, 1}, {4, 2}},  // from column 1 no line end first
      {{10, 5}, "A\rB", {10, 5}, {11, 2}},
      {{10, 79}, "A\rB", {11, 1}, {12, 2}},  // control bytes count for the fit check
  };
  for (const Case& c : cases) {
    // Without this, text left by an earlier case could satisfy the check of the first cell.
    console.ClearScreen();
    console.SetOutputPosition(c.start);
    console.WriteText(c.text, false);
    EXPECT_EQ(console.Screen().At(c.first_cell.row, c.first_cell.column).ch, c.text[0])
        << c.text.size() << " bytes from " << c.start.row << "," << c.start.column;
    EXPECT_EQ(console.OutputPosition(), c.end) << c.text;
  }
}

// A row filled to column 80 does not wrap until something follows. A line end then uses up the
// pending wrap and lands on row 4, not row 5, and a character goes to column 1 of row 4.
TEST_F(ConsoleTest, PendingWrapEndsWithOneLineEndOnly) {
  console.Locate(3, 1);
  console.WriteText(std::string(80, 'x'), false);
  EXPECT_EQ(console.HardwareCursor(), (Position{3, 80})) << "the cursor shows on column 80";
  console.WriteText("", true);
  EXPECT_EQ(console.OutputPosition(), (Position{4, 1}));
  console.Locate(3, 1);
  console.WriteText(std::string(80, 'x'), false);
  console.WriteChar('y');
  EXPECT_EQ(console.Screen().At(4, 1).ch, 'y');
  EXPECT_EQ(console.OutputPosition(), (Position{4, 2}));
}

// Rows 1 to 24 scroll and row 25 stands apart. The line end after "last" on row 24 pushes "top"
// off and moves each remaining line up by one.
TEST_F(ConsoleTest, LineEndScrollsOnlyTheTextWindow) {
  console.Locate(25, 1);
  console.WriteText("bottom", false);
  console.Locate(1, 1);
  console.WriteText("top", false);
  console.Locate(2, 1);
  console.WriteText("second", false);
  console.SetColorPair(15, 9);
  console.Locate(24, 1);
  console.WriteText("last", true);
  EXPECT_EQ(RowText(console.Screen(), 1), "second");
  EXPECT_EQ(RowText(console.Screen(), 23), "last");
  EXPECT_EQ(RowText(console.Screen(), 24), "");
  EXPECT_EQ(console.Screen().At(24, 1).attr, 0x1F) << "the new row takes the current attribute";
  EXPECT_EQ(RowText(console.Screen(), 25), "bottom");
  EXPECT_EQ(console.OutputPosition(), (Position{24, 1}));
  // A line end on row 25 scrolls the window as well and lands on row 24.
  console.Locate(25, 7);
  console.WriteLineEnd();
  EXPECT_EQ(RowText(console.Screen(), 22), "last");
  EXPECT_EQ(RowText(console.Screen(), 25), "bottom");
  EXPECT_EQ(console.OutputPosition(), (Position{24, 1}));
}

// Tab goes to the next of columns 9, 17 and so on, and from column 80 to the pending wrap. 11 goes
// home; 28, 29, 30 and 31 step right, left, up and down. A step that would leave rows 1 to 24 is
// not taken, and on row 25 the cases show no step to another row. 13 and 10 are both full line
// ends.
TEST_F(ConsoleTest, ControlBytesOfWriteChar) {
  struct Case {
    Position start;
    std::uint8_t byte;
    Position end;
  } cases[] = {
      {{5, 3}, 9, {5, 9}},      {{5, 9}, 9, {5, 17}},  {{5, 80}, 9, {5, 81}},
      {{5, 7}, 11, {1, 1}},     {{5, 80}, 28, {6, 1}}, {{24, 80}, 28, {24, 80}},
      {{25, 80}, 28, {25, 80}}, {{5, 1}, 29, {4, 80}}, {{1, 1}, 29, {1, 1}},
      {{25, 1}, 29, {25, 1}},   {{5, 4}, 30, {4, 4}},  {{1, 4}, 30, {1, 4}},
      {{25, 4}, 30, {25, 4}},   {{5, 4}, 31, {6, 4}},  {{24, 4}, 31, {24, 4}},
      {{25, 4}, 31, {25, 4}},   {{5, 4}, 13, {6, 1}},  {{5, 4}, 10, {6, 1}},
  };
  for (const Case& c : cases) {
    console.SetOutputPosition(c.start);
    console.WriteChar(c.byte);
    EXPECT_EQ(console.OutputPosition(), c.end)
        << "byte " << int(c.byte) << " from " << c.start.row << "," << c.start.column;
  }
  console.ClearScreen();
  console.Locate(3, 3);
  // These bytes have no control meaning here and are drawn as glyphs, zero included.
  for (std::uint8_t glyph : {8, 27, 127, 251, 0}) console.WriteChar(glyph);
  // The zero is added as a char, because a string literal would end at it. The two spaces are the
  // untouched columns 1 and 2.
  EXPECT_EQ(RowText(console.Screen(), 3), std::string("  \x08\x1b\x7f\xfb") + '\0');
  const int bells = host.bells;
  console.WriteChar(7);
  EXPECT_EQ(host.bells, bells + 1);
  // Five glyphs from column 3 end at column 8; the bell did not move the position.
  EXPECT_EQ(console.OutputPosition(), (Position{3, 8}));
}

// Unlike ClearScreen, which paints row 25 as well.
TEST_F(ConsoleTest, FormFeedBlanksTheWindowButNotRow25) {
  console.Locate(25, 1);
  console.WriteText("keep", false);
  console.Locate(12, 1);
  console.WriteText("gone", false);
  console.WriteChar(12);
  EXPECT_EQ(RowText(console.Screen(), 12), "");
  EXPECT_EQ(RowText(console.Screen(), 25), "keep");
  EXPECT_EQ(console.OutputPosition(), (Position{1, 1}));
}

TEST_F(ConsoleTest, ClearScreenPaintsAllRowsAndTheFunctionKeyLine) {
  console.SetColorPair(15, 9);
  console.Locate(7, 7);
  console.ClearScreen();
  EXPECT_EQ(console.Screen().At(25, 80), (Cell{' ', 0x1F}));
  EXPECT_EQ(console.OutputPosition(), (Position{1, 1}));
  console.ToggleFunctionKeyLine();
  // The clear has to draw the key labels again after painting over row 25.
  console.ClearScreen();
  EXPECT_EQ(RowText(console.Screen(), 25),
            "1       2       3       4       5       6       7       8       9       10");
}

TEST_F(ConsoleTest, PollKeyReportsKeysAndDropsTheRest) {
  EXPECT_EQ(console.PollKey(), "");
  host.TypeExtended(72);
  host.keys.push_back(KeyEvent::Dropped());
  host.keys.push_back(KeyEvent::Break());
  host.TypeKeys("4");
  // An extended key is a zero byte followed by its code, here 72, which is H. The length must be
  // given, or the string would end at the zero.
  EXPECT_EQ(console.PollKey(), std::string("\0H", 2));
  EXPECT_EQ(console.PollKey(), "");
  EXPECT_EQ(console.PollKey(), "") << "Ctrl-Break is dropped by the poll";
  EXPECT_EQ(console.PollKey(), "4");
  EXPECT_EQ(console.OutputPosition(), (Position{1, 1}));
}

TEST_F(ConsoleTest, AnIdlePollWaitsOnlyWhenNothingChanged) {
  console.PollKey();
  EXPECT_EQ(host.waits, 0) << "the first empty poll answers at once";
  host.TypeKeys("x");
  EXPECT_EQ(console.PollKey(), "x") << "the second repeats nothing new, so it may wait";
  EXPECT_EQ(host.waits, 1);
  // This poll follows a key and does not wait either. It comes back empty, so the next one would
  // wait if the text written below had not changed the screen.
  console.PollKey();
  console.Locate(1, 1);
  console.WriteText("changed", false);
  console.PollKey();
  EXPECT_EQ(host.waits, 1) << "a changed screen is polled without waiting";
}

TEST_F(ConsoleTest, TheEndOfPipedInputFailsAtTheStatementThatAskedForAKey) {
  host.stdin_is_keyboard = false;
  // Sends the report to stdout_bytes, where its text can be searched, instead of to the screen.
  host.stdout_is_screen = false;
  host.keys.push_back(KeyEvent::EndOfInput());
  const unsigned line = __LINE__ + 1;
  EXPECT_EQ(ExitStatusOf([&] { console.PollKey(); }), 62);
  char location[8];
  std::snprintf(location, sizeof location, ":%04X\r", line);
  EXPECT_NE(host.stdout_bytes.find("Input past end of file in module PROJECT  at address "),
            std::string::npos);
  EXPECT_NE(host.stdout_bytes.find(location), std::string::npos) << host.stdout_bytes;
}

// The child's last cursor becomes the output position, and the cursor is hidden again. A child
// that ends on row 25 makes the window scroll by one: "top" is lost, row 25 stays, and output goes
// on at row 24.
TEST_F(ConsoleTest, ResumeAfterCommandTakesTheChildsCursor) {
  console.Locate(25, 1);
  console.WriteText("row 25", false);
  console.Locate(1, 1);
  console.WriteText("top", false);
  console.Locate(2, 1);
  console.WriteText("two", false);
  console.PrepareForCommand();
  EXPECT_EQ(console.Cursor().shape, CursorShape::kUnderline);
  console.ResumeAfterCommand({12, 40});
  EXPECT_EQ(console.OutputPosition(), (Position{12, 40}));
  EXPECT_EQ(console.Cursor().shape, CursorShape::kHidden);
  EXPECT_EQ(RowText(console.Screen(), 1), "top");
  console.ResumeAfterCommand({25, 1});
  EXPECT_EQ(RowText(console.Screen(), 1), "two");
  EXPECT_EQ(RowText(console.Screen(), 25), "row 25");
  EXPECT_EQ(console.OutputPosition(), (Position{24, 1}));
}

TEST_F(ConsoleTest, AChildStartsAtTheOutputPositionNotWhereStandardOutputLeftTheCursor) {
  console.Locate(23, 1);
  // Moves the hardware cursor to row 24 while the output position stays on row 23, which is where
  // the child has to start.
  console.WriteStandardOutput("PROMPT\r\n");
  EXPECT_EQ(console.HardwareCursor(), (Position{24, 1}));
  // Taken before the call, so that only a present made by PrepareForCommand would count.
  const int presents = host.presents;
  console.PrepareForCommand();
  EXPECT_EQ(console.HardwareCursor(), (Position{23, 1}));
  EXPECT_EQ(console.Cursor(), (CursorState{CursorShape::kUnderline, {23, 1}}));
  // The screen before the child (often only a clear) is not shown on its own: the host shows it
  // with the child's output.
  EXPECT_EQ(host.presents, presents);
}

TEST_F(ConsoleTest, StandardOutputBytesKeepTheCellsAttributes) {
  console.SetColorPair(15, 9);
  console.ClearScreen();
  console.Locate(23, 1);
  console.WriteStandardOutput("ab\r\nc");
  EXPECT_EQ(console.Screen().At(23, 1), (Cell{'a', 0x1F}));
  EXPECT_EQ(console.Screen().At(24, 1), (Cell{'c', 0x1F}));
  EXPECT_EQ(console.OutputPosition(), (Position{23, 1})) << "the output position stays";
  EXPECT_EQ(console.HardwareCursor(), (Position{24, 2}));
  // Teletype output wraps at once in column 80 and scrolls all 25 rows.
  console.SetHardwareCursor({25, 79});
  // y and z fill columns 79 and 80 of row 25. There is no pending wrap here: the screen scrolls at
  // once, which puts them on row 24 with the cursor at the start of row 25.
  console.WriteStandardOutput("yz");
  EXPECT_EQ(RowText(console.Screen(), 24), std::string(78, ' ') + "yz");
  EXPECT_EQ(console.HardwareCursor(), (Position{25, 1}));

  // Redirected output passes through byte for byte, with its CR LF, instead of being drawn.
  host.stdout_is_screen = false;
  console.WriteStandardOutput("raw\r\n");
  EXPECT_EQ(host.stdout_bytes, "raw\r\n");
}

TEST(FailureReport, LineNamesCodeModuleAndLocation) {
  const auto where = SourceLocation::Current();
  const std::string line = FailureReportLine(76, where);
  EXPECT_EQ(line.substr(0, 40), "Path not found in module PROJECT  at add");
  // The address has a fixed width, so the length does not depend on the line number.
  ASSERT_EQ(line.size(),
            std::string("Path not found in module PROJECT  at address 0000:0000").size());
  char expected_line[8];
  std::snprintf(expected_line, sizeof expected_line, ":%04X", where.line());
  // The last five characters are the colon and the line in hex.
  EXPECT_EQ(line.substr(line.size() - 5), expected_line);
  EXPECT_EQ(FailureMessage(62), "Input past end of file");
  // A code without a text of its own gets this general message.
  EXPECT_EQ(FailureMessage(99), "Unprintable error");
  EXPECT_NE(FailureLocation(where).substr(0, 4), "0000");
}

TEST_F(ConsoleTest, FailureReportWritesItsTextClosesFilesAndExitsWithTheCode) {
  int closed = 0;
  // Replaces the fixture's empty action with a counter, to show that the files are closed exactly
  // once.
  InstallProgramEnd(&console, [&] { ++closed; });
  host.stdout_is_screen = false;
  EXPECT_EQ(ExitStatusOf([] { ReportFailure(FailureCode::kPathNotFound); }), 76);
  // The report starts with a line end, so it does not run on from a half-written line.
  EXPECT_EQ(host.stdout_bytes.substr(0, 16), "\r\nPath not found");
  EXPECT_EQ(host.stdout_bytes.substr(host.stdout_bytes.size() - 2), "\r\n");
  EXPECT_EQ(host.stdout_bytes.find("Hit any key"), std::string::npos)
      << "no key wait when standard output is redirected";
  EXPECT_EQ(closed, 1);
}

TEST_F(ConsoleTest, FailureReportOnTheScreenWaitsForAFreshKey) {
  host.TypeKeys("early");  // typed before the pause: thrown away
  console.Locate(10, 1);
  // The fake host's key queue is emptied by DiscardKeys, so the wait sees no key and the fake
  // ends with -1: what matters is that the early keys did not end the wait.
  EXPECT_EQ(ExitStatusOf([] { ReportFailure(FailureCode::kDiskFull); }), -1);
  // The line end at the start of the report takes it from row 10 to row 11; row 12 lies between it
  // and the prompt.
  EXPECT_EQ(RowText(console.Screen(), 11).substr(0, 9), "Disk full");
  EXPECT_EQ(RowText(console.Screen(), 13), "Hit any key to return to system");
}

TEST_F(ConsoleTest, EndingsExitWithTheirStatus) {
  // No keyboard, so that neither ending can hang on a key.
  host.stdin_is_keyboard = false;
  EXPECT_EQ(ExitStatusOf([] { EndProgram(); }), 0);
  InstallProgramEnd(&console, [] {});
  EXPECT_EQ(ExitStatusOf([] { BreakEnding(); }), kBreakExitStatus);
}

}  // namespace
}  // namespace quorl
