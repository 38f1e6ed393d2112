// The PC text console: one cell grid, one colour pair and current attribute, one output position
// with its pending wrap, the text window of rows 1 to 24, the function-key line on row 25, the
// cursor, and a keyboard polled without waiting. It is one state for the whole run: nothing here is
// ever reset between views. Every text the program draws itself goes through WriteChar, the one
// byte step with the rules for control bytes, wrapping and scrolling.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "console/grid.h"
#include "console/host.h"
#include "console/source_location.h"

namespace quorl {

// Where WriteText sends its text while a line output to a file number is carried out.
class OutputChannel {
 public:
  virtual ~OutputChannel() = default;
  virtual void ChannelWrite(std::string_view bytes) = 0;
  virtual void ChannelLineEnd() = 0;
};

class Console {
 public:
  explicit Console(Host& host) : host_(host) {}
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // The operations the views use.
  void ClearScreen();
  void SetColorPair(int foreground, int background,
                    SourceLocation where = SourceLocation::Current());
  void Locate(int row, int column, SourceLocation where = SourceLocation::Current());
  void WriteText(std::string_view text, bool line_end);
  void WriteChar(std::uint8_t byte);
  void WriteLineEnd();
  std::string PollKey(SourceLocation where = SourceLocation::Current());
  void Beep();

  // Around every child program.
  void PrepareForCommand();
  void ResumeAfterCommand(Position child_cursor);

  // Bytes sent straight to standard output (the console device, the failure report). When
  // standard output is the screen they land in the grid at the hardware cursor, keeping each
  // cell's attribute, as the PC's teletype output puts them; otherwise they go out as they are.
  // The console's own output position does not move.
  void WriteStandardOutput(std::string_view bytes);

  // For line input: the cells, the output position, the cursor and the keyboard.
  Position OutputPosition() const { return position_; }
  void SetOutputPosition(Position p);  // p.column may be 81; no range failure (internal use)
  void StoreGlyph(std::uint8_t byte);  // WriteChar's glyph step: no byte acts as a control byte
  void ShowCursor(CursorShape shape, Position at);
  void HideCursor();
  // Blocks; dropped keys are skipped, Ctrl-Break arrives as kBreak.
  KeyEvent WaitKey(SourceLocation where = SourceLocation::Current());
  // Without waiting: kNone when nothing is waiting.
  KeyEvent TakeKeyIfAny(SourceLocation where = SourceLocation::Current());
  void DiscardKeys();
  bool FunctionKeyLine() const { return function_key_line_; }
  void ToggleFunctionKeyLine() { function_key_line_ = !function_key_line_; }

  // State, for callers and tests.
  std::uint8_t Attribute() const { return attribute_; }
  int Foreground() const { return foreground_; }
  int Background() const { return background_; }
  const Grid& Screen() const { return grid_; }
  Grid& MutableScreen() { return grid_; }
  CursorState Cursor() const { return cursor_; }
  Position HardwareCursor() const { return hardware_cursor_; }
  void SetHardwareCursor(Position p) { hardware_cursor_ = p; }
  Host& GetHost() { return host_; }

  // Shows the grid on the host now (before waits and before a child runs).
  void Present();

  // The file service makes a file the output channel for one line output.
  void SetOutputChannel(OutputChannel* channel) { channel_ = channel; }
  OutputChannel* Channel() const { return channel_; }

 private:
  void LineEnd();
  void ScrollWindow();
  void MoveTo(Position p);  // sets the output position and the hardware cursor with it
  void TeletypeByte(std::uint8_t byte);

  Host& host_;
  Grid grid_;
  int foreground_ = 7;
  int background_ = 0;
  std::uint8_t attribute_ = kDefaultAttribute;
  Position position_;
  Position hardware_cursor_;
  bool function_key_line_ = false;
  CursorState cursor_;
  OutputChannel* channel_ = nullptr;

  // For idling: a poll that finds nothing, after one that found nothing, with nothing changed in
  // between, would only repeat the same work, so it may wait for input instead.
  struct Snapshot {
    Grid grid;
    int foreground, background;
    Position position;
    bool function_key_line;
    CursorState cursor;
    friend bool operator==(const Snapshot&, const Snapshot&) = default;
  };
  Snapshot TakeSnapshot() const;
  bool last_poll_empty_ = false;
  Snapshot last_poll_{};
};

}  // namespace quorl
