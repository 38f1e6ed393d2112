#include "terminal/renderer.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "console/cp437.h"

namespace quorl {
namespace {

using namespace std::string_literals;

constexpr std::string_view kBegin = "\x1b[?2026h";
constexpr std::string_view kEnd = "\x1b[?2026l";

std::string Framed(std::string_view body) {
  return std::string(kBegin) + std::string(body) + std::string(kEnd);
}

// A small model of the terminal that reads exactly the sequences the renderer may send and
// fails on anything else, so that a frame can be checked by what it does to a screen: cells,
// cursor, colours. Any control byte other than CR, LF, BS and BEL is a leak. Erases fill with the
// current background, as xterm, tmux and the Linux console do; after SGR 0 that is the
// terminal's own default, which never counts as a PC colour.
class ModelTerminal {
 public:
  struct ModelCell {
    char32_t glyph = U' ';
    int attr = -1;  // -1: the terminal's own default colours
  };

  explicit ModelTerminal(bool utf8, int rows = kRows) : utf8_(utf8), rows_(rows), cells_(rows) {
    for (auto& row : cells_) row.resize(kColumns);
  }

  void Apply(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
      const auto c = static_cast<unsigned char>(bytes[i]);
      if (c == 0x1B) {
        i = Escape(bytes, i);
      } else if (c == '\r') {
        column_ = 1, pending_wrap_ = false, ++i;
      } else if (c == '\n') {
        if (row_ == rows_)
          ++scrolled_;
        else
          ++row_;
        pending_wrap_ = false, ++i;
      } else if (c == '\a') {
        ++bells_, ++i;
      } else if (c == '\b') {
        EXPECT_FALSE(pending_wrap_) << "BS with the wrap pending moves differently by terminal";
        column_ = std::max(1, column_ - 1), ++i;
      } else if (c < 0x20 || c == 0x7F) {
        ADD_FAILURE() << "control byte " << int(c) << " sent at offset " << i;
        ++i;
      } else {
        char32_t glyph = c;
        std::size_t length = 1;
        if (utf8_ && c >= 0x80) {
          const int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : 1;
          glyph = c & (0x3F >> extra);
          for (int k = 1; k <= extra; ++k) glyph = (glyph << 6) | (bytes[i + k] & 0x3F);
          length += extra;
        }
        Put(glyph);
        i += length;
      }
    }
  }

  const ModelCell& At(int row, int column) const { return cells_[row - 1][column - 1]; }
  int row() const { return row_; }
  int column() const { return column_; }
  bool cursor_visible() const { return cursor_visible_; }
  int cursor_style() const { return cursor_style_; }
  int scrolled() const { return scrolled_; }
  bool synchronized() const { return synchronized_; }

 private:
  void Put(char32_t glyph) {
    if (pending_wrap_) {
      column_ = 1, pending_wrap_ = false;
      if (row_ < rows_) ++row_;
    }
    cells_[row_ - 1][column_ - 1] = {glyph, attr_};
    if (column_ == kColumns)
      pending_wrap_ = true;
    else
      ++column_;
  }

  std::size_t Escape(std::string_view bytes, std::size_t i) {
    if (i + 1 >= bytes.size() || bytes[i + 1] != '[') {
      ADD_FAILURE() << "ESC without CSI at offset " << i;
      return i + 1;
    }
    std::size_t j = i + 2;
    std::string params;
    while (j < bytes.size() && bytes[j] >= 0x20 && bytes[j] <= 0x3F) params += bytes[j++];
    if (j >= bytes.size()) {
      ADD_FAILURE() << "unfinished CSI";
      return j;
    }
    Csi(params, bytes[j]);
    return j + 1;
  }

  static std::vector<int> Numbers(std::string_view params) {
    std::vector<int> numbers{0};
    for (char c : params) {
      if (c == ';')
        numbers.push_back(0);
      else if (c >= '0' && c <= '9')
        numbers.back() = numbers.back() * 10 + (c - '0');
    }
    return numbers;
  }

