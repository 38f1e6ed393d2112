// The renderer's BBS mode, read back by both kinds of caller terminal: an immediate-wrap one
// (SyncTERM's kind) and a deferred-wrap one (xterm's kind, pyte). Whatever the grid holds, both
// must end up showing exactly that grid, with nothing scrolled, the bottom-right cell included;
// and nothing but the sequences these terminals know may go out.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "console/cp437.h"
#include "door/screen_models.h"
#include "terminal/renderer.h"

namespace quorl {
namespace {

using test::BbsScreenModel;
using test::FirstDifference;
using test::GridPicture;

Renderer BbsRenderer(bool utf8) {
  RenderOptions options;
  options.utf8 = utf8;
  options.bbs = true;
  return Renderer(options);
}

// What a cell shows on the caller's screen: its own byte, except the bytes that go out as a
// look-alike (raw code page 437) or as a blank (0 and 255 in UTF-8).
Cell Shown(Cell cell, bool utf8) {
  if (utf8)
    cell.ch = cell.ch == 255 ? ' ' : UnicodeToCp437(Cp437ToUnicode(cell.ch)).value_or('?');
  else
    cell.ch = Renderer::BbsRawByte(cell.ch);
  return cell;
}

Grid ShownGrid(const Grid& grid, bool utf8) {
  Grid shown;
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kColumns; ++c) shown.At(r, c) = Shown(grid.At(r, c), utf8);
  return test::AsSeen(shown);
}

Grid RandomGrid(std::mt19937& random, bool all_bytes) {
  Grid grid;
  std::uniform_int_distribution<int> byte(all_bytes ? 0 : 32, 255), attr(0, 255);
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kColumns; ++c)
      grid.At(r, c) =
          Cell{static_cast<std::uint8_t>(byte(random)), static_cast<std::uint8_t>(attr(random))};
  return grid;
}

// Every escape sequence is one of ours (CSI with digits and ';' ending in H A B C D J K X m @, or
// CSI ? 25 h/l), and no control byte but ESC, CR, LF, BS and BEL goes out. A reset (SGR 0) names
// both colours in the same sequence, so that the terminal's defaults never show.
void ExpectOnlyBbsSequences(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (b == 0x1B) {
      ASSERT_LT(i + 1, bytes.size());
      ASSERT_EQ(bytes[i + 1], '[') << "at " << i;
      std::size_t j = i + 2;
      if (bytes.substr(j, 3) == "?25") {
        ASSERT_TRUE(bytes[j + 3] == 'h' || bytes[j + 3] == 'l') << "at " << i;
        i = j + 3;
        continue;
      }
      while (j < bytes.size() &&
             (std::isdigit(static_cast<unsigned char>(bytes[j])) || bytes[j] == ';'))
        ++j;
      ASSERT_LT(j, bytes.size());
      ASSERT_NE(std::string_view("HABCDJKXm@").find(bytes[j]), std::string_view::npos)
          << "sequence " << bytes.substr(i + 1, j - i) << " at " << i;
      if (bytes[j] == 'm') {
        // 16 colours and blink: 0, 1, 5, 30-37, 40-47 only.
        std::string params(bytes.substr(i + 2, j - i - 2));
        std::size_t k = 0;
        bool reset = false, foreground = false, background = false;
        while (k <= params.size()) {
          const std::size_t end = std::min(params.find(';', k), params.size());
          const int n = end > k ? std::stoi(params.substr(k, end - k)) : 0;
          EXPECT_TRUE(n == 0 || n == 1 || n == 5 || (n >= 30 && n <= 37) || (n >= 40 && n <= 47))
              << "SGR " << n;
          reset = reset || n == 0;
          foreground = foreground || (n >= 30 && n <= 37);
          background = background || (n >= 40 && n <= 47);
          k = end + 1;
        }
        if (reset) {
          EXPECT_TRUE(foreground && background) << "SGR " << params << " leaves a default colour";
        }
      }
      i = j;
    } else if (b < 32 || b == 127) {
      EXPECT_TRUE(b == '\r' || b == '\n' || b == '\b' || b == '\a')
          << "control byte " << int(b) << " at " << i;
    }
  }
}

