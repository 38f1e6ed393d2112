// How the intro ends on a real 80x25 terminal: what was drawn last stays where it was, nothing
// scrolls, and the shell goes on where the PC's cursor stood.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "e2e/intro_fixture.h"

namespace quorl::test {
namespace {

using namespace std::chrono_literals;

class EndsE2eTest : public IntroTest {
 protected:
  // Every row as the program's bytes, one per column.
  std::vector<std::string> AllRows() const {
    // Each Row call reads the terminal again, so the 25 rows belong to one picture only while
    // nothing is being drawn.
    std::vector<std::string> rows;
    for (int r = 1; r <= 25; ++r) rows.push_back(Row(r));
    return rows;
  }
  // tmux's count of lines that have scrolled off the top, as text; the tests compare it before and
  // after the end.
  std::string History() const { return tmux->Format("#{history_size}"); }
};

TEST_F(EndsE2eTest, TheCreditsStayWhereTheyWereAndTheShellGoesOnRightBelowThem) {
  // The shell keeps the program's status in s and exits with it, so WaitForExit returns the
  // program's own. "shell" is printed without a newline, which marks the cursor's row and moves
  // nothing.
  Start("%s; s=$?; printf 'shell'; exit $s");
  ASSERT_TRUE(tmux->WaitForText("to activate option"));
  tmux->SendKeys({"4", "Enter"});
  ASSERT_TRUE(tmux->WaitForText("PRESS ANYKEY TO CONTINUE....")) << tmux->Capture();
  // Read before the last key, so that a scroll caused by the ending would show as a difference.
  const std::string history = History();
  tmux->SendKeys({"x"});
  ASSERT_EQ(tmux->WaitForExit(), 0);
  const std::vector<std::string> expected = {
      "",
      "<AnSi> done by: Saffron Hex of QuOrL",
      "<CoDe> done by: Bytewren",
      "",
      "CoDe's done with <GNU C++ 12.2.0, CMake 3.25>",
      "AnSi'S done with <Python 3.11.7>",
      "",
      "Thanks for trying the software....",
      "shell",
  };
  ASSERT_TRUE(tmux->WaitForText("shell"));
  std::vector<std::string> rows = AllRows();
  // Only the top nine rows are compared, from the blank first one to "shell" on row 9.
  rows.resize(expected.size());
  EXPECT_EQ(rows, expected) << tmux->Capture();
  EXPECT_EQ(History(), history) << "nothing went into the scrollback";
}

TEST_F(EndsE2eTest, AfterTheBreakTheShellGoesOnBelowHitAnyKeyAndThePictureKeepsItsRows) {
  Start("%s; s=$?; printf 'shell'; exit $s");
  ASSERT_TRUE(tmux->WaitForText("to activate option"));
  tmux->SendKeys({"6", "Enter"});
  ASSERT_TRUE(tmux->WaitForText("[ENTER] when finished")) << tmux->Capture();
  tmux->SendText("ab");
  ASSERT_TRUE(tmux->WaitForText("ab")) << tmux->Capture();
  tmux->SendKeys({"C-c"});
  ASSERT_TRUE(tmux->WaitForText("Hit any key to return to system")) << tmux->Capture();
  std::this_thread::sleep_for(500ms);  // past the report's pause
  // Both are taken while the report waits for its key; from here on only the ending can change the
  // screen.
  const std::vector<std::string> before = AllRows();
  const std::string history = History();
  int hit_row = 0;
  for (int r = 1; r <= 25; ++r)
    if (before[r - 1].starts_with("Hit any key to return to system")) hit_row = r;
  ASSERT_GT(hit_row, 0);
  // On row 25 there would be no row below for the shell without a scroll.
  ASSERT_LT(hit_row, 25);

  tmux->SendKeys({"Enter"});
  ASSERT_EQ(tmux->WaitForExit(), 130);
  ASSERT_TRUE(tmux->WaitUntil([&](const std::string&) {
    return Row(hit_row + 1).starts_with("shell");
  })) << tmux->Capture();
  std::vector<std::string> expected = before;
  // hit_row counts from 1 and the vector from 0, so the same number names the row below: with the
  // report on row 12, expected[12] is row 13.
  std::string& below = expected[static_cast<std::size_t>(hit_row)];
  // Row drops trailing blanks, so the row may be shorter than the five characters to be replaced.
  // It is only ever lengthened, so a longer one keeps its tail.
  below.resize(std::max<std::size_t>(below.size(), 5), ' ');
  below.replace(0, 5, "shell");  // written over the picture's row, as on the PC
  EXPECT_EQ(AllRows(), expected) << tmux->Capture();
  EXPECT_EQ(History(), history) << "the picture's top row did not scroll away";
}

TEST_F(EndsE2eTest, StartedWithStandardInputClosedItEndsWithInputPastEndOfFile) {
  // `<&-` closes standard input for the program alone; its output and the shell's still go to the
  // terminal.
  Start("%s <&-; printf \"status $?\"");
  ASSERT_TRUE(tmux->WaitForText("status ", 10s)) << tmux->Capture();
  const std::vector<std::string> rows = AllRows();
  int report_row = 0;
  for (int r = 1; r <= 25; ++r)
    if (rows[r - 1].starts_with("Input past end of file in module PROJECT  at address "))
      report_row = r;
  ASSERT_GT(report_row, 0) << tmux->Capture();
  ASSERT_LT(report_row, 25);
  // Counted from 0, this is the row after the report's. 62 is BASIC's error number for this
  // message.
  EXPECT_EQ(rows[report_row], "status 62") << "the shell goes on right below the report";
}

}  // namespace
}  // namespace quorl::test