  void Csi(const std::string& params, char final_byte) {
    if (params == "?2026" && (final_byte == 'h' || final_byte == 'l')) {
      synchronized_ = final_byte == 'h';
      return;
    }
    if (params == "?25") {
      cursor_visible_ = final_byte == 'h';
      return;
    }
    if (params == "?1036") return;  // xterm's Alt mode: no effect on the screen
    if (params.ends_with(" ") && final_byte == 'q') {
      cursor_style_ = Numbers(params)[0];
      return;
    }
    const std::vector<int> n = Numbers(params);
    auto count = [&] { return std::max(1, n[0]); };
    pending_wrap_ = pending_wrap_ && final_byte == 'm';
    switch (final_byte) {
      case 'H':
        row_ = std::max(1, n[0]);
        column_ = n.size() > 1 ? std::max(1, n[1]) : 1;
        return;
      case 'A':
        row_ = std::max(1, row_ - count());
        return;
      case 'B':
        row_ = std::min(rows_, row_ + count());
        return;
      case 'C':
        column_ = std::min(kColumns, column_ + count());
        return;
      case 'D':
        column_ = std::max(1, column_ - count());
        return;
      case 'J':
        ASSERT_EQ(n[0], 2);
        for (auto& row : cells_)
          for (auto& cell : row) cell = Erased();
        return;
      case 'K':
        ASSERT_EQ(n[0], 0);
        for (int c = column_; c <= kColumns; ++c) cells_[row_ - 1][c - 1] = Erased();
        return;
      case 'X':
        for (int c = column_; c <= std::min(kColumns, column_ + count() - 1); ++c)
          cells_[row_ - 1][c - 1] = Erased();
        return;
      case 'm':
        Sgr(n);
        return;
      default:
        ADD_FAILURE() << "unexpected CSI " << params << final_byte;
    }
  }

  ModelCell Erased() const { return {U' ', attr_ == -1 ? -1 : attr_ & 0x70}; }

  void Sgr(const std::vector<int>& n) {
    static constexpr int kAnsiToPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    auto rgb_to_pc = [](int r, int g, int b) {
      static constexpr int kVga[16][3] = {
          {0, 0, 0},     {0, 0, 170},    {0, 170, 0},    {0, 170, 170},
          {170, 0, 0},   {170, 0, 170},  {170, 85, 0},   {170, 170, 170},
          {85, 85, 85},  {85, 85, 255},  {85, 255, 85},  {85, 255, 255},
          {255, 85, 85}, {255, 85, 255}, {255, 255, 85}, {255, 255, 255}};
      for (int k = 0; k < 16; ++k)
        if (kVga[k][0] == r && kVga[k][1] == g && kVga[k][2] == b) return k;
      ADD_FAILURE() << "not a VGA colour";
      return 0;
    };
    for (std::size_t k = 0; k < n.size(); ++k) {
      const int p = n[k];
      int attr = attr_ == -1 ? 0x07 : attr_;
      if (p == 0) {
        attr_ = -1;
        continue;
      }
      if (p == 5)
        attr |= 0x80;
      else if (p == 25)
        attr &= ~0x80;
      else if (p == 22) {
      } else if (p >= 30 && p <= 37)
        attr = (attr & ~0x0F) | kAnsiToPc[p - 30];
      else if (p >= 90 && p <= 97)
        attr = (attr & ~0x0F) | (8 + kAnsiToPc[p - 90]);
      else if (p >= 40 && p <= 47)
        attr = (attr & ~0x70) | (kAnsiToPc[p - 40] << 4);
      else if ((p == 38 || p == 48) && k + 4 < n.size() && n[k + 1] == 2) {
        const int pc = rgb_to_pc(n[k + 2], n[k + 3], n[k + 4]);
        if (p == 38)
          attr = (attr & ~0x0F) | pc;
        else
          attr = (attr & ~0x70) | ((pc & 7) << 4);
        k += 4;
      } else {
        ADD_FAILURE() << "unexpected SGR " << p;
      }
      attr_ = attr;
    }
  }

