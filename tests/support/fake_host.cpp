/*
 * Turns grid cells into plain strings, so tests can compare screens as text.
 */
#include "support/fake_host.h"

namespace quorl::test {

std::string RowText(const Grid& grid, int row) {
  std::string line;
  for (int c = 1; c <= kColumns; ++c) line += static_cast<char>(grid.At(row, c).ch);
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

std::string ScreenText(const Grid& grid, int first_row, int last_row) {
  std::string text;
  // The bar marks where the trimmed row ends; a blank row gives "|" alone.
  for (int r = first_row; r <= last_row; ++r) text += RowText(grid, r) + "|\n";
  return text;
}

}  // namespace quorl::test
