// What a child program writes, read as the PC console reads it: code page 437 bytes through the
// BIOS teletype, with the ANSI escape dialect of the scene's art files on top.
//
// Two pieces. AnsiParser is a pure state machine: bytes go in, actions come out to an
// AnsiHandler (print a glyph, execute a control, and one verb per supported CSI sequence). It
// follows the ECMA-48 grammar, so an unknown or malformed sequence is consumed whole and dropped.
// ChildScreen is the handler that applies those actions to a Grid with the child's own
// attribute and cursor; it knows nothing of bytes or sequences.
//
// Supported sequences (everything else is consumed and ignored):
//   CSI r;c H, CSI r;c f   cursor position (1-based, missing or 0 means 1, clamped to the screen)
//   CSI n A / B / C / D    cursor up / down / forward / back (default 1, stops at the edge)
//   CSI n J                erase display: 0 to the end, 1 from the start, 2 all and home
//   CSI n K                erase line: 0 to the end, 1 from the start, 2 the whole line
//   CSI ... m              graphic rendition: 0 1 5 7 22 25 27 30-37 39 40-47 49
//   CSI s, CSI u           save and restore the cursor position
//   CSI n @, CSI n X       insert characters, erase characters: passed on, but the PC console
//                          (ChildScreen) has no such thing and ignores them; other screen models
//                          may act on them
// Controls: CR, LF, BS, TAB and BEL act; every other byte is drawn as a glyph.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "console/grid.h"

namespace quorl {

// The actions the parser produces. Counts and positions arrive as parsed (0 when omitted);
// giving them their defaults is the handler's part, as it is the terminal's.
class AnsiHandler {
 public:
  virtual ~AnsiHandler() = default;
  virtual void Print(std::uint8_t glyph) = 0;
  virtual void Execute(std::uint8_t control) = 0;  // CR, LF, BS, TAB or BEL
  virtual void CursorPosition(int row, int column) = 0;
  virtual void CursorUp(int count) = 0;
  virtual void CursorDown(int count) = 0;
  virtual void CursorForward(int count) = 0;
  virtual void CursorBack(int count) = 0;
  virtual void EraseDisplay(int mode) = 0;
  virtual void EraseLine(int mode) = 0;
  virtual void SelectGraphicRendition(std::span<const int> parameters) = 0;
  virtual void SaveCursor() = 0;
  virtual void RestoreCursor() = 0;
  virtual void InsertCharacters(int /*count*/) {}
  virtual void EraseCharacters(int /*count*/) {}
};

class AnsiParser {
 public:
  // Art files use at most a handful of parameters (an SGR list such as 0;1;5;37;44); the rest of
  // an overlong list is dropped so that no input can grow the parser's state.
  static constexpr int kMaxParameters = 16;
  // Nothing we act on needs more than 80; clamping keeps a run of digits from overflowing.
  static constexpr int kMaxParameterValue = 9999;

  explicit AnsiParser(AnsiHandler& handler) : handler_(handler) {}

  void Feed(std::string_view bytes);
  void Feed(std::uint8_t byte);

 private:
  enum class State {
    kGround,
    kEscape,  // after ESC: '[' opens a CSI, any other byte is dropped with the ESC
    kCsi,     // in a control sequence: parameters, intermediates, then the final byte
  };

  void Ground(std::uint8_t byte);
  void StartCsi();
  void Csi(std::uint8_t byte);
  void Dispatch(std::uint8_t final_byte);

  AnsiHandler& handler_;
  State state_ = State::kGround;
  std::array<int, kMaxParameters> parameters_{};
  int parameter_count_ = 0;  // parameters begun so far, at most kMaxParameters
  bool overflowed_ = false;  // more parameters than kept; the extra ones are dropped
  // A private marker (< = > ?), a sub-parameter colon or an intermediate byte: we support none
  // of these forms, so the sequence is consumed and dropped.
  bool unsupported_ = false;
};

// Applies the parser's actions to a grid as the PC's console output does: a glyph written in
// column 80 moves the cursor to column 1 of the next row at once, and moving past row 25 scrolls
// all 25 rows. The attribute starts at 07 (light grey on black).
class ChildScreen : public AnsiHandler {
 public:
  ChildScreen(Grid& grid, Position start, std::function<void()> bell = {});

  Position Cursor() const { return cursor_; }
  std::uint8_t Attribute() const;
  int Scrolls() const { return scrolls_; }  // how often the whole screen moved up

  void Print(std::uint8_t glyph) override;
  void Execute(std::uint8_t control) override;
  void CursorPosition(int row, int column) override;
  void CursorUp(int count) override;
  void CursorDown(int count) override;
  void CursorForward(int count) override;
  void CursorBack(int count) override;
  void EraseDisplay(int mode) override;
  void EraseLine(int mode) override;
  void SelectGraphicRendition(std::span<const int> parameters) override;
  void SaveCursor() override;
  void RestoreCursor() override;

 private:
  void NextRow();
  void Erase(int row, int first_column, int last_column);
  Cell Blank() const { return Cell{' ', Attribute()}; }

  Grid& grid_;
  Position cursor_;
  Position saved_;
  std::function<void()> bell_;
  int scrolls_ = 0;
  // Graphic rendition, kept apart so that each switch can be undone on its own.
  int foreground_ = 7;  // PC colour number 0 to 7
  int background_ = 0;
  bool bold_ = false;
  bool blink_ = false;
  bool reverse_ = false;
};

}  // namespace quorl
