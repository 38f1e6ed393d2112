#include "console/console.h"

#include "console/failure.h"

namespace quorl {

namespace {
constexpr std::uint8_t kBlank = ' ';
}

Console::Snapshot Console::TakeSnapshot() const {
  return Snapshot{grid_, foreground_, background_, position_, function_key_line_, cursor_};
}

void Console::MoveTo(Position p) {
  position_ = p;
  hardware_cursor_ = {p.row, p.column > kColumns ? kColumns : p.column};
}

void Console::SetOutputPosition(Position p) { MoveTo(p); }

void Console::ClearScreen() {
  const Cell blank{kBlank, attribute_};
  for (int r = 1; r <= kWindowBottom; ++r) grid_.FillRow(r, blank);
  grid_.FillRow(kRows, blank);
  if (function_key_line_) {
    // Ten fields of eight columns: the field's number, then blanks to the field's end.
    for (int k = 1; k <= 10; ++k) {
      const std::string number = std::to_string(k);
      for (std::size_t i = 0; i < number.size(); ++i)
        grid_.At(kRows, (k - 1) * 8 + 1 + static_cast<int>(i)).ch =
            static_cast<std::uint8_t>(number[i]);
    }
  }
  MoveTo({1, 1});
}

void Console::SetColorPair(int foreground, int background, SourceLocation where) {
  if (foreground < 0 || foreground > 31 || background < 0 || background > 15)
    ReportFailure(FailureCode::kIllegalFunctionCall, where);
  foreground_ = foreground;
  background_ = background;
  // The PC keeps three bits of background; a foreground of 16 or more sets the blink bit.
  attribute_ = static_cast<std::uint8_t>(((background & 7) << 4) | (foreground & 15) |
                                         (foreground >= 16 ? 0x80 : 0));
}

void Console::Locate(int row, int column, SourceLocation where) {
  const int last_row = function_key_line_ ? kWindowBottom : kRows;
  if (row < 1 || row > last_row || column < 1 || column > kColumns)
    ReportFailure(FailureCode::kIllegalFunctionCall, where);
  MoveTo({row, column});
}

void Console::ScrollWindow() { grid_.ScrollUp(1, kWindowBottom, Cell{kBlank, attribute_}); }

void Console::LineEnd() {
  host_.Transcript("\r\n");
  if (position_.row < kWindowBottom) {
    MoveTo({position_.row + 1, 1});
  } else {
    // Row 24 scrolls the window; so does row 25, which itself never scrolls.
    ScrollWindow();
    MoveTo({kWindowBottom, 1});
  }
}

void Console::WriteLineEnd() { LineEnd(); }

void Console::StoreGlyph(std::uint8_t byte) {
  if (position_.column > kColumns) LineEnd();  // the pending wrap
  grid_.At(position_.row, position_.column) = Cell{byte, attribute_};
  host_.Transcript(std::string_view(reinterpret_cast<const char*>(&byte), 1));
  MoveTo({position_.row, position_.column + 1});
}

void Console::WriteChar(std::uint8_t byte) {
  Position p = position_;
  const int column = p.column > kColumns ? kColumns : p.column;
  switch (byte) {
    case 13:
    case 10:
      LineEnd();
      return;
    case 7:
      Beep();
      return;
    case 9:
      do StoreGlyph(kBlank);
      while ((position_.column - 1) % 8 != 0);
      return;
    case 11:
      MoveTo({1, 1});
      return;
    case 12:
      for (int r = 1; r <= kWindowBottom; ++r) grid_.FillRow(r, Cell{kBlank, attribute_});
      MoveTo({1, 1});
      return;
    case 28:  // cursor right
      if (column < kColumns)
        MoveTo({p.row, column + 1});
      else if (p.row < kWindowBottom)
        MoveTo({p.row + 1, 1});
      else
        MoveTo({p.row, kColumns});
      return;
    case 29:  // cursor left
      if (column > 1)
        MoveTo({p.row, column - 1});
      else if (p.row > 1 && p.row < kRows)
        MoveTo({p.row - 1, kColumns});
      else
        MoveTo({p.row, 1});
      return;
    case 30:  // cursor up
      if (p.row > 1 && p.row < kRows) MoveTo({p.row - 1, p.column});
      return;
    case 31:  // cursor down
      if (p.row < kWindowBottom) MoveTo({p.row + 1, p.column});
      return;
    default:
      StoreGlyph(byte);
  }
}

void Console::WriteText(std::string_view text, bool line_end) {
  if (channel_ != nullptr) {
    // A line output to a file is under way: this text and its line end go there, and output
    // returns to the screen at the end of this text.
    OutputChannel* channel = channel_;
    channel_ = nullptr;
    channel->ChannelWrite(text);
    if (line_end) channel->ChannelLineEnd();
    return;
  }
  const int columns_left = kColumns - position_.column + 1;  // 0 during the pending wrap
  if (static_cast<int>(text.size()) > columns_left && position_.column != 1) LineEnd();
  for (char c : text) WriteChar(static_cast<std::uint8_t>(c));
  if (line_end) LineEnd();
}

void Console::Beep() { host_.Bell(); }

void Console::Present() {
  // A hidden cursor still has a place: the hardware cursor, where the next output lands, also
  // that of the shell once the program has ended.
  CursorState cursor = cursor_;
  if (cursor.shape == CursorShape::kHidden) cursor.at = hardware_cursor_;
  host_.Present(grid_, cursor);
}

namespace {

// The end of a piped standard input fails at the statement that wanted the key.
const KeyEvent& CheckInput(const KeyEvent& event, SourceLocation where) {
  if (event.kind == KeyEvent::Kind::kEndOfInput) ReportFailure(FailureCode::kInputPastEnd, where);
  return event;
}

}  // namespace

std::string Console::PollKey(SourceLocation where) {
  Snapshot now = TakeSnapshot();
  const bool idle = last_poll_empty_ && now == last_poll_;
  Present();
  const KeyEvent event = CheckInput(host_.ReadKey(/*wait=*/idle), where);
  last_poll_ = std::move(now);
  if (event.kind == KeyEvent::Kind::kKey) {
    last_poll_empty_ = false;
    return event.key;
  }
  // No key, or one the keyboard drops (Ctrl-Break among them): the poll reports nothing.
  last_poll_empty_ = true;
  return {};
}

KeyEvent Console::WaitKey(SourceLocation where) {
  Present();
  for (;;) {
    KeyEvent event = CheckInput(host_.ReadKey(/*wait=*/true), where);
    if (event.kind == KeyEvent::Kind::kKey || event.kind == KeyEvent::Kind::kBreak) return event;
  }
}

KeyEvent Console::TakeKeyIfAny(SourceLocation where) {
  for (;;) {
    KeyEvent event = CheckInput(host_.ReadKey(/*wait=*/false), where);
    if (event.kind != KeyEvent::Kind::kDropped) return event;
  }
}

void Console::DiscardKeys() { host_.DiscardKeys(); }

void Console::ShowCursor(CursorShape shape, Position at) {
  if (at.column > kColumns) at.column = kColumns;
  cursor_ = CursorState{shape, at};
}

void Console::HideCursor() { cursor_ = CursorState{CursorShape::kHidden, hardware_cursor_}; }

void Console::PrepareForCommand() {
  // The child starts writing where the console stands, even after bytes sent straight to
  // standard output have moved the hardware cursor elsewhere. Nothing is presented yet: the host
  // shows the screen once the child's output is there, so that a clear the child's picture is
  // about to cover never goes out as a frame of its own.
  MoveTo(position_);
  ShowCursor(CursorShape::kUnderline, hardware_cursor_);
}

void Console::ResumeAfterCommand(Position child_cursor) {
  MoveTo({child_cursor.row, child_cursor.column > kColumns ? kColumns : child_cursor.column});
  HideCursor();
  if (child_cursor.row == kRows) {
    // A line end the console performs by itself ends a line output to a file.
    channel_ = nullptr;
    LineEnd();
  }
}

void Console::TeletypeByte(std::uint8_t byte) {
  Position& p = hardware_cursor_;
  auto next_row = [&] {
    if (p.row < kRows) {
      ++p.row;
    } else {
      // Teletype output scrolls the whole screen, row 25 included.
      grid_.ScrollUp(1, kRows, Cell{kBlank, grid_.At(p.row, p.column).attr});
    }
  };
  switch (byte) {
    case 13:
      p.column = 1;
      return;
    case 10:
      next_row();
      return;
    case 8:
      if (p.column > 1) --p.column;
      return;
    case 7:
      Beep();
      return;
    default:
      grid_.At(p.row, p.column).ch = byte;  // the cell keeps its attribute
      if (++p.column > kColumns) {
        p.column = 1;
        next_row();
      }
  }
}

void Console::WriteStandardOutput(std::string_view bytes) {
  if (!host_.StdoutIsScreen()) {
    host_.WriteStdout(bytes);
    return;
  }
  for (char c : bytes) TeletypeByte(static_cast<std::uint8_t>(c));
}

}  // namespace quorl
