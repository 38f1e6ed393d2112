// Shows the console's grid on a terminal with as few bytes as it can. It keeps a shadow copy of
// what the terminal shows (cells, cursor position, current colours, the cursor's shape and
// visibility) and turns the difference to the grid into one frame of bytes: only changed cells,
// the cheapest cursor move to each run of them, colours only when they change, the whole wrapped
// in synchronized output. An unchanged grid gives an empty frame. It does no I/O: the host writes
// the frame, tests read it.
//
// Glyphs: in UTF-8 every byte is shown as its code page 437 glyph; in raw CP437 the bytes go out
// as they are, except those the terminal would take as control codes. Colours: the PC's 16
// through the terminal's 16 SGR colours, or the exact VGA colours through 24-bit SGR.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "console/grid.h"

namespace quorl {

// The exact VGA colour of PC colour `n` (0 to 15), as 0xRRGGBB.
std::uint32_t VgaColor(int n);

struct RenderOptions {
  bool utf8 = true;            // UTF-8 out (and in); false: raw code page 437 bytes
  bool truecolor = false;      // COLORTERM says truecolor or 24bit
  bool linux_console = false;  // TERM=linux: its own cursor-shape sequence as well as DECSCUSR
  // A BBS terminal (SyncTERM, fTelnet, NetRunner, or a board passing our bytes on): only cursor
  // moves, SGR with the 16 colours (bright as bold) and blink, erase, and show/hide cursor. No
  // wrap is relied on, so an immediate-wrap terminal and a deferred-wrap one show the same
  // screen. Without utf8 the bytes are raw code page 437. truecolor and linux_console are unused.
  bool bbs = false;
  // In BBS mode: the caller's terminal is xterm-like after all (a UTF-8 terminal, or one whose
  // keys have shown it so) and gets the cursor's shape, as the local program's terminal does.
  // BBS terminals (SyncTERM, an ANSI-BBS terminal) do not know the sequence and never get it.
  bool bbs_cursor_shapes = false;
  // A screen of exactly 24 rows (and 80 columns or more) is offered to go on with 24 of the 25
  // rows: the notice says that ENTER does it, and the host takes that key (AcceptShortView).
  bool offer_short_view = false;
};

class Renderer {
 public:
  explicit Renderer(RenderOptions options = {});

  // The terminal's size. A change repaints everything on a cleared screen; below 80 by 25 a
  // notice stands in for the screen until the terminal is large enough again.
  void SetTerminalSize(int rows, int columns);

  // The 24-row view: on a screen of 24 rows the terminal shows 24 consecutive rows of the grid,
  // those that hold the PC cursor's row (or the row a frame asks for), moving by a row only when
  // that row would leave the view. Once accepted it holds for every later time the screen is 24
  // rows; the grid itself stays 25 rows.
  bool OffersShortView() const;
  void AcceptShortView();
  bool ShortView() const;

  // In BBS mode: from the next frame on, the cursor's shape goes out (bbs_cursor_shapes).
  void AllowCursorShapes();

  // The next frame repaints everything. With `scroll_away`, what the terminal shows is first
  // scrolled up into its scrollback (at start, and when the program comes back from a stop).
  void RepaintAll(bool scroll_away);

  // The bytes that bring the terminal from what it shows to `grid` and `cursor`; empty when
  // nothing changed. The shadow copy then holds what the terminal shows. A hidden cursor's place
  // is where the PC's cursor stands: the end leaves the terminal's cursor there. `keep_in_view`,
  // when not 0, is the grid row the 24-row view must show rather than the cursor's.
  std::string Frame(const Grid& grid, const CursorState& cursor, int keep_in_view = 0);

  // Below 80 by 25 the notice stands in for the screen, unless the 24-row view is on.
  bool TooSmall() const { return (rows_ < kRows || columns_ < kColumns) && !ShortView(); }

  // Sent once when the program takes the terminal: xterm's Alt as an ESC prefix (its old value
  // saved, where the terminal can save it).
  static std::string_view StartBytes();