// Both screens show `want` after `bytes`, and neither scrolled.
void ExpectBothShow(const std::string& bytes, const Grid& want, bool utf8) {
  BbsScreenModel immediate(utf8);
  immediate.Feed(bytes);
  EXPECT_EQ(immediate.Scrolls(), 0);
  EXPECT_TRUE(immediate.Screen() == want) << FirstDifference(immediate.Screen(), want) << "\n"
                                          << GridPicture(immediate.Screen());
  if (!test::PyteAvailable()) {
    ADD_FAILURE() << "python3-pyte is missing (scripts/ensure-deps.sh installs it)";
    return;
  }
  const auto deferred = test::ReadWithPyte(bytes, utf8);
  ASSERT_TRUE(deferred.has_value());
  EXPECT_EQ(deferred->scrolled, 0);
  EXPECT_EQ(deferred->default_colours, 0);
  EXPECT_TRUE(deferred->grid == want) << FirstDifference(deferred->grid, want) << "\n"
                                      << GridPicture(deferred->grid);
}

TEST(BbsRenderTest, AFullGridIsTheSameOnBothKindsOfTerminalWithoutAScroll) {
  for (const bool utf8 : {false, true}) {
    SCOPED_TRACE(utf8 ? "utf8" : "cp437");
    std::mt19937 random(utf8 ? 7 : 3);
    const Grid grid = RandomGrid(random, /*all_bytes=*/true);
    Renderer renderer = BbsRenderer(utf8);
    const std::string bytes = renderer.Frame(grid, {});
    ExpectOnlyBbsSequences(bytes);
    ExpectBothShow(bytes, ShownGrid(grid, utf8), utf8);
  }
}

TEST(BbsRenderTest, ChangesFrameByFrameKeepBothScreensOnTheGrid) {
  // Changes gather at the places where a wrap would show: column 80, row 25 and its last cell.
  std::mt19937 random(11);
  Renderer renderer = BbsRenderer(false);
  Grid grid = RandomGrid(random, false);
  std::string bytes = renderer.Frame(grid, {});
  std::uniform_int_distribution<int> row(1, kRows), column(1, kColumns), count(1, 40), pick(0, 5);
  std::uniform_int_distribution<int> byte(32, 254), attr(0, 255);
  for (int frame = 0; frame < 40; ++frame) {
    for (int n = count(random); n > 0; --n) {
      const int kind = pick(random);
      const int r = kind == 0 ? kRows : row(random);
      const int c = kind == 1 ? kColumns : kind == 2 ? kColumns - 1 : column(random);
      grid.At(r, c) =
          Cell{static_cast<std::uint8_t>(byte(random)), static_cast<std::uint8_t>(attr(random))};
      if (kind == 3) {
        // A run of blanks to the row's end or part of the way, in one background: an erase.
        const auto background = static_cast<std::uint8_t>(attr(random) & 0x70);
        const int end = pick(random) < 3 ? kColumns : std::min(kColumns, c + count(random));
        for (int k = c; k <= end; ++k)
          grid.At(r, k) = Cell{static_cast<std::uint8_t>(k % 2 ? ' ' : 255),
                               static_cast<std::uint8_t>(background | (k % 16))};
      }
    }
    if (frame % 7 == 0) grid.At(kRows, kColumns).ch = static_cast<std::uint8_t>(byte(random));
    CursorState cursor;
    if (frame % 3 == 0) cursor = {CursorShape::kUnderline, {row(random), column(random)}};
    const std::string frame_bytes = renderer.Frame(grid, cursor);
    ExpectOnlyBbsSequences(frame_bytes);
    bytes += frame_bytes;
  }
  ExpectBothShow(bytes, ShownGrid(grid, false), false);
}

TEST(BbsRenderTest, UnchangedCellsSendNothingAndAClearedScreenIsNotRepainted) {
  Renderer renderer = BbsRenderer(false);
  Grid grid;  // blanks in light grey on black, as a cleared screen is
  grid.At(3, 5) = Cell{'x', 0x1F};
  const std::string first = renderer.Frame(grid, {});
  EXPECT_EQ(first, "\x1b[0;37;40m\x1b[2J\x1b[H\x1b[?25l\x1b[3;5H\x1b[1;44mx");
  EXPECT_EQ(renderer.Frame(grid, {}), "");
}

