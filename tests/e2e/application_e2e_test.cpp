// A whole membership application typed into the real program, and the record file it saves.
#include <gtest/gtest.h>

#include "e2e/intro_fixture.h"

namespace quorl::test {
namespace {

// Each line gets its own CR LF, the last one too, so an empty string still takes up a line in the
// expected record: that is how blank answers and unset marks appear.
std::string Lines(std::initializer_list<std::string> lines) {
  std::string file;
  for (const std::string& line : lines) file += line + "\r\n";
  return file;
}

class ApplicationE2eTest : public IntroTest {
 protected:
  // Waits until the answer field's row shows `text` from `column`.
  void ExpectField(int row, int column, const std::string& text) {
    // Cells pads the row to 80 columns, so blanks at the end of `text` prove that erased
    // characters are gone. An empty `text` matches at once.
    EXPECT_TRUE(tmux->WaitUntil([&](const std::string&) {
      return Cells(row, column, text.size()) == text;
    })) << "row "
        << row << ": " << Row(row);
  }
  void OpenApplication() {
    // One "6" reaches the second option only from the first, so the highlight must still be on
    // option 1.
    tmux->SendKeys({"6", "Enter"});
    ASSERT_TRUE(tmux->WaitForText("[ENTER] when finished")) << tmux->Capture();
  }
  void Answer(int row, int column, const std::string& text) {
    // Enter is sent only after the text shows in its field; with an empty `text` only Enter is
    // typed.
    tmux->SendText(text);
    ExpectField(row, column, text);
    tmux->SendKeys({"Enter"});
  }
};

TEST_F(ApplicationE2eTest, BothRoadsSaveTheirRecordsAndTheRecordLivesForTheRun) {
  StartAtMenu();
  OpenApplication();

  // Answer 1 typed with the editor's keys: the screen keeps up with every edit.
  tmux->SendText("abc");
  ExpectField(15, 11, "abc");
  tmux->SendKeys({"Home"});
  tmux->SendText("X");  // overwrite
  ExpectField(15, 11, "Xbc");
  // From behind the c, Left steps onto it and BSpace removes the b before it: "Xbc" becomes "Xc"
  // and a blank.
  tmux->SendKeys({"End", "Left", "BSpace"});
  ExpectField(15, 11, "Xc ");
  // C-Left goes back to the X and IC switches to inserting, so the Q pushes "Xc" to the right.
  tmux->SendKeys({"C-Left", "IC"});
  tmux->SendText("Q");  // insert mode
  ExpectField(15, 11, "QXc");
  tmux->SendKeys({"Escape"});
  ExpectField(15, 11, "   ");
  tmux->SendText("Zed");
  ExpectField(15, 11, "Zed");
  tmux->SendKeys({"Enter"});

  Answer(16, 11, "Pixel Pushers");
  tmux->SendText("old");  // not a number: refused and typed again below
  ExpectField(17, 11, "old");
  tmux->SendKeys({"Enter"});
  ASSERT_TRUE(tmux->WaitUntil([&](const std::string&) {
    return Row(19).substr(0, 15) == "Redo from start";
  })) << tmux->Capture();
  // After the refusal the number is typed at the start of row 20, not in its field; the next
  // answer is back in its place on row 18.
  Answer(20, 1, "17");
  Answer(18, 11, "The Void");

  // There are seven marks, so five 6s from mark 3 wrap round: 4, 5, 6, 7, 1. The last Space falls
  // on a mark already set, which stays "yes" in the record.
  tmux->SendKeys({"Space", "6", "6", "Space", "6", "6", "6", "6", "6", "Space"});
  // Marks 1 and 3 are set; the cursor is back on mark 1, under its check mark.
  EXPECT_TRUE(tmux->WaitUntil([&](const std::string&) {
    return Row(20).find("\xFB") != std::string::npos;
  })) << Row(20);
  tmux->SendKeys({"Enter"});
  Answer(15, 70, "Y");
  ASSERT_TRUE(tmux->WaitForText("Best work so far")) << tmux->Capture();
  // Row 18's answer is typed in quotes and shows them on screen; the record holds it without them,
  // its comma kept.
  for (int row = 15; row <= 20; ++row)
    Answer(row, 21, row == 18 ? "\"a friend, online\"" : "a" + std::to_string(row));
  ASSERT_TRUE(tmux->WaitForText("Save Record [Y]es/[N]o:"));
  tmux->SendText("y");
  tmux->SendKeys({"Enter"});
  ASSERT_TRUE(tmux->WaitForText("to activate option")) << tmux->Capture();
  // Four answers, seven marks, the page-two choice (typed Y, saved y) and six page-two answers
  // make 18 lines.
  EXPECT_EQ(dir.Read("Zed.app"),
            Lines({"Zed", "Pixel Pushers", "17", "The Void", "yes", "", "yes", "", "", "", "", "y",
                   "a15", "a16", "a17", "a friend, online", "a19", "a20"}));

  // The second application skips page two: its marks and page-two answers carry over.
  OpenApplication();
  Answer(15, 11, "J.Smith");
  Answer(16, 11, "");
  Answer(17, 11, "");
  Answer(18, 11, "");
  tmux->SendKeys({"Enter"});
  Answer(15, 70, "n");
  ASSERT_TRUE(tmux->WaitForText("Save Record [Y]es/[N]o:"));
  EXPECT_EQ(Row(23).find("AVAILABLE OPTIONS"), std::string::npos) << "the help line is blanked";
  tmux->SendText("N");
  tmux->SendKeys({"Enter"});
  ASSERT_TRUE(tmux->WaitForText("to activate option")) << tmux->Capture();
  // The dot in the typed name becomes an underscore in the file name.
  EXPECT_FALSE(Exists("J_Smith.app")) << "N saves nothing";

  OpenApplication();
  Answer(15, 11, "J.Smith");
  for (int row = 16; row <= 18; ++row) Answer(row, 11, "");
  tmux->SendKeys({"Enter"});
  Answer(15, 70, "n");
  ASSERT_TRUE(tmux->WaitForText("Save Record [Y]es/[N]o:"));
  tmux->SendText("y");
  tmux->SendKeys({"Enter"});
  ASSERT_TRUE(tmux->WaitForText("to activate option")) << tmux->Capture();
  // The empty number is saved as 0, and the empty texts replace the first application's. The marks
  // and page-two answers come from that first one, through an application that was not saved.
  EXPECT_EQ(dir.Read("J_Smith.app"),
            Lines({"J.Smith", "", "0", "", "yes", "", "yes", "", "", "", "", "n", "a15", "a16",
                   "a17", "a friend, online", "a19", "a20"}));
}

TEST_F(ApplicationE2eTest, CtrlCInAnAnswerEndsWithBreak) {
  Start("%s; echo \"status $?\"");
  ASSERT_TRUE(tmux->WaitForText("to activate option"));
  OpenApplication();
  tmux->SendText("ab");
  ExpectField(15, 11, "ab");
  tmux->SendKeys({"C-c"});
  ASSERT_TRUE(tmux->WaitForText("ab*Break*")) << tmux->Capture();
  // A failed ASSERT inside the helper would leave only the helper; this wrapper ends the test as
  // well.
  ASSERT_NO_FATAL_FAILURE(DismissTheFailureReport());
  ASSERT_TRUE(tmux->WaitForText("status 130")) << tmux->Capture();
  EXPECT_TRUE(Exists("part1.com")) << "a break skips the renames back";
}

}  // namespace
}  // namespace quorl::test