  bool utf8_;
  int rows_;
  std::vector<std::vector<ModelCell>> cells_;
  int row_ = 1, column_ = 1;
  bool pending_wrap_ = false;
  int attr_ = -1;
  bool cursor_visible_ = true;
  int cursor_style_ = 0;
  int scrolled_ = 0;
  int bells_ = 0;
  bool synchronized_ = false;
};

char32_t ExpectedGlyph(std::uint8_t byte, bool utf8) {
  if (utf8) return byte == 255 ? U' ' : Cp437ToUnicode(byte);
  if (byte < 32 || byte == 127 || byte == 0x9B) return 0;  // some look-alike, checked apart
  return byte;
}

// Whether the model shows `grid`: every glyph and every attribute; of a blank (0, 32, 255) only
// the background shows, and it must be one we named. A model of fewer rows shows the grid's rows
// from `top` + 1 on.
void ExpectShows(const ModelTerminal& terminal, const Grid& grid, bool utf8, int rows = kRows,
                 int top = 0) {
  int mismatches = 0;
  for (int r = 1; r <= rows; ++r) {
    for (int c = 1; c <= kColumns; ++c) {
      const Cell& want = grid.At(r + top, c);
      const auto& got = terminal.At(r, c);
      const char32_t glyph = ExpectedGlyph(want.ch, utf8);
      const bool blank = want.ch == ' ' || want.ch == 0 || want.ch == 255;
      const bool glyph_ok = glyph == 0 ? got.glyph >= 0x20 && got.glyph < 0x7F
                                       : got.glyph == glyph || (blank && got.glyph == U' ');
      const bool attr_ok =
          blank ? got.attr != -1 && (got.attr & 0x70) == (want.attr & 0x70) : got.attr == want.attr;
      if ((!glyph_ok || !attr_ok) && ++mismatches <= 5)
        ADD_FAILURE() << "cell " << r << "," << c << ": byte " << int(want.ch) << " attr "
                      << int(want.attr) << " shows U+" << std::hex << int(got.glyph) << " attr "
                      << got.attr;
    }
  }
}

Grid AllBytesGrid() {
  Grid grid;
  for (int i = 0; i < kRows * kColumns; ++i) {
    const int r = i / kColumns + 1, c = i % kColumns + 1;
    grid.At(r, c) =
        Cell{static_cast<std::uint8_t>(i % 256), static_cast<std::uint8_t>((i / 7) % 256)};
  }
  return grid;
}

TEST(RendererTest, FirstFrameScrollsTheOldScreenAwayAndPaintsEveryCell) {
  Renderer renderer;
  Grid grid = AllBytesGrid();
  const std::string frame = renderer.Frame(grid, {});
  ASSERT_TRUE(frame.starts_with(kBegin));
  ASSERT_TRUE(frame.ends_with(kEnd));
  // Line feeds on the bottom row move what the terminal showed into its scrollback.
  EXPECT_NE(frame.find("\x1b[25H" + std::string(25, '\n') + "\x1b[H"), std::string::npos);

  ModelTerminal terminal(true);
  terminal.Apply(frame);
  EXPECT_EQ(terminal.scrolled(), 25);
  ExpectShows(terminal, grid, true);
  EXPECT_FALSE(terminal.cursor_visible());
  EXPECT_FALSE(terminal.synchronized());
}

TEST(RendererTest, UnchangedGridSendsNothingAtAll) {
  Renderer renderer;
  Grid grid = AllBytesGrid();
  renderer.Frame(grid, {});
  EXPECT_EQ(renderer.Frame(grid, {}), "");
  // Also with the cursor shown, where it stands.
  const CursorState cursor{CursorShape::kUnderline, {12, 40}};
  EXPECT_NE(renderer.Frame(grid, cursor), "");
  EXPECT_EQ(renderer.Frame(grid, cursor), "");
}

// A frame of a few bytes goes out bare: it reaches the terminal in one piece anyway.
TEST(RendererTest, OneChangedCellIsOneMoveAndOneGlyph) {
  Renderer renderer;
  Grid grid;
  renderer.Frame(grid, {});
  grid.At(5, 10).ch = 'X';
  EXPECT_EQ(renderer.Frame(grid, {}), "\x1b[5;10HX");
  // Next to where the cursor stands now: no move at all.
  grid.At(5, 11).ch = 'Y';
  EXPECT_EQ(renderer.Frame(grid, {}), "Y");
  // On the same row a little further: the cells in between are cheaper than a move.
  grid.At(5, 14).ch = 'Z';
  EXPECT_EQ(renderer.Frame(grid, {}), "  Z");
  // At the start of the next row: CR LF.
  grid.At(6, 1).ch = 'W';
  EXPECT_EQ(renderer.Frame(grid, {}), "\r\nW");
  // Further along the row: a relative move.
  grid.At(6, 60).ch = 'V';
  EXPECT_EQ(renderer.Frame(grid, {}), "\x1b[58CV");
  // A step or two back: backspaces.
  grid.At(6, 60).ch = 'U';
  EXPECT_EQ(renderer.Frame(grid, {}), "\bU");
  // A bigger frame is wrapped in synchronized output.
  for (int c = 1; c <= 40; ++c) grid.At(7, c).ch = 'T';
  EXPECT_EQ(renderer.Frame(grid, {}), Framed("\r\n" + std::string(40, 'T')));
}

TEST(RendererTest, ColoursChangeOnlyWhenTheyDiffer) {
  Renderer renderer;
  Grid grid;
  renderer.Frame(grid, {});
  for (int c = 1; c <= 3; ++c) grid.At(2, c) = Cell{'A', 0x1F};  // white on blue
  grid.At(2, 4) = Cell{'B', 0x09};                               // light blue on black
  grid.At(2, 5) = Cell{'C', 0x07};
  grid.At(2, 6) = Cell{'D', 0x87};  // blinking
  grid.At(2, 7) = Cell{'E', 0x07};
  EXPECT_EQ(renderer.Frame(grid, {}),
            Framed("\r\n\x1b[97;44mAAA\x1b[94;40mB\x1b[22;37mC\x1b[5mD\x1b[25mE"));
}

TEST(RendererTest, TruecolorSendsTheVgaColours) {
  Renderer renderer({.utf8 = true, .truecolor = true});
  Grid grid;
  renderer.Frame(grid, {});
  grid.At(1, 1) = Cell{'A', 0x1F};
  grid.At(1, 2) = Cell{'B', 0x06};  // brown, not dark yellow
  EXPECT_EQ(renderer.Frame(grid, {}),
            Framed("\x1b[38;2;255;255;255;48;2;0;0;170mA\x1b[38;2;170;85;0;48;2;0;0;0mB"));
}

TEST(RendererTest, CursorShapesAndVisibility) {
  Renderer renderer;
  Grid grid;
  renderer.Frame(grid, {});
  EXPECT_EQ(renderer.Frame(grid, {CursorShape::kUnderline, {10, 5}}),
            "\x1b[10;5H\x1b[3 q\x1b[?25h");
  // The blank in between is cheaper than a move.
  EXPECT_EQ(renderer.Frame(grid, {CursorShape::kHalfBlock, {10, 6}}), " \x1b[1 q");
  EXPECT_EQ(renderer.Frame(grid, {CursorShape::kHidden, {10, 6}}), "\x1b[?25l");
  // A cell drawn while the cursor shows: the cursor goes back where it belongs.
  renderer.Frame(grid, {CursorShape::kUnderline, {10, 5}});
  grid.At(1, 1).ch = 'X';
  EXPECT_EQ(renderer.Frame(grid, {CursorShape::kUnderline, {10, 5}}), "\x1b[HX\x1b[10;5H");
}

TEST(RendererTest, LinuxConsoleAlsoGetsItsOwnCursorShape) {
  Renderer renderer({.linux_console = true});
  Grid grid;
  renderer.Frame(grid, {});
  EXPECT_NE(renderer.Frame(grid, {CursorShape::kHalfBlock, {1, 1}}).find("\x1b[?4c"),
            std::string::npos);
  EXPECT_NE(renderer.EndBytes().find("\x1b[?0c"), std::string::npos);
}

TEST(RendererTest, GlyphsInUtf8AndOutside) {
  const Renderer utf8({.utf8 = true});
  const Renderer bytes({.utf8 = false});
  const struct {
    std::uint8_t byte;
    std::string utf8, bytes;
  } cases[] = {
      {'A', "A", "A"},          {0, " ", " "},         {255, " ", "\xff"},  {251, "\u221a", "\xfb"},
      {236, "\u221e", "\xec"},  {1, "\u263a", "@"},    {27, "\u2190", "<"}, {127, "\u2302", "^"},
      {0xDB, "\u2588", "\xdb"}, {0x9B, "\u00a2", "c"},  // the one-byte CSI of 8-bit terminals
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8.Glyph(c.byte), c.utf8) << int(c.byte);
    EXPECT_EQ(bytes.Glyph(c.byte), c.bytes) << int(c.byte);
  }
  for (int b = 0; b < 256; ++b) {
    for (unsigned char out : bytes.Glyph(static_cast<std::uint8_t>(b)))
      EXPECT_TRUE(out >= 0x20 && out != 0x7F && out != 0x9B) << "byte " << b << " sent raw";
    for (unsigned char out : utf8.Glyph(static_cast<std::uint8_t>(b)))
      EXPECT_TRUE(out >= 0x20 && out != 0x7F) << "byte " << b << " sent as a control";
  }
}

