// Shows the console's grid on a terminal with as few bytes as it can. It keeps a shadow copy of
// what the terminal shows (cells, cursor position, current colours, the cursor's shape and
// visibility) and turns the difference to the grid into one frame of bytes: only changed cells,
// the cheapest cursor move to each run of them, colours only when they change, the whole wrapped
// in synchronized output. An unchanged grid gives an empty frame. It does no I/O: the host writes
// the frame, tests read it.
//
// Glyphs: in a UTF-8 locale every byte is shown as its code page 437 glyph; otherwise the bytes
// go out as they are, except those the terminal would take as control codes. Colours: the PC's
// 16 through the terminal's 16 SGR colours, or the exact VGA colours through 24-bit SGR.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "console/grid.h"

namespace quorl {

struct RenderOptions {
  bool utf8 = true;            // the locale's character set is UTF-8
  bool truecolor = false;      // COLORTERM says truecolor or 24bit
  bool linux_console = false;  // TERM=linux: its own cursor-shape sequence as well as DECSCUSR
  // A BBS terminal (SyncTERM, fTelnet, NetRunner, or a board passing our bytes on): only cursor
  // moves, SGR with the 16 colours (bright as bold) and blink, erase, and show/hide cursor. No
  // wrap is relied on, so an immediate-wrap terminal and a deferred-wrap one show the same
  // screen. Without utf8 the bytes are raw code page 437. truecolor and linux_console are unused.
  bool bbs = false;
};

class Renderer {
 public:
  explicit Renderer(RenderOptions options = {});

  // The terminal's size. A change repaints everything on a cleared screen; below 80 by 25 a
  // one-line notice stands in for the screen until the terminal is large enough again.
  void SetTerminalSize(int rows, int columns);

  // The next frame repaints everything. With `scroll_away`, what the terminal shows is first
  // scrolled up into its scrollback (at start, and when the program comes back from a stop).
  void RepaintAll(bool scroll_away);

  // The bytes that bring the terminal from what it shows to `grid` and `cursor`; empty when
  // nothing changed. The shadow copy then holds what the terminal shows.
  std::string Frame(const Grid& grid, const CursorState& cursor);

  // Sent once when the program takes the terminal: xterm's Alt as an ESC prefix (its old value
  // saved, where the terminal can save it).
  static std::string_view StartBytes();

  // What puts the terminal back at the end: the cursor on the line below the 80 by 25 screen
  // (scrolling one line when the terminal has no more rows), colours reset, the default cursor
  // shape, the cursor shown, xterm's Alt mode back. Without a frame drawn it moves nothing.
  std::string EndBytes() const;

  // The bytes that show one cell's character.
  std::string_view Glyph(std::uint8_t byte) const { return glyphs_[byte]; }

  // The notice shown on a terminal too small for the screen.
  static std::string SmallTerminalNotice(int rows, int columns);

  // In BBS mode: what leaves the caller's terminal as the board expects it (colours reset, the
  // cursor shown at `at`); nothing scrolls.
  std::string BbsEndBytes(Position at) const;

  // The byte a cell's character goes out as in raw code page 437 for a BBS terminal: itself,
  // except the bytes either kind of terminal would act on instead of showing.
  static std::uint8_t BbsRawByte(std::uint8_t byte);

 private:
  static constexpr int kUnknown = -1;

  bool TooSmall() const { return rows_ < kRows || columns_ < kColumns; }
  void PaintCells(std::string& out, const Grid& grid, bool all);
  void MoveTo(std::string& out, int row, int column, const Grid& grid);
  void SetAttribute(std::string& out, int attribute);
  void AppendColor(std::string& out, int pc_color, bool background) const;
  void PaintCursor(std::string& out, const CursorState& cursor);
  std::string BbsFrame(const Grid& grid, const CursorState& cursor);
  void BbsPaintCells(std::string& out, const Grid& grid);
  void BbsPaintLastCell(std::string& out, const Grid& grid);
  void BbsSetAttribute(std::string& out, int attribute);

  RenderOptions options_;
  std::array<std::string, 256> glyphs_;
  int rows_ = kRows;
  int columns_ = kColumns;

  // The shadow: what the terminal shows.
  Grid shown_;
  bool shown_valid_ = false;
  bool scroll_away_ = true;  // the first frame scrolls the terminal's old contents away
  bool drawn_ = false;       // a frame has set up the screen (the end moves below it)
  bool notice_shown_ = false;
  int cursor_row_ = kUnknown;
  int cursor_column_ = kUnknown;  // 81: after a glyph in column 80, the wrap pending
  int attribute_ = kUnknown;
  int cursor_visible_ = kUnknown;
  CursorShape cursor_shape_ = CursorShape::kHidden;
  bool cursor_shape_known_ = false;
};

}  // namespace quorl
