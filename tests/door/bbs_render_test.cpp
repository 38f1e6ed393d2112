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
  return shown;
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

// Every escape sequence is one of ours (CSI with digits and ';' ending in H A B C D J K m @, or
// CSI ? 25 h/l), and no control byte but ESC, CR, LF and BEL goes out. A reset (SGR 0) names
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
      ASSERT_NE(std::string_view("HABCDJKm@").find(bytes[j]), std::string_view::npos)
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
      EXPECT_TRUE(b == '\r' || b == '\n' || b == '\a') << "control byte " << int(b) << " at " << i;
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

TEST(BbsRenderTest, TheCursorIsShownWithoutAShapeSequence) {
  Renderer renderer = BbsRenderer(false);
  const std::string bytes = renderer.Frame(Grid{}, {CursorShape::kHalfBlock, {10, 20}});
  EXPECT_EQ(bytes, "\x1b[0;37;40m\x1b[2J\x1b[H\x1b[10;20H\x1b[?25h");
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
  EXPECT_EQ(bytes, "\x1b[0m\x1b[?25l\x1b[2J\x1b[HQuOrL needs an 80x25 terminal: this one is 60x20");
  EXPECT_EQ(renderer.Frame(Grid{}, {}), "");
  EXPECT_EQ(renderer.BbsEndBytes({12, 7}), "\x1b[0m\x1b[2H\x1b[?25h");

  Renderer full = BbsRenderer(false);
  EXPECT_EQ(full.BbsEndBytes({12, 7}), "\x1b[0m\x1b[?25h");  // nothing drawn: no move
  full.Frame(Grid{}, {});
  EXPECT_EQ(full.BbsEndBytes({12, 7}), "\x1b[0m\x1b[12;7H\x1b[?25h");
}

}  // namespace
}  // namespace quorl