TEST(RendererTest, EveryByteInEveryColourReachesTheScreenAsAGlyph) {
  for (bool utf8 : {true, false}) {
    for (bool truecolor : {false, true}) {
      Renderer renderer({.utf8 = utf8, .truecolor = truecolor});
      ModelTerminal terminal(utf8);
      const Grid grid = AllBytesGrid();
      terminal.Apply(renderer.Frame(grid, {}));
      ExpectShows(terminal, grid, utf8);
    }
  }
}

TEST(RendererTest, RandomChangesKeepTheTerminalEqualToTheGrid) {
  std::mt19937 random(437);
  Renderer renderer;
  ModelTerminal terminal(true);
  Grid grid;
  terminal.Apply(renderer.Frame(grid, {}));
  const std::uint8_t attrs[] = {0x07, 0x0F, 0x09, 0x1F, 0x87, 0x4E};
  for (int frame = 0; frame < 300; ++frame) {
    const int changes = std::uniform_int_distribution<>(0, 40)(random);
    for (int k = 0; k < changes; ++k) {
      const int r = std::uniform_int_distribution<>(1, kRows)(random);
      const int c = std::uniform_int_distribution<>(1, kColumns)(random);
      const int run = std::uniform_int_distribution<>(1, 30)(random);
      const std::uint8_t attr = attrs[random() % std::size(attrs)];
      // A third of the runs are blanks (which may go out as erases), the rest any bytes.
      const bool blanks = random() % 3 == 0;
      static constexpr std::uint8_t kBlanks[] = {' ', 0, 255};
      for (int i = c; i < c + run && i <= kColumns; ++i)
        grid.At(r, i) =
            Cell{blanks ? kBlanks[random() % 3] : static_cast<std::uint8_t>(random() % 256), attr};
    }
    CursorState cursor;
    if (frame % 3 == 0)
      cursor = {CursorShape::kUnderline, {(frame % kRows) + 1, (frame % kColumns) + 1}};
    terminal.Apply(renderer.Frame(grid, cursor));
    ExpectShows(terminal, grid, true);
    if (cursor.shape != CursorShape::kHidden) {
      EXPECT_EQ(terminal.row(), cursor.at.row);
      EXPECT_EQ(terminal.column(), cursor.at.column);
      EXPECT_TRUE(terminal.cursor_visible());
    } else {
      EXPECT_FALSE(terminal.cursor_visible());
    }
    if (HasFailure()) return;
  }
}

