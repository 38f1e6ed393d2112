// The info pages on a console with a scripted keyboard: where each piece lands, how keys move
// through the pages, and that the pages keep the colours the menu left.
#include "info/info_pages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/console.h"
#include "info/info_texts.h"
#include "support/fake_host.h"

namespace quorl {
namespace {

using test::FakeHost;
using test::ProgramExit;
using test::RowText;
using test::ScreenText;

// Keeps every frame the console shows, so a run through the pages can be replayed.
class RecordingHost : public FakeHost {
 public:
  std::vector<Grid> frames;
  void Present(const Grid& grid, const CursorState& cursor) override {
    FakeHost::Present(grid, cursor);
    frames.push_back(grid);
  }
};

std::vector<std::string> Lines(std::string_view text) {
  std::vector<std::string> lines(1);
  for (char c : text) {
    if (c == '\r')
      lines.emplace_back();
    else
      lines.back() += c;
  }
  lines.pop_back();  // after the closing CR
  return lines;
}

// What page k must show, row by row: header from row 1, block from row 10, prompt on row 23,
// every other row blank.
std::string ExpectedScreen(int page) {
  std::vector<std::string> rows(kRows);
  auto place = [&rows](std::string_view text, int first_row) {
    std::vector<std::string> lines = Lines(text);
    for (std::size_t i = 0; i < lines.size(); ++i) rows.at(first_row - 1 + i) = lines[i];
  };
  place(kInfoHeader, 1);
  place(kInfoPageBlocks.at(page - 1), 10);
  rows.at(22) = std::string(kContinuePrompt);
  std::string screen;
  for (const std::string& row : rows) screen += row + "|\n";
  return screen;
}

// The page a frame shows, told by its question line on row 10; 0 for anything else.
int PageShown(const Grid& grid) {
  for (int k = 1; k <= kInfoPageCount; ++k)
    if (RowText(grid, 10) == Lines(kInfoPageBlocks.at(k - 1)).front()) return k;
  return 0;
}

class InfoPagesTest : public ::testing::Test {
 protected:
  InfoPagesTest() {
    // As the menu hands over: its picture still on the screen, the labels' pair, row 22.
    console.MutableScreen().Fill(Cell{'#', 0x1F});
    console.SetColorPair(15, 0);
    console.Locate(22, 1);
  }

  // Runs the pages until they wait for a key that was never typed.
  void RunUntilKeysRunOut() {
    try {
      InfoPages(console);
      ADD_FAILURE() << "the pages returned before the keys ran out";
    } catch (const ProgramExit& e) {
      EXPECT_EQ(e.status, -1);
    }
  }

