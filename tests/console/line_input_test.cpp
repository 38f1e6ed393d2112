// Line input on a console with a scripted keyboard: what the screen shows while and after an
// answer is typed, where refusals go, and how Ctrl-C ends the program.
#include "console/line_input.h"

#include <gtest/gtest.h>

#include "console/failure.h"
#include "support/fake_host.h"

namespace quorl {
namespace {

using test::FakeHost;
using test::ProgramExit;
using test::RowText;
using test::ScreenText;

// A scripted keyboard with checkpoints: at a checkpoint the editor has handled every key before
// it and waits, and the screen and cursor it shows are kept for the test to look at.
class CheckpointHost : public FakeHost {
 public:
  struct Snapshot {
    Grid grid;
    CursorState cursor;
  };
  std::vector<Snapshot> snapshots;

  void Checkpoint() { keys.push_back(KeyEvent{KeyEvent::Kind::kNone, kMarker}); }

  KeyEvent ReadKey(bool wait) override {
    while (!keys.empty() && keys.front().kind == KeyEvent::Kind::kNone &&
           keys.front().key == kMarker) {
      if (!wait) return KeyEvent::None();  // ends a block of typed keys
      keys.pop_front();
      snapshots.push_back({last_presented, last_cursor});
    }
    return FakeHost::ReadKey(wait);
  }

 private:
  static constexpr const char* kMarker = "checkpoint";
};

class LineInputTest : public ::testing::Test {
 protected:
  LineInputTest() {
    InstallProgramEnd(&console, [this] { ++files_closed; });
  }

  // Ends the scripted keys with a pause, so that the next keys are not taken as one block.
  void Pause() { host.keys.push_back(KeyEvent::None()); }
  void Extended(int scan) { host.TypeExtended(scan); }

  // Runs ReadAnswer until the keys run out (the editor then waits) or the program ends; returns
  // the exit status, -1 for "still waiting for a key".
  int RunUntilKeysRunOut(std::string_view prompt, AnswerKind kind) {
    try {
      ReadAnswer(console, prompt, kind);
    } catch (const ProgramExit& e) {
      return e.status;
    }
    ADD_FAILURE() << "ReadAnswer returned";
    return 0;
  }

  // Fills a row with a marker text so that scrolling and overwriting show.
  void Mark(int row, std::string_view text) {
    console.Locate(row, 1);
    console.WriteText(text, false);
  }