TEST(RendererTest, AScreenOfColouredBlanksIsOneEraseInItsBackground) {
  Renderer renderer;
  Grid grid;
  grid.Fill(Cell{' ', 0x1F});
  renderer.RepaintAll(/*scroll_away=*/false);
  EXPECT_EQ(renderer.Frame(grid, {}), "\x1b[0;37;44m\x1b[H\x1b[2J\x1b[?25l");
  grid.Fill(Cell{' ', 0x4E});  // blanks show no foreground: only the background is sent
  renderer.RepaintAll(/*scroll_away=*/true);
  const std::string frame = renderer.Frame(grid, {});
  ModelTerminal terminal(true);
  terminal.Apply(frame);
  ExpectShows(terminal, grid, true);
  EXPECT_NE(frame.find("\x1b[0;37;41m\x1b[25H" + std::string(25, '\n') + "\x1b[H\x1b[2J"),
            std::string::npos);
}

// In the 24-row view the erase's background is the one most blanks of the 24 rows shown have:
// the grid row left out has no say.
TEST(RendererTest, TheShortViewIsErasedInTheBackgroundOfTheRowsItShows) {
  RenderOptions options;
  options.offer_short_view = true;
  Renderer renderer(options);
  renderer.SetTerminalSize(24, 80);
  Grid grid;
  for (int r = 1; r <= 12; ++r) grid.FillRow(r, Cell{' ', 0x17});
  grid.At(13, 1).ch = 'X';  // one blank fewer in black than in blue
  renderer.Frame(grid, {});
  renderer.AcceptShortView();
  const std::string frame = renderer.Frame(grid, {CursorShape::kHidden, {1, 1}});
  EXPECT_NE(frame.find("\x1b[0;37;44m\x1b[H\x1b[2J"), std::string::npos) << frame.substr(0, 30);
  ModelTerminal terminal(true, 24);
  terminal.Apply(frame);
  ExpectShows(terminal, grid, true, 24, 0);
}

