// The child-output interpreter: bytes in, the screen and cursor they leave. Every case runs twice,
// once in one piece and once a byte at a time, since a child's output arrives in arbitrary chunks.
#include "terminal/ansi_interpreter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_host.h"

namespace quorl {
namespace {

using test::RowText;

struct Result {
  Grid grid;
  Position cursor;
  int scrolls = 0;
  int bells = 0;
};

Result Interpret(std::string_view bytes, Position start = {1, 1}, bool bytewise = false,
                 const Grid& before = Grid{}) {
  Result r{before, {}, 0, 0};
  ChildScreen screen(r.grid, start, [&r] { ++r.bells; });
  AnsiParser parser(screen);
  if (bytewise) {
    for (char c : bytes) parser.Feed(static_cast<std::uint8_t>(c));
  } else {
    parser.Feed(bytes);
  }
  r.cursor = screen.Cursor();
  r.scrolls = screen.Scrolls();
  return r;
}

// The rows a case looks at, each trailing-blank trimmed and ended by '|'.
std::string Rows(const Grid& grid, int first, int last) {
  std::string text;
  for (int r = first; r <= last; ++r) text += RowText(grid, r) + "|";
  return text;
}

struct ScreenCase {
  const char* name;
  std::string input;
  Position start;
  int first_row, last_row;
  std::string rows;
  Position cursor;
};

// An escape sequence as a person reads it in a failure message.
std::string Printable(std::string_view bytes) {
  std::string out;
  for (char c : bytes) out += c == '\x1b' ? std::string("^[") : std::string(1, c);
  return out;
}

std::string Repeat(char c, int n) { return std::string(static_cast<std::size_t>(n), c); }

TEST(AnsiInterpreterTest, SequencesLeaveTheseCellsAndCursor) {
  const std::string eighty = Repeat('x', 80);
  const ScreenCase cases[] = {
      {"plain glyphs", "AB", {1, 1}, 1, 1, "AB|", {1, 3}},
      {"starts at the given cursor", "AB", {3, 5}, 3, 3, "    AB|", {3, 7}},
      {"CR LF", "AB\r\nC", {1, 1}, 1, 2, "AB|C|", {2, 2}},
      {"LF keeps the column", "AB\nC", {1, 1}, 1, 2, "AB|  C|", {2, 4}},
      {"BS steps back", "AB\bC", {1, 1}, 1, 1, "AC|", {1, 3}},
      {"BS stops at column 1", "\b\bA", {1, 1}, 1, 1, "A|", {1, 2}},
      {"TAB writes blanks to the next stop", "A\tB", {1, 1}, 1, 1, "A       B|", {1, 10}},
      {"column 80 wraps at once", eighty, {1, 1}, 1, 2, eighty + "||", {2, 1}},
      {"80 glyphs then CR LF leave a blank row",
       eighty + "\r\nA",
       {1, 1},
       1,
       3,
       eighty + "||A|",
       {3, 2}},
      {"cursor position", "\x1b[5;10HX", {1, 1}, 5, 5, "         X|", {5, 11}},
      {"cursor position with f", "\x1b[2;3fX", {1, 1}, 2, 2, "  X|", {2, 4}},
      {"cursor position defaults to home", "\x1b[9;9H\x1b[HX", {1, 1}, 1, 1, "X|", {1, 2}},
      {"missing row means 1", "\x1b[;5HX", {9, 9}, 1, 1, "    X|", {1, 6}},
      {"zeros mean 1", "\x1b[0;0HX", {9, 9}, 1, 1, "X|", {1, 2}},
      {"cursor position clamps", "\x1b[99;99H", {1, 1}, 1, 1, "|", {25, 80}},
      {"huge values clamp", "\x1b[99999999999999999999;3HX", {1, 1}, 25, 25, "  X|", {25, 4}},
      {"up", "\x1b[3A", {10, 10}, 1, 1, "|", {7, 10}},
      {"down", "\x1b[3B", {10, 10}, 1, 1, "|", {13, 10}},
      {"forward", "\x1b[3C", {10, 10}, 1, 1, "|", {10, 13}},
      {"back", "\x1b[3D", {10, 10}, 1, 1, "|", {10, 7}},
      {"moves default to 1", "\x1b[A\x1b[0C", {10, 10}, 1, 1, "|", {9, 11}},
      {"up stops at row 1", "\x1b[99A", {10, 10}, 1, 1, "|", {1, 10}},
      {"down stops at row 25, no scroll", "\x1b[99B", {10, 10}, 1, 1, "|", {25, 10}},
      {"forward stops at column 80", "\x1b[99C", {10, 10}, 1, 1, "|", {10, 80}},
      {"back stops at column 1", "\x1b[99D", {10, 10}, 1, 1, "|", {10, 1}},
      {"2J clears and homes", "AB\x1b[5;5HCD\x1b[2J", {1, 1}, 1, 5, "|||||", {1, 1}},
      {"0J clears to the end", "ABCD\r\nEFGH\x1b[1;3H\x1b[J", {1, 1}, 1, 2, "AB||", {1, 3}},
      {"1J clears from the start", "ABCD\r\nEFGH\x1b[2;2H\x1b[1J", {1, 1}, 1, 2, "|  GH|", {2, 2}},
      {"K clears to the line's end", "ABCDEF\x1b[1;3H\x1b[K", {1, 1}, 1, 1, "AB|", {1, 3}},
      {"1K clears from the line's start",
       "ABCDEF\x1b[1;3H\x1b[1K",
       {1, 1},
       1,
       1,
       "   DEF|",
       {1, 3}},
      {"2K clears the line", "ABCDEF\r\nGH\x1b[1;3H\x1b[2K", {1, 1}, 1, 2, "|GH|", {1, 3}},
      {"save and restore", "\x1b[5;5H\x1b[s\x1b[10;10HY\x1b[uX", {1, 1}, 5, 5, "    X|", {5, 6}},
      {"restore without save goes to the start", "AB\x1b[u", {3, 3}, 3, 3, "  AB|", {3, 3}},
      {"private modes swallowed", "A\x1b[?7hB\x1b[=7lC", {1, 1}, 1, 1, "ABC|", {1, 4}},
      {"unknown finals swallowed",
       "A\x1b[6nB\x1b[0;1;2;3tC\x1b[1pD",
       {1, 1},
       1,
       1,
       "ABCD|",
       {1, 5}},
      {"intermediates swallowed", "A\x1b[0 qB\x1b[1\"pC", {1, 1}, 1, 1, "ABC|", {1, 4}},
      {"sub-parameters swallowed", "A\x1b[4:3mB\x1b[5:1HC", {1, 1}, 1, 1, "ABC|", {1, 4}},
      {"ESC and its next byte dropped",
       "A\x1b"
       "cB\x1b(0C",
       {1, 1},
       1,
       1,
       "AB0C|",
       {1, 5}},
      {"ESC inside a sequence starts anew", "\x1b[3\x1b[2;2HX", {1, 1}, 2, 2, " X|", {2, 3}},
      {"control inside a sequence ends it and acts", "AB\x1b[3\rX", {1, 1}, 1, 1, "XB|", {1, 2}},
      {"glyph inside a sequence ends it", "\x1b[3\xdbX", {1, 1}, 1, 1, "\xdbX|", {1, 3}},
      {"overlong parameter list keeps its first",
       "\x1b[1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16;17;18HX",
       {1, 1},
       1,
       1,
       " X|",
       {1, 3}},
      {"control bytes are glyphs",
       "\x01\x0b\x0c\x0e\x1a\x1f\x7f",
       {1, 1},
       1,
       1,
       "\x01\x0b\x0c\x0e\x1a\x1f\x7f|",
       {1, 8}},
      {"BEL does not move", "A\aB", {1, 1}, 1, 1, "AB|", {1, 3}},
  };
  for (const ScreenCase& c : cases) {
    for (bool bytewise : {false, true}) {
      const Result r = Interpret(c.input, c.start, bytewise);
      EXPECT_EQ(Rows(r.grid, c.first_row, c.last_row), c.rows)
          << c.name << (bytewise ? " (bytewise)" : "") << ": " << Printable(c.input);
      EXPECT_EQ(r.cursor, c.cursor) << c.name << (bytewise ? " (bytewise)" : "");
      EXPECT_EQ(r.scrolls, 0) << c.name;
    }
  }
}

TEST(AnsiInterpreterTest, GraphicRenditionGivesPcAttributes) {
  struct Case {
    const char* sgr;
    std::uint8_t attr;
  } cases[] = {
      {"", 0x07},
      {"\x1b[1m", 0x0F},
      {"\x1b[5m", 0x87},
      {"\x1b[7m", 0x70},
      {"\x1b[30m", 0x00},
      {"\x1b[31m", 0x04},
      {"\x1b[32m", 0x02},
      {"\x1b[33m", 0x06},
      {"\x1b[34m", 0x01},
      {"\x1b[35m", 0x05},
      {"\x1b[36m", 0x03},
      {"\x1b[37m", 0x07},
      {"\x1b[41m", 0x47},
      {"\x1b[44m", 0x17},
      {"\x1b[33;44m", 0x16},
      {"\x1b[1;33;44m", 0x1E},
      {"\x1b[1;5;37;41m", 0xCF},
      {"\x1b[1;31m\x1b[0m", 0x07},
      {"\x1b[1;31;44m\x1b[m", 0x07},
      {"\x1b[1;22m", 0x07},
      {"\x1b[5;25m", 0x07},
      {"\x1b[7;27m", 0x07},
      {"\x1b[32;39m", 0x07},
      {"\x1b[42;49m", 0x07},
      {"\x1b[7;31m", 0x40},
      {"\x1b[7;1m", 0x78},
      {"\x1b[4;8;90m", 0x07},
      {"\x1b[38;5;1m", 0x07},
      {"\x1b[38;2;1;5;7;31m", 0x04},
      {"\x1b[48;5;5;1m", 0x0F},
  };
  for (const Case& c : cases) {
    const Result r = Interpret(std::string(c.sgr) + "X");
    EXPECT_EQ(r.grid.At(1, 1), (Cell{'X', c.attr})) << "after " << Printable(c.sgr);
  }
}

TEST(AnsiInterpreterTest, ErasesFillWithTheCurrentAttribute) {
  Result r = Interpret("\x1b[44m\x1b[2J");
  for (int row : {1, 13, 25})
    for (int column : {1, 40, 80}) EXPECT_EQ(r.grid.At(row, column), (Cell{' ', 0x17}));
  r = Interpret("ABC\x1b[1;2H\x1b[41m\x1b[K");
  EXPECT_EQ(r.grid.At(1, 1), (Cell{'A', 0x07}));
  EXPECT_EQ(r.grid.At(1, 2), (Cell{' ', 0x47}));
  EXPECT_EQ(r.grid.At(1, 80), (Cell{' ', 0x47}));
  EXPECT_EQ(r.grid.At(2, 1), (Cell{' ', 0x07}));
}

TEST(AnsiInterpreterTest, MovingPastRow25ScrollsAllRows) {
  Grid before;
  before.At(1, 1).ch = 'T';
  before.At(2, 1).ch = 'S';
  before.At(25, 1).ch = 'B';

  // LF on row 25: everything moves up one, row 25 included, and a blank row comes in.
  Result r = Interpret("\x1b[25;5H\x1b[44m\n", {1, 1}, false, before);
  EXPECT_EQ(r.scrolls, 1);
  EXPECT_EQ(r.grid.At(1, 1).ch, 'S');
  EXPECT_EQ(r.grid.At(24, 1).ch, 'B');
  EXPECT_EQ(r.grid.At(25, 1), (Cell{' ', 0x17}));
  EXPECT_EQ(r.cursor, (Position{25, 5}));

  // A glyph in the bottom-right cell wraps at once, and so scrolls at once.
  r = Interpret("\x1b[25;80HZ", {1, 1}, false, before);
  EXPECT_EQ(r.scrolls, 1);
  EXPECT_EQ(r.grid.At(24, 80).ch, 'Z');
  EXPECT_EQ(r.grid.At(24, 1).ch, 'B');
  EXPECT_EQ(r.cursor, (Position{25, 1}));

  // Cell (25, 79) is the last one that can be written without a scroll.
  r = Interpret("\x1b[25;79HZ", {1, 1}, false, before);
  EXPECT_EQ(r.scrolls, 0);
  EXPECT_EQ(r.cursor, (Position{25, 80}));
}

TEST(AnsiInterpreterTest, BelRingsTheBell) {
  EXPECT_EQ(Interpret("\a\a").bells, 2);
  EXPECT_EQ(Interpret("\x1b[\a").bells, 1) << "a BEL ends an unfinished sequence and rings";
}

TEST(AnsiInterpreterTest, EndlessSequenceStaysBounded) {
  // A parameter that never ends, then a real sequence: the cursor is still where it belongs.
  std::string input = "\x1b[" + Repeat('9', 200000) + ";" + Repeat(';', 100000) + "H";
  input += "\x1b[3;4HX";
  const Result r = Interpret(input);
  EXPECT_EQ(r.grid.At(3, 4).ch, 'X');
  EXPECT_EQ(r.cursor, (Position{3, 5}));
}

}  // namespace
}  // namespace quorl
