// The PC text screen as a plain value: 25 rows of 80 cells, each a code page 437 character byte and
// a PC attribute byte (foreground in bits 0-3, background in bits 4-6, blink in bit 7). It knows
// nothing of terminals; the console writes into it and the terminal layer shows it.
#pragma once

#include <array>
#include <cstdint>

namespace quorl {

inline constexpr int kRows = 25;
inline constexpr int kColumns = 80;
inline constexpr int kWindowBottom = 24;  // rows 1 to 24 form the text window; row 25 never scrolls
inline constexpr std::uint8_t kDefaultAttribute = 0x07;

struct Cell {
  std::uint8_t ch = ' ';
  std::uint8_t attr = kDefaultAttribute;
  friend bool operator==(const Cell&, const Cell&) = default;
};

// A screen position counted from 1; the console's column may also be 81, the pending wrap.
struct Position {
  int row = 1;
  int column = 1;
  friend bool operator==(const Position&, const Position&) = default;
};

class Grid {
 public:
  Cell& At(int row, int column) { return cells_[Index(row, column)]; }
  const Cell& At(int row, int column) const { return cells_[Index(row, column)]; }

  // Moves rows top+1..bottom up by one and fills row bottom with `fill`.
  void ScrollUp(int top, int bottom, Cell fill) {
    for (int r = top; r < bottom; ++r)
      for (int c = 1; c <= kColumns; ++c) At(r, c) = At(r + 1, c);
    FillRow(bottom, fill);
  }
  void FillRow(int row, Cell fill) {
    for (int c = 1; c <= kColumns; ++c) At(row, c) = fill;
  }
  void Fill(Cell fill) { cells_.fill(fill); }

  friend bool operator==(const Grid&, const Grid&) = default;

 private:
  static int Index(int row, int column) { return (row - 1) * kColumns + (column - 1); }
  std::array<Cell, kRows * kColumns> cells_{};
};

// How the terminal's cursor is shown: hidden, or at a cell as an underline or a lower-half block.
enum class CursorShape { kHidden, kUnderline, kHalfBlock };

struct CursorState {
  CursorShape shape = CursorShape::kHidden;
  Position at;  // always a real cell: column 1 to 80
  friend bool operator==(const CursorState&, const CursorState&) = default;
};

}  // namespace quorl
