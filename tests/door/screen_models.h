// Two models of a caller's terminal that the door's output is read into, and the grid each ends
// up showing:
//   - an immediate-wrap ANSI-BBS screen, as SyncTERM and fTelnet behave: the project's own
//     child-output interpreter (a glyph in column 80 moves the cursor on at once, and the last
//     cell of row 25 scrolls the screen), with insert-character added as those terminals have it;
//   - a deferred-wrap VT screen, as xterm and tmux behave: pyte, driven by pyte_screen.py.
// Bytes in UTF-8 are read back into code page 437 first, so both give the console's own grid.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "console/grid.h"
#include "terminal/ansi_interpreter.h"

namespace quorl::test {

// The immediate-wrap screen, fed incrementally.
class BbsScreenModel {
 public:
  explicit BbsScreenModel(bool utf8);
  ~BbsScreenModel();
  void Feed(std::string_view bytes);
  const Grid& Screen() const { return grid_; }
  Position Cursor() const;
  int Scrolls() const;

 private:
  class Model;
  bool utf8_;
  std::string pending_utf8_;  // an incomplete UTF-8 character from the last chunk
  Grid grid_;
  std::unique_ptr<Model> screen_;
  std::unique_ptr<AnsiParser> parser_;
};

struct PyteScreen {
  Grid grid;
  int scrolled = 0;
  // Cells in one of the terminal's own default colours rather than a colour we named: a glyph in
  // the default foreground, or anything on the default background.
  int default_colours = 0;
};

// The deferred-wrap screen of all of `bytes`; nothing when pyte cannot be run.
std::optional<PyteScreen> ReadWithPyte(std::string_view bytes, bool utf8);

// Whether pyte can be run here (Debian's python3-pyte).
bool PyteAvailable();

// A grid as text for failure messages: one row per line, each cell's glyph (as UTF-8), and the
// attribute of the first cell of each run of one attribute.
std::string GridPicture(const Grid& grid);

// The first differing cell of two grids, as "row r column c: 'x' 07 instead of 'y' 1f".
std::string FirstDifference(const Grid& got, const Grid& want);

// A UTF-8 text as code page 437 bytes ('?' where a character has no byte).
std::string Utf8ToCp437(std::string_view utf8);

}  // namespace quorl::test