TEST(BbsRenderTest, BrightAndBlinkAreSwitchedOffFromAFreshStartThatNamesBothColours) {
  Renderer renderer = BbsRenderer(false);
  Grid grid;
  grid.At(1, 1) = Cell{'a', 0x8E};  // blinking yellow on black
  grid.At(1, 2) = Cell{'b', 0x06};  // brown: bold and blink both off
  grid.At(1, 3) = Cell{'c', 0x16};  // brown on blue: only the background changes
  grid.At(1, 4) = Cell{'d', 0x1F};  // bright white on blue
  grid.At(1, 5) = Cell{'e', 0x17};  // light grey: bold off, the white named again
  EXPECT_EQ(renderer.Frame(grid, {}),
            "\x1b[0;37;40m\x1b[2J\x1b[H\x1b[?25l\x1b[1;5;33ma\x1b[0;33;40mb\x1b[44mc"
            "\x1b[1;37md\x1b[0;37;44me");
}

// A BBS terminal knows no cursor shape: the cursor is only shown. An xterm-like caller, known
// from the start or once its keys show it, sees insert mode as the local terminal does (a block
// for the half block, an underline otherwise, both blinking), and gets its default shape back at
// the end.
TEST(BbsRenderTest, OnlyAnXtermLikeCallerGetsTheCursorsShape) {
  Renderer bbs = BbsRenderer(false);
  EXPECT_EQ(bbs.Frame(Grid{}, {CursorShape::kHalfBlock, {10, 20}}),
            "\x1b[0;37;40m\x1b[2J\x1b[H\x1b[10;20H\x1b[?25h");
  EXPECT_EQ(bbs.Frame(Grid{}, {CursorShape::kUnderline, {10, 20}}), "");
  EXPECT_EQ(bbs.BbsEndBytes({10, 20}), "\x1b[0m\x1b[10;20H\x1b[?25h");

  RenderOptions options;
  options.utf8 = true;
  options.bbs = true;
  options.bbs_cursor_shapes = true;
  Renderer xterm(options);
  EXPECT_EQ(xterm.Frame(Grid{}, {CursorShape::kHalfBlock, {10, 20}}),
            "\x1b[0;37;40m\x1b[2J\x1b[H\x1b[10;20H\x1b[1 q\x1b[?25h");
  EXPECT_EQ(xterm.Frame(Grid{}, {CursorShape::kHalfBlock, {10, 21}}), " ");  // the shape stays
  EXPECT_EQ(xterm.Frame(Grid{}, {CursorShape::kUnderline, {10, 21}}), "\x1b[3 q");
  EXPECT_EQ(xterm.BbsEndBytes({10, 21}), "\x1b[0m\x1b[10;21H\x1b[0 q\x1b[?25h");

  // Shapes allowed on the way: the next frame sends the shape the cursor has.
  Renderer shown_later = BbsRenderer(false);
  shown_later.Frame(Grid{}, {CursorShape::kHalfBlock, {3, 4}});
  shown_later.AllowCursorShapes();
  EXPECT_EQ(shown_later.Frame(Grid{}, {CursorShape::kHalfBlock, {3, 4}}), "\x1b[1 q");
  EXPECT_EQ(shown_later.BbsEndBytes({3, 4}), "\x1b[0m\x1b[3;4H\x1b[0 q\x1b[?25h");
}

TEST(BbsRenderTest, ControlBytesGoOutAsLookAlikes) {
  struct Case {
    std::uint8_t byte, sent;
  };
  const Case cases[] = {{0, ' '},   {7, '*'},   {8, '*'},     {9, 'o'},   {10, 'o'},  {12, '?'},
                        {13, '?'},  {14, '?'},  {15, '*'},    {24, '^'},  {26, '>'},  {27, '<'},
                        {127, '^'}, {255, ' '}, {0x9B, 0x9B}, {'A', 'A'}, {176, 176}, {254, 254}};
  for (const Case& c : cases) EXPECT_EQ(Renderer::BbsRawByte(c.byte), c.sent) << int(c.byte);
}

TEST(BbsRenderTest, ASmallScreenGetsTheNoticeAndTheEndLeavesTheCursorShown) {
  Renderer renderer = BbsRenderer(false);
  renderer.SetTerminalSize(20, 60);
  const std::string bytes = renderer.Frame(Grid{}, {});
  EXPECT_EQ(bytes,
            "\x1b[0;37;40m\x1b[?25l\x1b[2J\x1b[HQuOrL needs an 80x25 terminal: this one is 60x20");
  EXPECT_EQ(renderer.Frame(Grid{}, {}), "");
  EXPECT_EQ(renderer.BbsEndBytes({12, 7}), "\x1b[0m\x1b[2H\x1b[?25h");

  Renderer full = BbsRenderer(false);
  EXPECT_EQ(full.BbsEndBytes({12, 7}), "\x1b[0m\x1b[?25h");  // nothing drawn: no move
  full.Frame(Grid{}, {});
  EXPECT_EQ(full.BbsEndBytes({12, 7}), "\x1b[0m\x1b[12;7H\x1b[?25h");
}