  CheckpointHost host;
  Console console{host};
  int files_closed = 0;
};

TEST_F(LineInputTest, TypedAnswerStaysAndEnterGoesToTheNextRow) {
  console.SetColorPair(15, 9);
  console.Locate(15, 11);
  host.TypeKeys("abc\r");
  const Answer answer = ReadAnswer(console, "", AnswerKind::kText);
  EXPECT_EQ(answer.text, "abc");
  EXPECT_EQ(RowText(console.Screen(), 15), std::string(10, ' ') + "abc");
  EXPECT_EQ(console.Screen().At(15, 11), (Cell{'a', 0x1F})) << "typed in the colour in force";
  EXPECT_EQ(console.OutputPosition(), (Position{16, 1}));
  EXPECT_EQ(console.Cursor().shape, CursorShape::kHidden);
}

TEST_F(LineInputTest, PromptAndNumericAnswer) {
  console.Locate(3, 1);
  host.TypeKeys(" 1 2 . 5 \r");
  const Answer answer = ReadAnswer(console, "Age: ", AnswerKind::kNumber);
  EXPECT_EQ(answer.number, 12.5f);
  EXPECT_EQ(RowText(console.Screen(), 3), "Age:  1 2 . 5");
}

TEST_F(LineInputTest, EditsRedrawTheRestOfTheLine) {
  console.Locate(5, 1);
  host.TypeKeys("abcdef");
  Pause();
  Extended(75);  // Left
  Extended(75);
  Extended(75);
  host.TypeKeys("\b");
  Extended(83);  // Del: "abdef" -> "abef"
  Extended(82);  // Ins
  host.TypeKeys("XY");
  host.Checkpoint();
  Extended(79);  // End leaves insert mode
  host.Checkpoint();
  host.TypeKeys("\r");
  EXPECT_EQ(ReadAnswer(console, "", AnswerKind::kText).text, "abXYef");
  ASSERT_EQ(host.snapshots.size(), 2u);
  EXPECT_EQ(RowText(host.snapshots[0].grid, 5), "abXYef");
  EXPECT_EQ(host.snapshots[0].cursor, (CursorState{CursorShape::kHalfBlock, {5, 5}}));
  EXPECT_EQ(host.snapshots[1].cursor, (CursorState{CursorShape::kUnderline, {5, 7}}));
}

TEST_F(LineInputTest, ShorterLineIsBlankedBehindItsEnd) {
  Mark(5, "..........");
  console.Locate(5, 1);
  host.TypeKeys("abcdef");
  Pause();
  Extended(71);   // Home
  Extended(117);  // Ctrl-End
  host.TypeKeys("x\r");
  EXPECT_EQ(ReadAnswer(console, "", AnswerKind::kText).text, "x");
  EXPECT_EQ(RowText(console.Screen(), 5), "x     ....");
}

TEST_F(LineInputTest, LongLineGoesOnAtColumnOneOfTheNextRow) {
  Mark(21, "#");
  console.Locate(20, 21);
  host.TypeKeys(std::string(60, 'a'));
  host.Checkpoint();
  host.TypeKeys("b");
  host.Checkpoint();
  Extended(75);  // Left twice: back across the row's start
  Extended(75);
  host.Checkpoint();
  Extended(77);  // and forward again
  Extended(77);
  host.Checkpoint();
  host.TypeKeys("\r");
  EXPECT_EQ(ReadAnswer(console, "", AnswerKind::kText).text, std::string(60, 'a') + "b");
  ASSERT_EQ(host.snapshots.size(), 4u);
  // 60 bytes end at column 80; the cursor's cell is opened with a blank on the next row.
  EXPECT_EQ(host.snapshots[0].cursor.at, (Position{21, 1}));
  EXPECT_EQ(RowText(host.snapshots[0].grid, 21), "");
  // The 61st byte stands at row 21, column 1, and the cursor after it.
  EXPECT_EQ(RowText(host.snapshots[1].grid, 20), std::string(20, ' ') + std::string(60, 'a'));
  EXPECT_EQ(RowText(host.snapshots[1].grid, 21), "b");
  EXPECT_EQ(host.snapshots[1].cursor.at, (Position{21, 2}));
  EXPECT_EQ(host.snapshots[2].cursor.at, (Position{20, 80}));
  EXPECT_EQ(host.snapshots[3].cursor.at, (Position{21, 2}));
  EXPECT_EQ(console.OutputPosition(), (Position{22, 1}));
}

TEST_F(LineInputTest, LineRunningPastRowTwentyFourScrollsTheWindow) {
  Mark(22, "row 22");
  Mark(23, "row 23");
  Mark(25, "bottom");
  console.Locate(24, 70);
  host.TypeKeys("abcdefghijklmnopqrst");  // 11 bytes on row 24, 9 on the next
  host.Checkpoint();
  Extended(71);  // Home
  host.TypeKeys("X");
  host.Checkpoint();
  host.TypeKeys("\r");
  EXPECT_EQ(ReadAnswer(console, "", AnswerKind::kText).text, "Xbcdefghijklmnopqrst");
  ASSERT_EQ(host.snapshots.size(), 2u);
  EXPECT_EQ(ScreenText(host.snapshots[0].grid, 21, 25),
            "row 22|\n"
            "row 23|\n" +
                std::string(69, ' ') + "abcdefghijk|\n" +
                "lmnopqrst|\n"
                "bottom|\n");
  EXPECT_EQ(host.snapshots[0].cursor.at, (Position{24, 10}));
  // The start cell moved up with the text: Home and a typed byte land on row 23.
  EXPECT_EQ(host.snapshots[1].grid.At(23, 70).ch, 'X');
  EXPECT_EQ(host.snapshots[1].cursor.at, (Position{23, 71}));
  // Enter with the cursor on the line's first row: the line end goes on from that row, and the
  // text stays.
  EXPECT_EQ(console.OutputPosition(), (Position{24, 1}));
  EXPECT_EQ(RowText(console.Screen(), 24), "lmnopqrst");
  EXPECT_EQ(RowText(console.Screen(), 25), "bottom");
}

TEST_F(LineInputTest, AnswerStartingInThePendingWrapStartsOnTheNextRow) {
  Mark(24, std::string(80, '='));  // leaves the position pending after column 80 of row 24
  ASSERT_EQ(console.OutputPosition(), (Position{24, 81}));
  host.TypeKeys("ok\r");
  EXPECT_EQ(ReadAnswer(console, "", AnswerKind::kText).text, "ok");
  // The blank that opened row 24 scrolled the window once, Enter's line end once more.
  EXPECT_EQ(ScreenText(console.Screen(), 22, 24), std::string(80, '=') + "|\nok|\n|\n");
}

TEST_F(LineInputTest, RefusedAnswerIsAskedAgainBelowRedoFromStart) {
  Mark(18, "row 18 stays");
  console.Locate(17, 1);
  host.TypeKeys("red, green\r");
  host.TypeKeys("blue\r");
  EXPECT_EQ(ReadAnswer(console, "", AnswerKind::kText).text, "blue");
  EXPECT_EQ(ScreenText(console.Screen(), 17, 21),
            "red, green|\n"
            "row 18 stays|\n"
            "Redo from start|\n"
            "blue|\n"
            "|\n");
  EXPECT_EQ(console.OutputPosition(), (Position{21, 1}));
}

TEST_F(LineInputTest, RefusalWithAMessage) {
  struct Case {
    const char* typed;
    const char* message;
  } cases[] = {{"1E39", "Overflow"}, {"1.5%", "Type mismatch"}};
  for (const Case& c : cases) {
    console.ClearScreen();
    console.Locate(17, 1);
    host.TypeKeys(std::string(c.typed) + "\r7\r");
    EXPECT_EQ(ReadAnswer(console, "", AnswerKind::kNumber).number, 7.0f);
    EXPECT_EQ(ScreenText(console.Screen(), 17, 22),
              std::string(c.typed) + "|\n|\n" + c.message + "|\nRedo from start|\n7|\n|\n");
  }
}

TEST_F(LineInputTest, RefusedSavePromptAtRowTwentyThree) {
  const std::string prompt = "Save Record [Y]es/[N]o: ";
  Mark(1, "top");
  console.Locate(23, 1);
  host.TypeKeys("x,y\r");
  host.TypeKeys("y");
  EXPECT_EQ(RunUntilKeysRunOut(prompt, AnswerKind::kText), -1);
  EXPECT_EQ(ScreenText(console.Screen(), 21, 24),
            prompt + "x,y|\n" + "|\n" + "Redo from start|\n" + prompt + "y|\n");
  EXPECT_EQ(RowText(console.Screen(), 1), "") << "two scrolls took the top rows away";
  EXPECT_EQ(host.last_cursor.at, (Position{24, 26})) << "the retry is typed from column 25";
}

TEST_F(LineInputTest, CtrlCWritesBreakAfterTheTextAndEnds) {
  host.stdin_is_keyboard = false;  // no closing key wait
  struct Case {
    const char* name;
    bool move_home;
    bool ctrl_break;
  } cases[] = {{"Ctrl-C", false, false},
               {"Ctrl-C with the cursor at 0", true, false},
               {"Ctrl-Break", false, true}};
  for (const Case& c : cases) {
    console.ClearScreen();
    console.Locate(5, 3);
    files_closed = 0;
    InstallProgramEnd(&console, [this] { ++files_closed; });  // a fresh run of the program
    host.TypeKeys("ab");
    Pause();
    if (c.move_home) Extended(71);
    if (c.ctrl_break)
      host.keys.push_back(KeyEvent::Break());
    else
      host.TypeKeys("\x03");
    host.TypeKeys("waiting keys");
    EXPECT_EQ(RunUntilKeysRunOut("", AnswerKind::kText), kBreakExitStatus) << c.name;
    EXPECT_EQ(RowText(console.Screen(), 5), "  ab*Break*") << c.name;
    EXPECT_TRUE(host.keys.empty()) << c.name << ": waiting keys are discarded";
    EXPECT_EQ(files_closed, 1) << c.name;
  }
}

TEST_F(LineInputTest, BreakAtColumnEighty) {
  host.stdin_is_keyboard = false;
  console.Locate(5, 79);
  host.TypeKeys("ab\x03");
  EXPECT_EQ(RunUntilKeysRunOut("", AnswerKind::kText), kBreakExitStatus);
  EXPECT_EQ(RowText(console.Screen(), 6), "*Break*");
}

TEST_F(LineInputTest, TypedKeysAreEnteredInBlocksOfSixteen) {
  console.Locate(2, 1);
  host.TypeKeys("abcdefghijklmnopqrst\r");  // 20 keys and Enter, all waiting
  EXPECT_EQ(ReadAnswer(console, "", AnswerKind::kText).text, "abcdefghijklmnopqrst");
  EXPECT_EQ(host.waits, 2) << "one wait for each block; Enter ended the second one";
}

TEST_F(LineInputTest, LengthLimitBeepsOncePerRefusedBlock) {
  console.Locate(2, 1);
  host.TypeKeys(std::string(245, 'a'));
  Pause();
  host.TypeKeys(std::string(16, 'b'));  // does not fit as a whole
  Pause();
  host.TypeKeys(std::string(10, 'c'));
  Pause();
  host.TypeKeys("d");  // the 256th byte
  Pause();
  host.TypeKeys("\r");
  EXPECT_EQ(ReadAnswer(console, "", AnswerKind::kText).text,
            std::string(245, 'a') + std::string(10, 'c'));
  EXPECT_EQ(host.bells, 2);
  EXPECT_EQ(RowText(console.Screen(), 5), "aaaaacccccccccc") << "rows 2 to 4 hold 240 bytes";
}

TEST_F(LineInputTest, RefusedKeysBeepAndCtrlTSwitchesTheFunctionKeyLine) {
  Mark(25, "bottom");
  console.Locate(2, 1);
  host.TypeKeys("a");
  Extended(72);  // Up
  host.TypeKeys("\x07");
  Extended(59);  // F1: nothing
  host.TypeKeys("\x14");
  host.keys.push_back(KeyEvent::Dropped());
  host.TypeKeys("b\r");
  EXPECT_EQ(ReadAnswer(console, "", AnswerKind::kText).text, "ab");
  EXPECT_EQ(host.bells, 2);
  EXPECT_TRUE(console.FunctionKeyLine());
  EXPECT_EQ(RowText(console.Screen(), 25), "bottom") << "Ctrl-T does not redraw the screen";
}

TEST_F(LineInputTest, TabTypesItsBlockAndRightAtTheEndABlank) {
  console.Locate(4, 1);
  host.TypeKeys("abc\tx");
  Extended(77);
  host.Checkpoint();
  host.TypeKeys("\r");
  EXPECT_EQ(ReadAnswer(console, "", AnswerKind::kText).text, "abc     x")
      << "a text answer loses its trailing blanks";
  ASSERT_EQ(host.snapshots.size(), 1u);
  EXPECT_EQ(RowText(host.snapshots[0].grid, 4), "abc     x");
  EXPECT_EQ(host.snapshots[0].cursor.at, (Position{4, 11})) << "after the blank that Right typed";
}

TEST(LowerCaseTest, OnlyCapitalLettersChange) {
  EXPECT_EQ(LowerCase("YES"), "yes");
  EXPECT_EQ(LowerCase("Y"), "y");
  EXPECT_EQ(LowerCase("No @[`{ 09"), "no @[`{ 09");
  std::string high;
  for (int b = 128; b < 256; ++b) high += static_cast<char>(b);
  EXPECT_EQ(LowerCase(high), high);
}

}  // namespace
}  // namespace quorl