  // What puts the terminal back at the program's own end (the credits, a failure report, the
  // break): the terminal's cursor where the last frame's cursor stands, as the PC's cursor stood,
  // so the shell goes on right there and nothing scrolls; colours reset, the default cursor shape,
  // the cursor shown, xterm's Alt mode back. While the notice stands in for the screen, the rows
  // of the last screen that hold text follow the notice as plain lines instead, so it is not lost
  // from view. Without a frame drawn it moves nothing.
  std::string EndBytes() const;

  // The same for an end the program did not choose (a signal, the terminal's settings handed
  // back at a stop): the cursor on the line below the last drawn row, whatever the program was
  // doing, so the shell's lines never land inside the screen; on a terminal with no more rows
  // that is one line feed, which scrolls one row up.
  std::string SignalEndBytes() const;

  // The bytes that show one cell's character.
  std::string_view Glyph(std::uint8_t byte) const { return glyphs_[byte]; }

  // The notice shown on a terminal too small for the screen.
  static std::string SmallTerminalNotice(int rows, int columns);
  // Its second line where the 24-row view is offered.
  static constexpr std::string_view kShortViewOffer =
      "Make the window taller, or press ENTER to go on with 24 rows.";

  // In BBS mode: what leaves the caller's terminal as the board expects it (colours reset, the
  // cursor shown at `at`, in its default shape where shapes were sent); nothing scrolls.
  std::string BbsEndBytes(Position at) const;

  // The byte a cell's character goes out as in raw code page 437 for a BBS terminal: itself,
  // except the bytes either kind of terminal would act on instead of showing.
  static std::uint8_t BbsRawByte(std::uint8_t byte);

 private:
  static constexpr int kUnknown = -1;

  void AppendEndModes(std::string& out) const;
  void AppendBelowNotice(std::string& out) const;
  void AppendPlainRows(std::string& out) const;
  int LastDrawnRow() const;
  int NoticeRows() const { return OffersShortView() ? 2 : 1; }
  std::string Draw(const Grid& grid, const CursorState& cursor);
  void PaintCells(std::string& out, const Grid& grid);
  int PaintBlanks(std::string& out, const Grid& grid, int row, int column);
  void MoveTo(std::string& out, int row, int column, const Grid& grid);
  void SetAttribute(std::string& out, int attribute);
  void AppendSgr(std::string& out, int attribute) const;
  void AppendBbsSgr(std::string& out, int attribute) const;
  void AppendColor(std::string& out, int pc_color, bool background) const;
  void PaintCursor(std::string& out, const CursorState& cursor);
  void BbsPaintLastCell(std::string& out, const Grid& grid);
  std::string_view ClearScreen() const;
  std::string Synchronized(std::string frame) const;

  RenderOptions options_;
  std::array<std::string, 256> glyphs_;
  int rows_ = kRows;
  int columns_ = kColumns;
  bool short_view_accepted_ = false;
  // The terminal's rows that show the grid, and the grid rows above them (the 24-row view shows
  // grid rows top_ + 1 to top_ + 24 as terminal rows 1 to 24).
  int view_rows_ = kRows;
  int top_ = 0;

  // The shadow: what the terminal shows, in the terminal's rows (while the notice stands, the grid
  // it stands in for).
  Grid shown_;
  bool shown_valid_ = false;
  bool scroll_away_ = true;  // the first frame scrolls the terminal's old contents away
  bool drawn_ = false;       // a frame has set up the screen (the end moves below it)
  bool notice_shown_ = false;
  Position end_cursor_;  // where the last frame's cursor stands, shown or not
  int cursor_row_ = kUnknown;
  int cursor_column_ = kUnknown;  // 81: after a glyph in column 80, the wrap pending
  int attribute_ = kUnknown;
  int cursor_visible_ = kUnknown;
  CursorShape cursor_shape_ = CursorShape::kHidden;
  bool cursor_shape_known_ = false;
};

}  // namespace quorl