// The 24-row view, for a caller whose screen is 80x24.

Renderer ShortViewRenderer(int rows, int columns, bool offer = true) {
  RenderOptions options;
  options.utf8 = false;
  options.bbs = true;
  options.offer_short_view = offer;
  Renderer renderer(options);
  renderer.SetTerminalSize(rows, columns);
  return renderer;
}

Grid ViewOf(const Grid& grid, int top) { return test::ShortViewOf(ShownGrid(grid, false), top); }
// What a 24-row terminal shows: the model's rows 1 to 24 (its grid has a row 25 the terminal has
// not, which a full erase fills too).
Grid SeenIn24Rows(const BbsScreenModel& screen) { return test::ShortViewOf(screen.Screen(), 0); }

TEST(BbsRenderTest, OnlyAScreenOfExactly24RowsIsOfferedTheShortView) {
  const struct {
    int rows, columns;
    bool offer, offered;
  } cases[] = {
      {24, 80, true, true},  {24, 132, true, true},  {23, 80, true, false},
      {24, 79, true, false}, {24, 80, false, false}, {25, 80, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.columns) + "x" + std::to_string(c.rows) +
                 (c.offer ? "" : " without the offer"));
    Renderer renderer = ShortViewRenderer(c.rows, c.columns, c.offer);
    EXPECT_EQ(renderer.OffersShortView(), c.offered);
    const std::string bytes = renderer.Frame(Grid{}, {});
    EXPECT_EQ(bytes.find(Renderer::kShortViewOffer) != std::string::npos, c.offered);
    if (c.offered) {
      EXPECT_EQ(bytes,
                "\x1b[0;37;40m\x1b[?25l\x1b[2J\x1b[HQuOrL needs an 80x25 terminal: this one is " +
                    std::to_string(c.columns) + "x24\x1b[2H" +
                    std::string(Renderer::kShortViewOffer));
      EXPECT_EQ(renderer.BbsEndBytes({12, 7}), "\x1b[0m\x1b[3H\x1b[?25h") << "below both lines";
    }
    renderer.AcceptShortView();
    EXPECT_EQ(renderer.ShortView(), c.offered);
    EXPECT_EQ(renderer.TooSmall(), c.rows < kRows || c.columns < kColumns ? !c.offered : false);
  }
}

