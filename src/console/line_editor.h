// The line editor as a model: the line's bytes, the cursor index and insert mode, changed by edit
// commands. Which key gives which command is one table (CommandForKey). Nothing here draws; each
// edit reports what changed so that the drawing part can redraw just that.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorl {

enum class EditCommand {
  kAccept,     // Enter
  kType,       // a character typed at the cursor
  kBackspace,  // the byte before the cursor; at index 0 the byte under it
  kDelete,     // the byte under the cursor
  kLeft,
  kRight,  // at the end of the line it types a blank
  kHome,
  kEnd,
  kDeleteToEnd,            // Ctrl-End
  kClearLine,              // Esc
  kWordLeft,               // Ctrl-Left
  kWordRight,              // Ctrl-Right
  kToggleInsert,           // Ins
  kTab,                    // blanks up to the next multiple of 8, as one block
  kNothing,                // Ctrl-Enter: only ends insert mode
  kToggleFunctionKeyLine,  // Ctrl-T
  kBreak,                  // Ctrl-C, Ctrl-Break
  kIgnore,                 // F1 to F12
  kRefuse,                 // keys that beep
  kDrop,                   // keys the keyboard throws away
};

// The command of a key string (one byte, or byte 0 and a scan code).
EditCommand CommandForKey(std::string_view key);

class LineEditor {
 public:
  static constexpr std::size_t kMaxLength = 255;
  static constexpr std::size_t kNoChange = static_cast<std::size_t>(-1);

  enum class Effect { kNone, kAccept, kBreak, kBeep, kToggleFunctionKeyLine };

  struct Result {
    Effect effect = Effect::kNone;
    std::size_t first_changed = kNoChange;  // the first index whose byte changed
    std::size_t old_length = 0;             // the line's length before the edit
  };

  // Carries out one command. For kType, `typed` holds the bytes typed as one block.
  Result Apply(EditCommand command, std::string_view typed = {});
  // Types a block of bytes at the cursor; refused as a whole past the length limit.
  Result Type(std::string_view bytes) { return Apply(EditCommand::kType, bytes); }

  const std::string& Line() const { return line_; }
  std::size_t Cursor() const { return cursor_; }
  bool InsertMode() const { return insert_; }

 private:
  Result TypeBlock(std::string_view bytes, Result result);

  std::string line_;
  std::size_t cursor_ = 0;
  bool insert_ = false;
};

}  // namespace quorl