// Blanks go out as whichever is shortest: spaces, erase-characters (ECH), erase-in-line (EL);
// the background is set first, the foreground left as it is. In every output mode.
TEST(RendererTest, RunsOfBlanksGoOutAsTheShortestErase) {
  struct Case {
    const char* what;
    int from, to;            // the columns of row 3 that become blanks on blue
    std::string local, bbs;  // what follows the move there
  };
  const Case cases[] = {
      {"two blanks", 11, 12, "\x1b[44m  ", "\x1b[44m  "},
      {"a run in the middle", 11, 30, "\x1b[44m\x1b[20X", "\x1b[44m\x1b[20X"},
      {"to the end of the row", 11, 80, "\x1b[44m\x1b[K", "\x1b[44m\x1b[K"},
      // On a BBS terminal a blank in column 80 would move the cursor on: erased instead.
      {"the row's last two", 79, 80, "\x1b[44m  ", "\x1b[44m\x1b[K"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const bool bbs : {false, true}) {
      for (const bool utf8 : {false, true}) {
        Renderer renderer({.utf8 = utf8, .bbs = bbs});
        Grid grid;
        for (int col = 1; col <= kColumns; ++col) grid.At(3, col) = Cell{'x', 0x0E};
        renderer.Frame(grid, {});
        for (int col = c.from; col <= c.to; ++col) grid.At(3, col) = Cell{' ', 0x1A};
        const std::string frame = renderer.Frame(grid, {});
        EXPECT_EQ(frame.substr(std::min(frame.find("\x1b[44m"), frame.size())),
                  bbs ? c.bbs : c.local)
            << (bbs ? "bbs " : "local ") << (utf8 ? "utf8" : "cp437");
      }
    }
  }
}

// Typing at the end of an answer and taking it back: the echo is the glyph alone, a Backspace
// at most three bytes (back, a blank, back), in every output mode.
TEST(RendererTest, ABackspaceCostsAtMostThreeBytes) {
  for (const bool bbs : {false, true}) {
    for (const bool utf8 : {false, true}) {
      SCOPED_TRACE(testing::Message() << (bbs ? "bbs " : "local ") << (utf8 ? "utf8" : "cp437"));
      Renderer renderer({.utf8 = utf8, .bbs = bbs});
      Grid grid;
      const std::string typed = "Name? Zoe";
      for (std::size_t i = 0; i < typed.size(); ++i)
        grid.At(10, 1 + static_cast<int>(i)) = Cell{static_cast<std::uint8_t>(typed[i]), 0x1F};
      renderer.Frame(grid, {CursorShape::kUnderline, {10, 10}});
      grid.At(10, 10) = Cell{'y', 0x1F};
      EXPECT_EQ(renderer.Frame(grid, {CursorShape::kUnderline, {10, 11}}), "y");
      grid.At(10, 10) = Cell{' ', 0x1F};
      EXPECT_EQ(renderer.Frame(grid, {CursorShape::kUnderline, {10, 10}}), "\b \b");
      grid.At(10, 9) = Cell{' ', 0x1F};
      EXPECT_EQ(renderer.Frame(grid, {CursorShape::kUnderline, {10, 9}}), "\b \b");
    }
  }
}

TEST(RendererTest, ResizeAndResumeRepaintInFull) {
  Renderer renderer;
  Grid grid = AllBytesGrid();
  renderer.Frame(grid, {});
  renderer.SetTerminalSize(30, 100);
  std::string frame = renderer.Frame(grid, {});
  EXPECT_TRUE(frame.starts_with(std::string(kBegin) + "\x1b[0;"));
  EXPECT_NE(frame.find("m\x1b[H\x1b[2J"), std::string::npos);
  ModelTerminal terminal(true, 30);
  terminal.Apply(frame);
  ExpectShows(terminal, grid, true);
  EXPECT_EQ(renderer.Frame(grid, {}), "");

  renderer.RepaintAll(/*scroll_away=*/true);
  frame = renderer.Frame(grid, {});
  EXPECT_NE(frame.find("\x1b[30H" + std::string(30, '\n')), std::string::npos);
}