// Frame by frame, with changes where a wrap or a scroll would show (row 24 and 25, column 80)
// and the cursor going to row 25 and back to row 1: the 24-row terminal always shows the 24 rows
// that hold the cursor, moving only when the cursor would leave them, and never scrolls.
TEST(BbsRenderTest, TheShortViewFollowsTheCursorsRowWithoutAScroll) {
  std::mt19937 random(17);
  Renderer renderer = ShortViewRenderer(24, 80);
  BbsScreenModel screen(false, kRows - 1);
  std::string bytes;
  const auto frame = [&](const Grid& grid, CursorState cursor, int keep = 0) {
    const std::string frame_bytes = renderer.Frame(grid, cursor, keep);
    ExpectOnlyBbsSequences(frame_bytes);
    screen.Feed(frame_bytes);
    bytes += frame_bytes;
    return frame_bytes;
  };
  Grid grid = RandomGrid(random, false);
  frame(grid, {});  // the notice
  renderer.AcceptShortView();

  std::uniform_int_distribution<int> column(1, kColumns), pick(0, 3), byte(32, 254), attr(0, 255);
  // Where the cursor goes in each frame, and the top of the view that must follow.
  const struct {
    int row, top;
  } steps[] = {{10, 0}, {24, 0}, {25, 1}, {12, 1}, {2, 1}, {1, 0}, {24, 0}, {25, 1}, {25, 1}};
  for (const auto& step : steps) {
    SCOPED_TRACE("cursor on row " + std::to_string(step.row));
    for (int n = 0; n < 30; ++n) {
      const int kind = pick(random);
      const int r = kind == 0 ? kRows : kind == 1 ? kRows - 1 : 1 + column(random) % kRows;
      const int c = kind == 3 ? column(random) : kColumns - kind % 2;
      grid.At(r, c) =
          Cell{static_cast<std::uint8_t>(byte(random)), static_cast<std::uint8_t>(attr(random))};
    }
    frame(grid, {CursorShape::kUnderline, {step.row, 5}});
    ASSERT_EQ(screen.Scrolls(), 0);
    ASSERT_TRUE(SeenIn24Rows(screen) == ViewOf(grid, step.top))
        << FirstDifference(SeenIn24Rows(screen), ViewOf(grid, step.top)) << "\n"
        << GridPicture(SeenIn24Rows(screen));
    EXPECT_EQ(screen.Cursor(), (Position{step.row - step.top, 5}));
  }
  // The cursor moving within the view moves only the cursor.
  EXPECT_EQ(frame(grid, {CursorShape::kUnderline, {20, 5}}), "\x1b[5A");
  // A row asked for over the cursor's: the cursor on row 1 is out of view and hidden.
  frame(grid, {CursorShape::kUnderline, {1, 5}});
  const std::string pinned = frame(grid, {CursorShape::kUnderline, {1, 5}}, kRows);
  EXPECT_TRUE(SeenIn24Rows(screen) == ViewOf(grid, 1));
  EXPECT_NE(pinned.find("\x1b[?25l"), std::string::npos);
  EXPECT_EQ(pinned.find("\x1b[?25h"), std::string::npos);
  // The end in the view moved down by a row: the PC's row 12 is the terminal's row 11.
  EXPECT_EQ(renderer.BbsEndBytes({25, 7}), "\x1b[0m\x1b[24;7H\x1b[?25h");
  EXPECT_EQ(renderer.BbsEndBytes({12, 7}), "\x1b[0m\x1b[11;7H\x1b[?25h");
  EXPECT_EQ(renderer.BbsEndBytes({1, 7}), "\x1b[0m\x1b[1;7H\x1b[?25h");

  if (!test::PyteAvailable()) GTEST_SKIP() << "no pyte (Debian's python3-pyte)";
  const auto deferred = test::ReadWithPyte(bytes, false, kRows - 1);
  ASSERT_TRUE(deferred.has_value());
  EXPECT_EQ(deferred->scrolled, 0);
  EXPECT_TRUE(deferred->grid == ViewOf(grid, 1))
      << FirstDifference(deferred->grid, ViewOf(grid, 1));
}

// Growing to 25 rows draws the whole grid; back at 24 rows the view the caller took comes back
// without the notice; 23 rows get the notice.
TEST(BbsRenderTest, TheShortViewOnceTakenHoldsAtEveryLaterTimeOf24Rows) {
  std::mt19937 random(5);
  const Grid grid = RandomGrid(random, false);
  const CursorState cursor{CursorShape::kUnderline, {25, 40}};
  Renderer renderer = ShortViewRenderer(24, 80);
  renderer.Frame(grid, cursor);
  renderer.AcceptShortView();
  BbsScreenModel screen(false, kRows - 1);
  screen.Feed(renderer.Frame(grid, cursor));
  EXPECT_TRUE(SeenIn24Rows(screen) == ViewOf(grid, 1));

  renderer.SetTerminalSize(25, 80);
  screen.SetRows(kRows);
  screen.Feed(renderer.Frame(grid, cursor));
  EXPECT_TRUE(screen.Screen() == ShownGrid(grid, false))
      << FirstDifference(screen.Screen(), ShownGrid(grid, false));
  EXPECT_EQ(screen.Scrolls(), 0);

  renderer.SetTerminalSize(24, 80);
  EXPECT_FALSE(renderer.TooSmall());
  EXPECT_FALSE(renderer.OffersShortView());
  const std::string again = renderer.Frame(grid, cursor);
  EXPECT_EQ(again.find("QuOrL needs"), std::string::npos);
  BbsScreenModel shorter(false, kRows - 1);
  shorter.Feed(again);
  EXPECT_TRUE(shorter.Screen() == ViewOf(grid, 1));

  renderer.SetTerminalSize(23, 80);
  EXPECT_TRUE(renderer.TooSmall());
  EXPECT_EQ(renderer.Frame(grid, cursor).find(Renderer::kShortViewOffer), std::string::npos);
}

}  // namespace
}  // namespace quorl