  RecordingHost host;
  Console console{host};
};

TEST_F(InfoPagesTest, FirstPageShowsHeaderBlockAndPromptAtTheirRows) {
  RunUntilKeysRunOut();
  const Grid& screen = console.Screen();
  EXPECT_EQ(ScreenText(screen), ExpectedScreen(1));
  // The full credit line's CR moves on one row only: the logo starts on row 3.
  EXPECT_EQ(RowText(screen, 1).size(), 80u);
  EXPECT_EQ(RowText(screen, 3).find_first_not_of(' '), 23u);
  EXPECT_EQ(RowText(screen, 20), Lines(kInfoPageBlocks[0]).back());
  EXPECT_EQ(RowText(screen, 23), "PRESS ANYKEY TO CONTINUE....");
  EXPECT_EQ(console.OutputPosition(), (Position{24, 1}));
  EXPECT_EQ(host.last_presented, screen) << "the page is on show while it waits";
}

TEST_F(InfoPagesTest, LastPageEndsOnRow21WithoutScrolling) {
  host.TypeKeys("12345678");
  RunUntilKeysRunOut();
  const Grid& screen = console.Screen();
  EXPECT_EQ(ScreenText(screen), ExpectedScreen(9));
  EXPECT_EQ(RowText(screen, 14).substr(0, 4), " Cob") << "the board table starts on row 14";
  EXPECT_EQ(RowText(screen, 21), Lines(kInfoPageBlocks[8]).back());
  EXPECT_EQ(RowText(screen, 22), "");
  EXPECT_EQ(console.OutputPosition(), (Position{24, 1}));
}

TEST_F(InfoPagesTest, KeysTypedAheadTakeOnePageEachWithoutWaiting) {
  host.TypeKeys("abcdefghi");
  InfoPages(console);
  EXPECT_EQ(host.waits, 0);
  EXPECT_TRUE(host.keys.empty());
  std::vector<int> shown;
  for (const Grid& frame : host.frames) shown.push_back(PageShown(frame));
  EXPECT_EQ(shown, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
  for (int k = 1; k <= kInfoPageCount; ++k)
    EXPECT_EQ(ScreenText(host.frames.at(k - 1)), ExpectedScreen(k)) << "page " << k;
}

TEST_F(InfoPagesTest, KeyLeftAfterTheLastPageStaysForTheCaller) {
  host.TypeKeys("123456789\r");
  InfoPages(console);
  ASSERT_EQ(host.keys.size(), 1u);
  EXPECT_EQ(host.keys.front().key, "\r");
}

TEST_F(InfoPagesTest, EveryReportedKeyMovesOnAndADroppedOneDoesNot) {
  const KeyEvent up = KeyEvent::Key(std::string{'\0', char(72)});
  const KeyEvent f10 = KeyEvent::Key(std::string{'\0', char(68)});
  struct Case {
    const char* what;
    std::vector<KeyEvent> keys;
    int page_on_show;
  } cases[] = {
      {"no key", {}, 1},
      {"a dropped key", {KeyEvent::Dropped()}, 1},
      {"Ctrl-Break", {KeyEvent::Break()}, 1},
      {"dropped keys, then a letter",
       {KeyEvent::Dropped(), KeyEvent::Dropped(), KeyEvent::Key("x")},
       2},
      {"Up arrow", {up}, 2},
      {"F10", {f10}, 2},
      {"Esc", {KeyEvent::Key("\x1B")}, 2},
      {"byte 255", {KeyEvent::Key("\xFF")}, 2},
      {"Enter, a dropped key, an arrow", {KeyEvent::Key("\r"), KeyEvent::Dropped(), up}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingHost keyboard;
    Console fresh(keyboard);
    keyboard.keys.assign(c.keys.begin(), c.keys.end());
    EXPECT_THROW(InfoPages(fresh), ProgramExit);
    EXPECT_EQ(PageShown(fresh.Screen()), c.page_on_show);
  }
}

TEST_F(InfoPagesTest, AllPagesKeepTheColourPairInForce) {
  struct Case {
    int foreground, background;
    std::uint8_t attribute;
  } cases[] = {{15, 0, 0x0F}, {7, 0, 0x07}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.foreground) + " on " + std::to_string(c.background));
    RecordingHost keyboard;
    Console fresh(keyboard);
    fresh.MutableScreen().Fill(Cell{'#', 0x1F});
    fresh.SetColorPair(c.foreground, c.background);
    keyboard.TypeKeys("123456789");
    InfoPages(fresh);
    ASSERT_EQ(keyboard.frames.size(), 9u);
    for (std::size_t f = 0; f < keyboard.frames.size(); ++f) {
      const Grid& frame = keyboard.frames[f];
      int stray = 0;
      for (int r = 1; r <= kRows; ++r)
        for (int col = 1; col <= kColumns; ++col)
          if (frame.At(r, col).attr != c.attribute || frame.At(r, col).ch == '#') ++stray;
      EXPECT_EQ(stray, 0) << "page " << f + 1 << " has cells in another colour or left over";
    }
    EXPECT_EQ(fresh.Foreground(), c.foreground);
    EXPECT_EQ(fresh.Background(), c.background);
  }
}

}  // namespace
}  // namespace quorl