TEST(RendererTest, SmallTerminalShowsANoticeUntilItGrows) {
  Renderer renderer;
  Grid grid = AllBytesGrid();
  renderer.SetTerminalSize(20, 60);
  std::string frame = renderer.Frame(grid, {});
  EXPECT_NE(frame.find("QuOrL needs an 80x25 terminal: this one is 60x20"), std::string::npos);
  EXPECT_EQ(renderer.Frame(grid, {}), "");
  renderer.SetTerminalSize(24, 80);
  EXPECT_NE(renderer.Frame(grid, {}).find("this one is 80x24"), std::string::npos);
  // Narrower than the notice: cut to fit, never wrapped.
  renderer.SetTerminalSize(10, 30);
  frame = renderer.Frame(grid, {});
  EXPECT_NE(frame.find("QuOrL needs an 80x25 terminal"), std::string::npos);
  EXPECT_EQ(frame.find("this one"), std::string::npos);
  renderer.SetTerminalSize(25, 80);
  frame = renderer.Frame(grid, {});
  ModelTerminal terminal(true);
  terminal.Apply(frame);
  ExpectShows(terminal, grid, true);
}

// On a terminal of 24 rows, once the offer is taken: 24 rows of the grid, those that hold the
// cursor, moving only when it would leave them; the end leaves the cursor where the PC's stands
// in that view, and a signal's end below the last drawn row.
TEST(RendererTest, TheShortViewShowsTheCursorsRowsOfTheGrid) {
  RenderOptions options;
  options.offer_short_view = true;
  Renderer renderer(options);
  renderer.SetTerminalSize(24, 80);
  ModelTerminal terminal(true, 24);
  Grid grid = AllBytesGrid();
  const std::string notice = renderer.Frame(grid, {});
  EXPECT_NE(notice.find("\x1b[2H" + std::string(Renderer::kShortViewOffer)), std::string::npos);
  renderer.AcceptShortView();
  const struct { int row, top; } steps[] = {{10, 0}, {25, 1}, {3, 1}, {1, 0}, {24, 0}};
  for (const auto& step : steps) {
    SCOPED_TRACE("cursor on row " + std::to_string(step.row));
    grid.At(step.row, 7).ch = 'x';
    grid.At(kRows, kColumns).ch = 'y';
    terminal.Apply(renderer.Frame(grid, {CursorShape::kUnderline, {step.row, 7}}));
    ExpectShows(terminal, grid, true, 24, step.top);
    EXPECT_EQ(terminal.row(), step.row - step.top);
    EXPECT_EQ(terminal.scrolled(), 0);
  }
  terminal.Apply(renderer.Frame(grid, {CursorShape::kHidden, {25, 1}}));
  EXPECT_NE(renderer.EndBytes().find("\x1b[24H"), std::string::npos);
  EXPECT_NE(renderer.SignalEndBytes().find("\x1b[24H\r\n"), std::string::npos);
  // The end in the view moved down by a row leaves the terminal's cursor on the PC cursor's cell.
  for (const CursorShape shape : {CursorShape::kHidden, CursorShape::kUnderline}) {
    terminal.Apply(renderer.Frame(grid, {shape, {12, 7}}));
    ExpectShows(terminal, grid, true, 24, 1);
    terminal.Apply(renderer.EndBytes());
    EXPECT_EQ(terminal.row(), 11);
    EXPECT_EQ(terminal.column(), 7);
    EXPECT_EQ(terminal.scrolled(), 0);
  }
}

// Text on rows 2 to 8, as the credits stand, and a coloured blank further down when asked.
Grid EndGrid(bool blue_row_12 = false) {
  Grid grid;
  for (int r = 2; r <= 8; ++r) grid.At(r, 1).ch = static_cast<std::uint8_t>('A' + r);
  if (blue_row_12) grid.At(12, 40).attr = 0x17;
  return grid;
}

