/*
 * Drives the two-page application form from queued keys and checks the saved file, the screen and
 * the record. A form test queues its keys, then calls ApplicationPageOne, which takes them in
 * order up to the save prompt, so one key too many shifts the answers after it. The record
 * outlives a call, so a second run in the same test starts from the first run's answers.
 */
#include "application/application.h"

#include <gtest/gtest.h>

#include "console/failure.h"
#include "support/fake_host.h"
#include "support/recording_commands.h"
#include "support/temp_dir.h"

namespace quorl {
namespace {

using test::FakeHost;
using test::ProgramExit;
using test::RowText;

// One refused byte becomes one underscore, so ..\..\etc keeps its first eight bytes as ______et.
// An empty answer still gets a name.
TEST(RecordFileName, KeepsEightCharactersAndAlwaysNamesAPlainFile) {
  const std::pair<std::string, std::string> cases[] = {
      {"Christopher", "Christop.app"},
      {"Jonathan", "Jonathan.app"},
      {"Ann", "Ann.app"},
      {"", "1.app"},
      {"J.Smith", "J_Smith.app"},
      {"..\\..\\etc", "______et.app"},
      {"a/b", "a_b.app"},
      {"C:x", "C_x.app"},
      {"CONS:", "CONS_.app"},
      {"lpt1:abc", "lpt1_abc.app"},
      {"Ann Lee", "Ann Lee.app"},
      {"\x80\xe9t\xe9", "\x80\xe9t\xe9.app"},
      {"a\"b*c?d|", "a_b_c_d_.app"},
  };
  for (const auto& [answer, name] : cases) EXPECT_EQ(RecordFileName(answer), name) << answer;
}

// 16777217 needs 25 bits and a float holds 24, so the literal is already 16777216 when NumberText
// gets it.
TEST(NumberText, IsTheShortestTextThatReadsBack) {
  const std::pair<float, std::string> cases[] = {
      {17.0f, "17"}, {0.0f, "0"},      {12.5f, "12.5"},           {-3.0f, "-3"},
      {0.1f, "0.1"}, {1e20f, "1e+20"}, {16777217.0f, "16777216"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(NumberText(value), text) << value;
}

class ApplicationTest : public ::testing::Test {
 protected:
  ApplicationTest() {
    // The callback captures the fixture, so it must not run once the test is over.
    InstallProgramEnd(&console, [this] { files.CloseAll(); });
  }

  // Page one's answers, the marks, the closing answer, then whatever follows.
  void Type(std::string_view keys) { host.TypeKeys(keys); }

  // The last line gets its CR LF too, so an empty answer still takes up a line of the file.
  static std::string Lines(std::initializer_list<std::string> lines) {
    std::string file;
    for (const std::string& line : lines) file += line + "\r\n";
    return file;
  }

  // Order matters: console, files, commands and services are built from members above them, and
  // dir, being first, is destroyed last.
  test::TempDir dir;
  FakeHost host;
  Console console{host};
  FileService files{console};
  test::RecordingCommands commands{console};
  Services services{console, files, commands};
  ApplicationRecord record;
};

// Eighteen is four answers, seven marks, the closing answer and six answers of page two.
TEST_F(ApplicationTest, BothPagesThenSaveWritesEighteenLines) {
  Type("Zed\rPixel Pushers\r17\rThe Void\r");
  Type(" 6 66 6\r");  // marks 1, 2 and 4, cursor left on mark 5
  Type("Y\r");
  Type("blocks\rPablo\r3 years\r\"a friend, online\"\r\r\r");
  Type("y\r");
  ApplicationPageOne(services, record);
  EXPECT_EQ(commands.commands, (std::vector<std::string>{"part1.com", "part2.com"}));
  EXPECT_EQ(dir.Read("Zed.app"),
            Lines({"Zed", "Pixel Pushers", "17", "The Void", "yes", "yes", "", "yes", "", "", "",
                   "y", "blocks", "Pablo", "3 years", "a friend, online", "", ""}));
}

TEST_F(ApplicationTest, SaveOnlyRoadKeepsEarlierPageTwoAnswersAndMarks) {
  Type("Ann\r\r30\r\r");
  Type("666666 \r");  // cursor to mark 7 and mark it
  Type("y\r");
  Type("one\rtwo\rthree\rfour\rfive\rsix\r");
  Type("n\r");
  ApplicationPageOne(services, record);
  EXPECT_EQ(dir.Read("Ann.app"), "") << "N at the save prompt writes nothing";

  // The same record again: mark 7 and the answers one to six reach the file from the first run,
  // while the empty age is saved as 0.
  Type("Ann\rsecond\r\r\r");
  Type("\r");  // ENTER before the row is drawn: nothing changes
  Type("N\r");
  Type("maybe\ry\r");
  ApplicationPageOne(services, record);
  EXPECT_EQ(dir.Read("Ann.app"), Lines({"Ann", "second", "0", "", "", "", "", "", "", "", "yes",
                                        "n", "one", "two", "three", "four", "five", "six"}));
}

TEST_F(ApplicationTest, MarkRowDrawsCursorDotsAndCheckMarks) {
  record.lines[ApplicationRecord::kFirstMark + 1] = "yes";  // mark 2 from an earlier application
  Type("a\rb\r1\rd\r");
  Type("6");  // cursor on the marked department
  // A dropped key makes one poll come back empty, so ENTER does not directly follow the 6.
  host.keys.push_back(KeyEvent::Dropped());
  Type("\r");
  Type("n\rn\r");
  ApplicationPageOne(services, record);
  const Grid& screen = console.Screen();
  const int columns[] = {3, 12, 22, 33, 41, 54, 69};
  EXPECT_EQ(screen.At(20, columns[0]), (Cell{'.', 0x07}));
  EXPECT_EQ(screen.At(20, columns[1]), (Cell{251, 0x07})) << "the check mark stands over the *";
  for (int m = 2; m < 7; ++m) EXPECT_EQ(screen.At(20, columns[m]).ch, '.');
  EXPECT_EQ(RowText(screen, 23), "Save Record [Y]es/[N]o: n");
}

TEST_F(ApplicationTest, AnswersTakeThePairTheMarkRowLeft) {
  struct Case {
    std::string mark_keys;
    std::uint8_t attr;
  } cases[] = {{"\r", 0x0F}, {"6\r", 0x07}, {"666666\r", 0x0F}, {"6666666\r", 0x07}};
  for (const Case& c : cases) {
    // Set again for each case, because the run before may have left 7 on 0. 0x0F below is this
    // pair, 15 on 0.
    console.SetColorPair(15, 0);
    Type("a\rb\r1\rd\r");
    Type(c.mark_keys);
    Type("y\rp\r\r\r\r\r\rn\r");
    ApplicationPageOne(services, record);
    EXPECT_EQ(console.Screen().At(15, 70).attr, c.attr) << c.mark_keys;
    EXPECT_EQ(console.Screen().At(15, 21).attr, c.attr) << c.mark_keys;
  }
}

TEST_F(ApplicationTest, RefusedAnswersAreAskedAgainWhereThePagesSay) {
  Type("a\rb\rforty\r40\rd\r");  // the age refused, typed again below
  Type("\r");
  Type("yes\r");  // refused closing answer: column 70 blanked, asked again
  Type("n\r");
  Type("x\r");  // refused save answer
  Type("n\r");
  ApplicationPageOne(services, record);
  const Grid& screen = console.Screen();
  EXPECT_EQ(RowText(screen, 17).substr(10), "forty");
  EXPECT_EQ(RowText(screen, 19), "Redo from start");
  // Columns 1 and 2 alone are compared, because the mark row shares row 20 from column 3 on.
  EXPECT_EQ(RowText(screen, 20).substr(0, 2), "40");
  EXPECT_EQ(RowText(screen, 18).substr(10), "d");
  EXPECT_EQ(record.lines[2], "40");
  EXPECT_EQ(record.lines[ApplicationRecord::kPageTwoChoice], "n");
}

TEST_F(ApplicationTest, SavePromptsReaskAsTheirFormsSay) {
  // The page-two form keeps what stood on row 23 and blanks five columns of a refused answer.
  Type("a\rb\r1\rd\r\ry\r\r\r\r\r\r\r");
  Type("abcdefgh\rn\r");
  ApplicationPageOne(services, record);
  // Blanking a to e of the refused abcdefgh leaves fgh; the n then lands in the first blanked
  // column.
  EXPECT_EQ(RowText(console.Screen(), 23).substr(0, 34), "Save Record [Y]es/[N]o: n    fgh");
}

// The file name is made harmless, but the first line inside the file keeps the name as typed.
TEST_F(ApplicationTest, ABadDirectoryNameNeverLosesTheRecord) {
  Type("..\\x\r\r\r\r\rn\ry\r");
  ApplicationPageOne(services, record);
  EXPECT_EQ(dir.Read("___x.app").substr(0, 6), "..\\x\r\n");
}

}  // namespace
}  // namespace quorl
