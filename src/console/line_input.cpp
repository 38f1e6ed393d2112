// Line input: the prompt, the line editor drawn on the console, and the reading of the accepted
// line, asked again after a refusal.
//
// The line is drawn cell by cell from its start cell: byte i stands i cells further on, along the
// row and on from column 80 to column 1 of the next row. A row of the line comes into being when
// a byte is first drawn past column 80; on the bottom row of the text window that scrolls the
// window, and the rows the line already holds move up with it. Everything the editor draws goes
// through the console's glyph step, so a line byte never acts as a control byte.
#include "console/line_input.h"

#include <cstdint>
#include <optional>
#include <vector>

#include "console/answer_reader.h"
#include "console/failure.h"
#include "console/line_editor.h"

namespace quorl {

namespace {

// Keys typed faster than they are handled are entered together, with one redraw.
constexpr std::size_t kTypeAheadBlock = 16;

class LineView {
 public:
  explicit LineView(Console& console) : console_(console) {
    Position start = console_.OutputPosition();
    if (start.column > kColumns) {
      // The output position waits in the pending wrap: the line starts on the next row. Writing
      // a blank there takes the position over (scrolling on row 24); then it steps back onto it.
      console_.StoreGlyph(' ');
      start = console_.OutputPosition();
      start.column -= 1;
      console_.SetOutputPosition(start);
    }
    start_column_ = start.column;
    rows_.push_back(start.row);
  }

  // After an edit: the bytes from the first changed one to the end again, blanks over what the
  // line lost, then the cursor to its cell.
  void Redraw(const std::string& line, const LineEditor::Result& change, std::size_t cursor) {
    if (change.first_changed != LineEditor::kNoChange) {
      for (std::size_t i = change.first_changed; i < line.size(); ++i) Draw(i, line[i]);
      for (std::size_t i = line.size(); i < change.old_length; ++i) Draw(i, ' ');
    }
    PlaceCursor(line, cursor);
  }

  // Enter: the rest of the line once more, and the output position back at the cursor's cell, so
  // that the line end that follows goes on from the cursor's row.
  void Accept(const std::string& line, std::size_t cursor) {
    for (std::size_t i = cursor; i < line.size(); ++i) Draw(i, line[i]);
    console_.SetOutputPosition(CellOf(cursor));
  }

  // The cursor to `cursor`: stepping back is a plain move, moving forward draws the bytes passed
  // over again. A cell just past column 80 does not exist yet; drawing the byte under the cursor
  // (a blank at the line's end) there once opens the next row.
  void PlaceCursor(const std::string& line, std::size_t cursor) {
    for (std::size_t i = at_; i < cursor; ++i) Draw(i, line[i]);
    if (!HasCell(cursor)) Draw(cursor, cursor < line.size() ? line[cursor] : ' ');
    console_.SetOutputPosition(CellOf(cursor));
    at_ = cursor;
  }

 private:
  std::size_t Offset(std::size_t i) const {
    return static_cast<std::size_t>(start_column_ - 1) + i;
  }
  bool HasCell(std::size_t i) const { return Offset(i) / kColumns < rows_.size(); }
  Position CellOf(std::size_t i) const {
    return {rows_[Offset(i) / kColumns], static_cast<int>(Offset(i) % kColumns) + 1};
  }

  // Draws byte i at its cell. Drawing is sequential, so a byte without a cell is the first of a
  // new row and the output position waits in the pending wrap after the last row.
  void Draw(std::size_t i, char byte) {
    const auto glyph = static_cast<std::uint8_t>(byte);
    if (HasCell(i)) {
      console_.SetOutputPosition(CellOf(i));
      console_.StoreGlyph(glyph);
    } else {
      const int last_row = rows_.back();
      console_.SetOutputPosition({last_row, kColumns + 1});
      console_.StoreGlyph(glyph);
      if (last_row >= kWindowBottom) {
        // The window scrolled: the line's rows in it moved up; row 25 never moves. A line is at
        // most five rows, so none of them leaves the top of the window.
        for (int& row : rows_)
          if (row <= kWindowBottom) --row;
      }
      rows_.push_back(console_.OutputPosition().row);
    }
    at_ = i + 1;
  }

