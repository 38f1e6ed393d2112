#include "terminal/renderer.h"

#include <algorithm>
#include <cstdlib>

#include "console/cp437.h"

namespace quorl {

namespace {

constexpr std::string_view kSyncBegin = "\x1b[?2026h";
constexpr std::string_view kSyncEnd = "\x1b[?2026l";
constexpr std::string_view kHideCursor = "\x1b[?25l";
constexpr std::string_view kShowCursor = "\x1b[?25h";
constexpr std::size_t kBareFrameBytes = 32;

// PC colour numbers are IRGB, SGR's are RGB with red first; the permutation is its own inverse.
constexpr int kPcToAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// The VGA palette, for 24-bit colour.
struct Rgb {
  int r, g, b;
};
constexpr Rgb kVga[16] = {
    {0x00, 0x00, 0x00}, {0x00, 0x00, 0xAA}, {0x00, 0xAA, 0x00}, {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00}, {0xAA, 0x00, 0xAA}, {0xAA, 0x55, 0x00}, {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF},
};

// Outside UTF-8, the bytes a terminal would act on instead of showing (C0, DEL, and 9Bh, the
// one-byte CSI of the Linux console and of xterm in an 8-bit locale) get a look-alike.
constexpr char kControlLookAlike[33] = " @@******oo????*><|!PS-|^v><L-^v";

void AppendNumber(std::string& out, int n) { out += std::to_string(n); }

// CSI with an optional count and a final byte; a count of 1 is left out.
void AppendCsiCount(std::string& out, int n, char final_byte) {
  out += "\x1b[";
  if (n != 1) AppendNumber(out, n);
  out += final_byte;
}

std::string CursorPosition(int row, int column) {
  std::string s = "\x1b[";
  if (row != 1 || column != 1) AppendNumber(s, row);
  if (column != 1) {
    s += ';';
    AppendNumber(s, column);
  }
  s += 'H';
  return s;
}

}  // namespace

Renderer::Renderer(RenderOptions options) : options_(options) {
  for (int b = 0; b < 256; ++b) {
    std::string& glyph = glyphs_[b];
    if (options_.utf8) {
      // 0 and 255 are blanks on the PC; U+00A0 would invite odd handling, a space does not.
      AppendUtf8(glyph, b == 255 ? U' ' : Cp437ToUnicode(static_cast<std::uint8_t>(b)));
    } else if (options_.bbs) {
      glyph.push_back(static_cast<char>(BbsRawByte(static_cast<std::uint8_t>(b))));
    } else if (b < 32) {
      glyph.push_back(kControlLookAlike[b]);
    } else if (b == 127) {
      glyph.push_back('^');
    } else if (b == 0x9B) {
      glyph.push_back('c');
    } else {
      glyph.push_back(static_cast<char>(b));
    }
  }
}

void Renderer::SetTerminalSize(int rows, int columns) {
  if (rows <= 0 || columns <= 0) rows = kRows, columns = kColumns;  // size unknown: assume ours
  if (rows == rows_ && columns == columns_) return;
  rows_ = rows;
  columns_ = columns;
  notice_shown_ = false;
  if (shown_valid_) {
    shown_valid_ = false;
    scroll_away_ = false;  // a resize repaints on a cleared screen
  }
}

bool Renderer::OffersShortView() const {
  return options_.offer_short_view && !short_view_accepted_ && rows_ == kRows - 1 &&
         columns_ >= kColumns;
}

void Renderer::AcceptShortView() {
  if (!OffersShortView()) return;
  short_view_accepted_ = true;
  notice_shown_ = false;
  shown_valid_ = false;
  scroll_away_ = false;
}

bool Renderer::ShortView() const {
  return short_view_accepted_ && rows_ == kRows - 1 && columns_ >= kColumns;
}

void Renderer::AllowCursorShapes() {
  if (options_.bbs_cursor_shapes) return;
  options_.bbs_cursor_shapes = true;
  cursor_shape_known_ = false;
}

void Renderer::RepaintAll(bool scroll_away) {
  shown_valid_ = false;
  scroll_away_ = scroll_away;
  notice_shown_ = false;
}

std::string_view Renderer::StartBytes() { return "\x1b[?1036s\x1b[?1036h"; }

std::string Renderer::SmallTerminalNotice(int rows, int columns) {
  return "QuOrL needs an 80x25 terminal: this one is " + std::to_string(columns) + "x" +
         std::to_string(rows);
}

namespace {

// A cell that shows nothing: a blank glyph (0, 32 and 255 all are) on a black background.
bool BlankGlyph(std::uint8_t ch) { return ch == ' ' || ch == 0 || ch == 255; }
bool BlankCell(const Cell& cell) { return BlankGlyph(cell.ch) && (cell.attr & 0x70) == 0; }

int Background(int attribute) { return attribute & 0x70; }

// Whether two cells look the same: a blank shows only its background, whatever its foreground
// and blink.
bool SameLook(const Cell& a, const Cell& b) {
  if (BlankGlyph(a.ch) && BlankGlyph(b.ch)) return Background(a.attr) == Background(b.attr);
  return a == b;
}

bool BlankIn(const Cell& cell, int background) {
  return BlankGlyph(cell.ch) && Background(cell.attr) == background;
}

// The background most blanks of the grid's first `rows` rows (those the terminal shows) have:
// the screen is cleared to it.
int CommonBackground(const Grid& grid, int rows) {
  std::array<int, 8> count{};
  for (int r = 1; r <= rows; ++r)
    for (int c = 1; c <= kColumns; ++c)
      if (const Cell& cell = grid.At(r, c); BlankGlyph(cell.ch)) ++count[(cell.attr >> 4) & 7];
  return static_cast<int>(std::max_element(count.begin(), count.end()) - count.begin()) << 4;
}

int Digits(int n) { return n >= 10 ? 2 : 1; }

}  // namespace

void Renderer::AppendEndModes(std::string& out) const {
  out += "\x1b[0 q";
  if (options_.linux_console) out += "\x1b[?0c";
  out += kShowCursor;
  out += "\x1b[?1036l\x1b[?1036r";
}

void Renderer::AppendBelowNotice(std::string& out) const {
  out += rows_ > NoticeRows() ? CursorPosition(NoticeRows() + 1, 1) : std::string("\r\n");
}

// The screen's rows that hold a glyph, each as one plain line: blanks at the end dropped, no
// colours, a line end after each. Blank rows are left out, so that as much as can fits on the
// small terminal; the terminal wraps a line wider than it.
void Renderer::AppendPlainRows(std::string& out) const {
  for (int r = 1; r <= kRows; ++r) {
    int end = kColumns;
    while (end > 0 && BlankGlyph(shown_.At(r, end).ch)) --end;
    if (end == 0) continue;
    for (int c = 1; c <= end; ++c) out += glyphs_[shown_.At(r, c).ch];
    out += "\r\n";
  }
}

int Renderer::LastDrawnRow() const {
  for (int r = view_rows_; r >= 1; --r)
    for (int c = 1; c <= kColumns; ++c)
      if (!BlankCell(shown_.At(r, c))) return r;
  return 0;
}

std::string Renderer::EndBytes() const {
  std::string out(kSyncEnd);  // should a frame have been cut short
  out += "\x1b[0m";
  if (drawn_) {
    if (TooSmall()) {
      AppendBelowNotice(out);
      AppendPlainRows(out);
    } else {
      // The screen is drawn at the top-left of any terminal large enough: the PC's row and column
      // are the terminal's.
      out += CursorPosition(end_cursor_.row, std::clamp(end_cursor_.column, 1, kColumns));
    }
  }
  AppendEndModes(out);
  return out;
}

std::string Renderer::SignalEndBytes() const {
  std::string out(kSyncEnd);
  out += "\x1b[0m";
  if (drawn_) {
    if (TooSmall()) {
      AppendBelowNotice(out);
    } else if (const int below = LastDrawnRow() + 1; below <= rows_) {
      out += CursorPosition(below, 1);
    } else {
      out += CursorPosition(rows_, 1);
      out += "\r\n";
    }
  }
  AppendEndModes(out);
  return out;
}

void Renderer::AppendColor(std::string& out, int pc_color, bool background) const {
  if (options_.truecolor) {
    const Rgb& c = kVga[pc_color];
    out += background ? "48;2;" : "38;2;";
    AppendNumber(out, c.r);
    out += ';';
    AppendNumber(out, c.g);
    out += ';';
    AppendNumber(out, c.b);
    return;
  }
  const int ansi = kPcToAnsi[pc_color & 7];
  if (background)
    AppendNumber(out, 40 + ansi);
  else
    AppendNumber(out, (pc_color & 8 ? 90 : 30) + ansi);
}

void Renderer::SetAttribute(std::string& out, int attribute) {
  if (attribute == attribute_) return;
  out += "\x1b[";
  if (options_.bbs)
    AppendBbsSgr(out, attribute);
  else
    AppendSgr(out, attribute);
  out += 'm';
  attribute_ = attribute;
}

void Renderer::AppendSgr(std::string& out, int attribute) const {
  const int fg = attribute & 15, bg = (attribute >> 4) & 7;
  const bool blink = attribute & 0x80;
  bool first = true;
  auto add = [&out, &first](auto append) {
    if (!first) out += ';';
    first = false;
    append();
  };
  if (attribute_ == kUnknown) {
    // From whatever the terminal had: everything reset, then all of ours.
    add([&] { out += '0'; });
    if (blink) add([&] { out += '5'; });
    add([&] { AppendColor(out, fg, false); });
    add([&] { AppendColor(out, bg, true); });
  } else {
    const int old_fg = attribute_ & 15, old_bg = (attribute_ >> 4) & 7;
    const bool old_blink = attribute_ & 0x80;
    if (blink != old_blink) add([&] { out += blink ? "5" : "25"; });
    if (fg != old_fg) {
      // The Linux console shows 90-97 as bold 30-37 and keeps the bold for a later 30-37.
      if (!options_.truecolor && (old_fg & 8) && !(fg & 8)) add([&] { out += "22"; });
      add([&] { AppendColor(out, fg, false); });
    }
    if (bg != old_bg) add([&] { AppendColor(out, bg, true); });
  }
}

void Renderer::MoveTo(std::string& out, int row, int column, const Grid& grid) {
  const int from_row = cursor_row_, from_column = cursor_column_;
  if (from_row == row && from_column == column) return;

  std::string best = CursorPosition(row, column);
  auto consider = [&best](std::string candidate) {
    if (candidate.size() < best.size()) best = std::move(candidate);
  };
  if (from_row != kUnknown) {
    const bool pending_wrap = from_column > kColumns;  // relative moves are unreliable there
    auto from_line_start = [&](std::string prefix) {
      if (column > 1) AppendCsiCount(prefix, column - 1, 'C');
      return prefix;
    };
    if (from_row == row) {
      consider(from_line_start("\r"));
      if (!pending_wrap) {
        std::string move;
        AppendCsiCount(move, std::abs(column - from_column), column > from_column ? 'C' : 'D');
        consider(move);
        // A backspace or two step back for less (every terminal moves left on BS, none erases).
        if (column < from_column && from_column - column <= 2)
          consider(std::string(static_cast<std::size_t>(from_column - column), '\b'));
        // Rewriting the cells in between costs less than a move when they are few and already
        // in the current colours (a blank only in the current background).
        if (column > from_column && attribute_ != kUnknown) {
          std::string cells;
          bool same_colours = true;
          for (int c = from_column; c < column && same_colours; ++c) {
            const Cell& cell = grid.At(row, c);
            same_colours = SameLook(cell, Cell{cell.ch, static_cast<std::uint8_t>(attribute_)});
            cells += glyphs_[cell.ch];
          }
          if (same_colours) consider(cells);
        }
      }
    } else if (row == from_row + 1) {
      consider(from_line_start("\r\n"));
    }
    if (!pending_wrap && column == from_column && row != from_row) {
      std::string move;
      AppendCsiCount(move, std::abs(row - from_row), row > from_row ? 'B' : 'A');
      consider(move);
    }
  }
  out += best;
  cursor_row_ = row;
  cursor_column_ = column;
}

void Renderer::PaintCells(std::string& out, const Grid& grid) {
  for (int r = 1; r <= view_rows_; ++r) {
    for (int c = 1; c <= kColumns; ++c) {
      const Cell& cell = grid.At(r, c);
      if (SameLook(cell, shown_.At(r, c))) continue;
      if (BlankGlyph(cell.ch)) {
        c = PaintBlanks(out, grid, r, c);
        continue;
      }
      if (options_.bbs && r == view_rows_ && c == kColumns) {
        BbsPaintLastCell(out, grid);
        continue;
      }
      MoveTo(out, r, c, grid);
      SetAttribute(out, cell.attr);
      out += glyphs_[cell.ch];
      shown_.At(r, c) = cell;
      if (options_.bbs && c == kColumns) {
        cursor_row_ = cursor_column_ = kUnknown;  // on the next row, or still on this one
      } else {
        ++cursor_column_;  // after column 80 this is 81: the terminal's wrap is pending
      }
    }
  }
}

// A run of blanks in one background, from the changed blank at `column`: written as blanks, or
// erased with the terminal's own erase, to the end of the line (EL) or for a count of cells (ECH),
// whichever is shorter. xterm, tmux, the Linux console and the BBS terminals all fill erased
// cells with the current background, so that is set first; the foreground stays as it is, since
// a blank does not show it. Answers the last column it dealt with.
int Renderer::PaintBlanks(std::string& out, const Grid& grid, int row, int column) {
  const int background = Background(grid.At(row, column).attr);
  int end = column;  // the run's last blank
  int last_changed = column;
  while (end < kColumns && BlankIn(grid.At(row, end + 1), background)) {
    ++end;
    if (!SameLook(grid.At(row, end), shown_.At(row, end))) last_changed = end;
  }
  const int count = last_changed - column + 1;
  const int erase_count_cost = 3 + (count > 1 ? Digits(count) : 0);
  // On a BBS terminal a glyph in column 80 moves the cursor on, at the very end a scroll.
  const bool blanks_fit = !(options_.bbs && last_changed == kColumns);
  const bool to_line_end = end == kColumns;

  MoveTo(out, row, column, grid);
  SetAttribute(out, attribute_ == kUnknown ? kDefaultAttribute | background
                                           : (attribute_ & ~0x70) | background);
  if (blanks_fit && count <= erase_count_cost && (!to_line_end || count <= 3)) {
    for (int c = column; c <= last_changed; ++c) {
      out += ' ';
      shown_.At(row, c) = grid.At(row, c);
    }
    cursor_column_ += count;  // after column 80 this is 81: the terminal's wrap is pending
    return last_changed;
  }
  if (to_line_end) {
    out += "\x1b[K";
    last_changed = kColumns;
  } else {
    AppendCsiCount(out, count, 'X');
  }
  for (int c = column; c <= last_changed; ++c) shown_.At(row, c) = grid.At(row, c);
  return last_changed;
}

void Renderer::PaintCursor(std::string& out, const CursorState& cursor) {
  if (cursor.shape == CursorShape::kHidden) return;
  MoveTo(out, cursor.at.row, std::clamp(cursor.at.column, 1, kColumns), shown_);
  // BBS terminals have one cursor shape: insert mode shows only in the line being typed.
  const bool shapes = !options_.bbs || options_.bbs_cursor_shapes;
  if (shapes && (!cursor_shape_known_ || cursor_shape_ != cursor.shape)) {
    // Blinking, as the PC's cursor blinks: 3 an underline, 1 a block (DECSCUSR has no half
    // block; the Linux console has, in its own sequence).
    const bool underline = cursor.shape == CursorShape::kUnderline;
    out += underline ? "\x1b[3 q" : "\x1b[1 q";
    if (options_.linux_console) out += underline ? "\x1b[?2c" : "\x1b[?4c";
    cursor_shape_ = cursor.shape;
    cursor_shape_known_ = true;
  }
  if (cursor_visible_ != 1) {
    out += kShowCursor;
    cursor_visible_ = 1;
  }
}

std::string Renderer::Frame(const Grid& grid, const CursorState& cursor, int keep_in_view) {
  view_rows_ = ShortView() ? kRows - 1 : kRows;
  if (!ShortView()) return Draw(grid, cursor);
  // The view moves only when the row it must show would leave it; a move repaints it whole.
  const int wanted = keep_in_view > 0 ? keep_in_view : cursor.at.row;
  const int top =
      std::clamp(std::clamp(top_, wanted - view_rows_, wanted - 1), 0, kRows - view_rows_);
  if (top != top_) {
    top_ = top;
    shown_valid_ = false;
    scroll_away_ = false;
  }
  Grid view;
  for (int r = 1; r <= view_rows_; ++r)
    for (int c = 1; c <= kColumns; ++c) view.At(r, c) = grid.At(r + top_, c);
  CursorState in_view = cursor;
  in_view.at.row = cursor.at.row - top_;
  if (in_view.at.row < 1 || in_view.at.row > view_rows_) {
    in_view.shape = CursorShape::kHidden;
    in_view.at.row = std::clamp(in_view.at.row, 1, view_rows_);
  }
  return Draw(view, in_view);
}

std::string Renderer::Draw(const Grid& grid, const CursorState& cursor) {
  std::string out;
  end_cursor_ = cursor.at;
  if (TooSmall()) {
    // Nothing of the grid shows, but its text is what the end writes out below the notice.
    if (!options_.bbs) shown_ = grid;
    if (notice_shown_) return out;
    out += "\x1b[0;37;40m";  // named colours: the terminal's own defaults need not be the PC's
    out += kHideCursor;
    out += ClearScreen();
    std::string notice = SmallTerminalNotice(rows_, columns_);
    if (static_cast<int>(notice.size()) >= columns_) notice.resize(std::max(columns_ - 1, 0));
    out += notice;
    if (OffersShortView()) {
      out += CursorPosition(2, 1);
      out += kShortViewOffer;
    }
    notice_shown_ = true;
    drawn_ = true;
    shown_valid_ = false;
    scroll_away_ = false;
    cursor_row_ = cursor_column_ = attribute_ = kUnknown;
    cursor_visible_ = 0;
    return Synchronized(std::move(out));
  }

  const bool full = !shown_valid_;
  if (full) {
    // The screen is erased to the background most of the grid's blanks have, and then only the
    // other cells need sending. The erase fills it with the current colours: the PC's, named,
    // never the terminal's defaults.
    const int clear_attribute = kDefaultAttribute | CommonBackground(grid, view_rows_);
    attribute_ = kUnknown;
    SetAttribute(out, clear_attribute);
    if (scroll_away_ && !options_.bbs) {
      // Line feeds on the bottom row push everything the terminal showed into its scrollback.
      out += CursorPosition(rows_, 1);
      out.append(static_cast<std::size_t>(rows_), '\n');
    }
    out += ClearScreen();
    shown_.Fill(Cell{' ', static_cast<std::uint8_t>(clear_attribute)});
    cursor_row_ = cursor_column_ = 1;
    cursor_visible_ = kUnknown;
    cursor_shape_known_ = false;
  }
  if (cursor.shape == CursorShape::kHidden && cursor_visible_ != 0) {
    out += kHideCursor;
    cursor_visible_ = 0;
  }
  PaintCells(out, grid);
  PaintCursor(out, cursor);
  shown_valid_ = true;
  drawn_ = true;
  return Synchronized(std::move(out));
}

std::string_view Renderer::ClearScreen() const {
  // A VT terminal's erase leaves the cursor where it was: on a BBS terminal the cursor goes home
  // after it, explicitly.
  return options_.bbs ? "\x1b[2J\x1b[H" : "\x1b[H\x1b[2J";
}

std::string Renderer::Synchronized(std::string frame) const {
  // BBS terminals do not know synchronized output; a frame of a few bytes (a key's echo, a
  // backspace) reaches the terminal in one piece anyway and would cost more wrapped than bare.
  if (options_.bbs || frame.size() <= kBareFrameBytes) return frame;
  return std::string(kSyncBegin) + frame + std::string(kSyncEnd);
}

// ---------------------------------------------------------------------------------------------
// BBS terminals. SyncTERM, fTelnet and their kind move the cursor to the next line as soon as
// column 80 is written, and writing the last cell of row 25 scrolls the whole screen; xterm, tmux
// and pyte wait for the next glyph instead. Neither wrap is relied on: after a glyph in column 80
// the cursor counts as unknown, so the next move is an explicit position, and the bottom-right
// cell is drawn by writing its glyph in column 79, stepping back and inserting a blank there (the
// glyph moves on to column 80), then writing column 79's own glyph. Bright foregrounds are SGR 1,
// as these terminals have them; a switch that turns bold or blink off starts again from SGR 0,
// since not every one of them knows 22 and 25.

std::uint8_t Renderer::BbsRawByte(std::uint8_t byte) {
  // The C0 bytes and DEL: BBS terminals act on BEL, BS, TAB, LF, FF, CR and ESC, VT terminals on
  // a few more (SO and SI switch character sets, CAN and SUB cancel a sequence) and drop the
  // rest without moving the cursor; a look-alike keeps the screen the same on both. 255 is the
  // PC's blank; as a blank it never needs telnet's doubling. 9Bh stays: BBS terminals show it as
  // its glyph, since none of them takes 8-bit control codes.
  if (byte < 32) return static_cast<std::uint8_t>(kControlLookAlike[byte]);
  if (byte == 127) return '^';
  if (byte == 255) return ' ';
  return byte;
}

std::string Renderer::BbsEndBytes(Position at) const {
  std::string out = "\x1b[0m";
  if (drawn_) {
    const int row = ShortView() ? at.row - top_ : at.row;
    out += notice_shown_ ? CursorPosition(NoticeRows() + 1, 1)
                         : CursorPosition(std::clamp(row, 1, ShortView() ? kRows - 1 : kRows),
                                          std::clamp(at.column, 1, kColumns));
  }
  if (options_.bbs_cursor_shapes) out += "\x1b[0 q";
  out += kShowCursor;
  return out;
}

void Renderer::AppendBbsSgr(std::string& out, int attribute) const {
  const int fg = attribute & 15, bg = (attribute >> 4) & 7;
  const bool blink = attribute & 0x80;
  const int old_fg = attribute_ & 15, old_bg = (attribute_ >> 4) & 7;
  const bool old_blink = attribute_ & 0x80;
  const bool reset = attribute_ == kUnknown || ((old_fg & 8) && !(fg & 8)) || (old_blink && !blink);
  bool first = true;
  auto add = [&out, &first](int n) {
    if (!first) out += ';';
    first = false;
    AppendNumber(out, n);
  };
  if (reset) {
    // SGR 0 leaves the terminal's own default colours, which need not be the PC's light grey on
    // black (a web terminal's theme; and bold on the default foreground is not brightened
    // everywhere): both colours are named again after it.
    add(0);
    if (fg & 8) add(1);
    if (blink) add(5);
    add(30 + kPcToAnsi[fg & 7]);
    add(40 + kPcToAnsi[bg]);
  } else {
    if ((fg & 8) && !(old_fg & 8)) add(1);
    if (blink && !old_blink) add(5);
    if ((fg & 7) != (old_fg & 7)) add(30 + kPcToAnsi[fg & 7]);
    if (bg != old_bg) add(40 + kPcToAnsi[bg]);
  }
}

void Renderer::BbsPaintLastCell(std::string& out, const Grid& grid) {
  const Cell& last = grid.At(view_rows_, kColumns);
  const Cell& before = grid.At(view_rows_, kColumns - 1);
  MoveTo(out, view_rows_, kColumns - 1, grid);
  SetAttribute(out, last.attr);
  out += glyphs_[last.ch];
  out += "\x1b[D\x1b[@";  // back to column 79, insert a blank: the glyph moves to column 80
  SetAttribute(out, before.attr);
  out += glyphs_[before.ch];
  shown_.At(view_rows_, kColumns - 1) = before;
  shown_.At(view_rows_, kColumns) = last;
  cursor_row_ = view_rows_;
  cursor_column_ = kColumns;  // after column 79, on either kind of terminal
}

std::uint32_t VgaColor(int n) {
  const Rgb& c = kVga[n & 15];
  return static_cast<std::uint32_t>(c.r << 16 | c.g << 8 | c.b);
}

}  // namespace quorl