TEST(RendererTest, TheEndLeavesTheCursorWhereThePcCursorStandsAndScrollsNothing) {
  const struct {
    int rows, columns;
    Position cursor;
  } cases[] = {
      {25, 80, {9, 1}},    // after the credits: the shell goes on right below them
      {25, 80, {25, 1}},   // on the bottom row too: the shell's own line end scrolls, not ours
      {25, 80, {25, 12}},  // after a text with no line end
      {40, 120, {9, 1}},   // a larger terminal: the screen is at its top-left
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.rows << "x" << c.columns << " at " << c.cursor.row << "," << c.cursor.column);
    Renderer renderer;
    renderer.SetTerminalSize(c.rows, c.columns);
    ModelTerminal terminal(true, c.rows);
    const Grid grid = EndGrid();
    terminal.Apply(renderer.Frame(grid, {CursorShape::kHidden, c.cursor}));
    const int scrolled = terminal.scrolled();
    const std::string end = renderer.EndBytes();
    terminal.Apply(end);
    EXPECT_EQ(terminal.scrolled(), scrolled);
    EXPECT_EQ(terminal.row(), c.cursor.row);
    EXPECT_EQ(terminal.column(), c.cursor.column);
    ExpectShows(terminal, grid, true);
    EXPECT_TRUE(terminal.cursor_visible());
    EXPECT_EQ(terminal.cursor_style(), 0);
    for (const char* part : {"\x1b[0m", "\x1b[?1036l", "\x1b[?2026l"})
      EXPECT_NE(end.find(part), std::string::npos) << part + 2;
  }
  // A cursor shown where the end comes is where it stays.
  Renderer renderer;
  renderer.Frame(Grid{}, {CursorShape::kHalfBlock, {3, 3}});
  EXPECT_NE(renderer.EndBytes().find("\x1b[3;3H"), std::string::npos);
  // Nothing drawn, nothing moved.
  EXPECT_EQ(Renderer().EndBytes().find('H'), std::string::npos);
}

TEST(RendererTest, ASignalsEndPutsTheCursorBelowTheLastDrawnRow) {
  const struct {
    int rows;
    Grid grid;
    int row;       // where the cursor ends up
    int scrolled;  // lines the end itself scrolls
  } cases[] = {
      {25, EndGrid(), 9, 0},
      {25, EndGrid(/*blue_row_12=*/true), 13, 0},  // a coloured blank is drawn too
      {25, AllBytesGrid(), 25, 1},                 // no row below: one line feed
      {30, AllBytesGrid(), 26, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rows << " rows, to row " << c.row);
    Renderer renderer;
    renderer.SetTerminalSize(c.rows, kColumns);
    ModelTerminal terminal(true, c.rows);
    // Wherever the PC's cursor stood, mid-screen here.
    terminal.Apply(renderer.Frame(c.grid, {CursorShape::kHidden, {5, 30}}));
    const int scrolled = terminal.scrolled();
    terminal.Apply(renderer.SignalEndBytes());
    EXPECT_EQ(terminal.row(), c.row);
    EXPECT_EQ(terminal.column(), 1);
    EXPECT_EQ(terminal.scrolled() - scrolled, c.scrolled);
    EXPECT_TRUE(terminal.cursor_visible());
  }
}

TEST(RendererTest, TooSmallAtTheEndTheLastScreensTextFollowsTheNotice) {
  Grid grid;
  grid.At(1, 1) = Cell{' ', 0x1F};  // a blue blank: no text
  const std::string hello = "Hello, \xfb world";
  for (std::size_t i = 0; i < hello.size(); ++i)
    grid.At(2, 3 + static_cast<int>(i)) = Cell{static_cast<std::uint8_t>(hello[i]), 0x1F};
  grid.At(4, 80).ch = 'Z';
  const std::string modes = "\x1b[0 q\x1b[?25h\x1b[?1036l\x1b[?1036r";
  for (bool utf8 : {true, false}) {
    Renderer renderer({.utf8 = utf8});
    renderer.SetTerminalSize(20, 60);
    renderer.Frame(Grid{}, {});
    // The grid changes while the notice stands (the failure report is written then).
    EXPECT_EQ(renderer.Frame(grid, {CursorShape::kHidden, {5, 1}}), "");
    const std::string check = utf8 ? "\u221a" : "\xfb";
    // Rows 2 and 4 as plain lines below the notice: blank rows left out, trailing blanks
    // dropped, no colours.
    EXPECT_EQ(renderer.EndBytes(), "\x1b[?2026l\x1b[0m\x1b[2H  Hello, " + check + " world\r\n" +
                                       std::string(79, ' ') + "Z\r\n" + modes);
    // A signal only moves below the notice.
    EXPECT_EQ(renderer.SignalEndBytes(), "\x1b[?2026l\x1b[0m\x1b[2H" + modes);
  }
  // One row: the notice is all there is, and a line end goes below it.
  Renderer renderer;
  renderer.SetTerminalSize(1, 60);
  renderer.Frame(grid, {});
  EXPECT_TRUE(renderer.EndBytes().starts_with("\x1b[?2026l\x1b[0m\r\n  Hello"));
}

}  // namespace
}  // namespace quorl