  Console& console_;
  int start_column_ = 1;
  std::vector<int> rows_;  // the screen row of each row the line has opened, first row first
  std::size_t at_ = 0;     // the index whose cell the output position is at
};

bool IsTypedKey(const KeyEvent& key) {
  return key.kind == KeyEvent::Kind::kKey && CommandForKey(key.key) == EditCommand::kType;
}

void WriteBytes(Console& console, std::string_view bytes) {
  for (char c : bytes) console.WriteChar(static_cast<std::uint8_t>(c));
}

// Ctrl-C or Ctrl-Break: "*Break*" straight after the text, and the program ends.
[[noreturn]] void Break(Console& console, LineView& view, const LineEditor& editor) {
  view.PlaceCursor(editor.Line(), editor.Line().size());
  console.DiscardKeys();
  WriteBytes(console, "*Break*");
  BreakEnding();
}

// Edits one line at the output position until Enter; returns its bytes.
std::string EditLine(Console& console, SourceLocation where) {
  LineView view(console);
  LineEditor editor;
  std::optional<KeyEvent> pending;  // a key that ended a block of typed keys, handled next
  for (;;) {
    KeyEvent key;
    if (pending) {
      key = std::move(*pending);
      pending.reset();
    } else {
      console.ShowCursor(editor.InsertMode() ? CursorShape::kHalfBlock : CursorShape::kUnderline,
                         console.OutputPosition());
      key = console.WaitKey(where);
      console.HideCursor();
    }

    LineEditor::Result result;
    if (key.kind == KeyEvent::Kind::kBreak) {
      result = editor.Apply(EditCommand::kBreak);
    } else if (IsTypedKey(key)) {
      std::string block = key.key;
      while (block.size() < kTypeAheadBlock) {
        KeyEvent next = console.TakeKeyIfAny(where);
        if (next.kind == KeyEvent::Kind::kNone) break;
        if (!IsTypedKey(next)) {
          pending = std::move(next);
          break;
        }
        block += next.key;
      }
      result = editor.Type(block);
    } else {
      EditCommand command = CommandForKey(key.key);
      if (key.backspace_at_end && command == EditCommand::kDelete &&
          editor.Cursor() == editor.Line().size())
        command = EditCommand::kBackspace;
      result = editor.Apply(command);
    }

    switch (result.effect) {
      case LineEditor::Effect::kAccept:
        view.Accept(editor.Line(), editor.Cursor());
        return editor.Line();
      case LineEditor::Effect::kBreak:
        Break(console, view, editor);
      case LineEditor::Effect::kBeep:
        console.Beep();
        break;
      case LineEditor::Effect::kToggleFunctionKeyLine:
        console.ToggleFunctionKeyLine();
        break;
      case LineEditor::Effect::kNone:
        break;
    }
    view.Redraw(editor.Line(), result, editor.Cursor());
  }
}

}  // namespace

Answer ReadAnswer(Console& console, std::string_view prompt, AnswerKind kind,
                  SourceLocation where) {
  for (;;) {
    // The prompt goes on wherever the output position stands, wrapping like any text.
    WriteBytes(console, prompt);
    const std::string line = EditLine(console, where);
    console.WriteLineEnd();

    Refusal refusal;
    Answer answer;
    if (kind == AnswerKind::kText) {
      std::optional<std::string> text = ReadTextAnswer(line);
      refusal = text ? Refusal::kNone : Refusal::kRedoFromStart;
      if (text) answer.text = std::move(*text);
    } else {
      const NumberReading number = ReadNumberAnswer(line);
      refusal = number.refusal;
      answer.number = number.value;
    }
    if (refusal == Refusal::kNone) return answer;

    // The refused line stays on the screen; the retry starts below the refusal.
    const std::string_view message = RefusalMessage(refusal);
    if (!message.empty()) {
      console.WriteLineEnd();
      WriteBytes(console, message);
    }
    console.WriteLineEnd();
    WriteBytes(console, "Redo from start");
    console.WriteLineEnd();
  }
}

std::string LowerCase(std::string_view text) {
  std::string lower(text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower;
}

}  // namespace quorl
