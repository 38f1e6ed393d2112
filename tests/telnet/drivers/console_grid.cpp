// Prints the console's own grid after the keys in its one argument (C escapes not read: pass
// real bytes), the intro run as the door tests' fake board runs it: 25 lines of 80 attribute
// bytes in hex, one a cell. The web page's browser test compares the page's colours with these.
#include <cstdio>
#include <string>

#include "door/fake_board.h"

int main(int argc, char** argv) {
  const quorl::Grid grid = quorl::test::ConsoleGridAfter(argc > 1 ? std::string(argv[1]) : "");
  for (int row = 1; row <= quorl::kRows; ++row) {
    for (int column = 1; column <= quorl::kColumns; ++column)
      std::printf(column == 1 ? "%02x" : " %02x", grid.At(row, column).attr);
    std::printf("\n");
  }
  return 0;
}
