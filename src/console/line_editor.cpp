#include "console/line_editor.h"

#include <algorithm>
#include <cstdint>

namespace quorl {

namespace {

// One row per key or run of keys. Control characters act as the keys that send them: Ctrl-H is
// Backspace, Ctrl-M Enter, Ctrl-[ Esc, Ctrl-K Home, Ctrl-N End, Ctrl-E Ctrl-End, Ctrl-U clears,
// Ctrl-B and Ctrl-F are the word moves, Ctrl-R Ins, Ctrl-\ Right and Ctrl-] Left.
struct KeyBinding {
  bool extended;  // byte 0 and a scan code; otherwise a one-byte key
  std::uint8_t first, last;
  EditCommand command;
};

using enum EditCommand;

constexpr KeyBinding kKeyTable[] = {
    // One-byte keys. A lone byte 0 is no key the keyboard sends; it is let go.
    {false, 1, 1, kType},
    {false, 2, 2, kWordLeft},
    {false, 3, 3, kBreak},
    {false, 4, 4, kType},
    {false, 5, 5, kDeleteToEnd},
    {false, 6, 6, kWordRight},
    {false, 7, 7, kRefuse},
    {false, 8, 8, kBackspace},
    {false, 9, 9, kTab},
    {false, 10, 10, kNothing},
    {false, 11, 11, kHome},
    {false, 12, 12, kRefuse},
    {false, 13, 13, kAccept},
    {false, 14, 14, kEnd},
    {false, 15, 17, kType},
    {false, 18, 18, kToggleInsert},
    {false, 19, 19, kType},
    {false, 20, 20, kToggleFunctionKeyLine},
    {false, 21, 21, kClearLine},
    {false, 22, 26, kType},
    {false, 27, 27, kClearLine},
    {false, 28, 28, kRight},
    {false, 29, 29, kLeft},
    {false, 30, 31, kRefuse},
    {false, 32, 255, kType},
    // Extended keys, by scan code.
    {true, 3, 3, kRefuse},    // Ctrl-2
    {true, 15, 15, kRefuse},  // Shift-Tab
    {true, 16, 50, kRefuse},  // Alt with a letter
    {true, 59, 68, kIgnore},  // F1 to F10
    {true, 71, 71, kHome},
    {true, 72, 73, kRefuse},  // Up, PgUp
    {true, 75, 75, kLeft},
    {true, 77, 77, kRight},
    {true, 79, 79, kEnd},
    {true, 80, 81, kRefuse},  // Down, PgDn
    {true, 82, 82, kToggleInsert},
    {true, 83, 83, kDelete},
    {true, 84, 113, kRefuse},   // F1 to F10 with Shift, Ctrl or Alt
    {true, 114, 114, kRefuse},  // Ctrl-PrtSc
    {true, 115, 115, kWordLeft},
    {true, 116, 116, kWordRight},
    {true, 117, 117, kDeleteToEnd},
    {true, 118, 119, kRefuse},  // Ctrl-PgDn, Ctrl-Home
    {true, 120, 131, kRefuse},  // Alt with a digit, minus or equals
    {true, 132, 132, kRefuse},  // Ctrl-PgUp
    {true, 133, 134, kIgnore},  // F11, F12
    {true, 135, 140, kRefuse},  // F11 and F12 with Shift, Ctrl or Alt
};

// The keys that leave insert mode before they act.
bool EndsInsertMode(EditCommand command) {
  switch (command) {
    case kAccept:
    case kLeft:
    case kRight:
    case kHome:
    case kEnd:
    case kDeleteToEnd:
    case kClearLine:
    case kWordLeft:
    case kWordRight:
    case kNothing:
    case kBreak:
      return true;
    default:
      return false;
  }
}

bool IsWordByte(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

}  // namespace

EditCommand CommandForKey(std::string_view key) {
  bool extended;
  std::uint8_t code;
  if (key.size() == 1) {
    extended = false;
    code = static_cast<std::uint8_t>(key[0]);
  } else if (key.size() == 2 && key[0] == '\0') {
    extended = true;
    code = static_cast<std::uint8_t>(key[1]);
  } else {
    return kDrop;
  }
  for (const KeyBinding& binding : kKeyTable)
    if (binding.extended == extended && code >= binding.first && code <= binding.last)
      return binding.command;
  return kDrop;
}

LineEditor::Result LineEditor::Apply(EditCommand command, std::string_view typed) {
  Result result{Effect::kNone, kNoChange, line_.size()};
  if (EndsInsertMode(command)) insert_ = false;
  switch (command) {
    case kAccept:
      result.effect = Effect::kAccept;
      break;
    case kType:
      return TypeBlock(typed, result);
    case kBackspace:
      if (cursor_ > 0) {
        line_.erase(--cursor_, 1);
        result.first_changed = cursor_;
      } else if (!line_.empty()) {
        line_.erase(0, 1);
        result.first_changed = 0;
      }
      break;
    case kDelete:
      if (cursor_ < line_.size()) {
        line_.erase(cursor_, 1);
        result.first_changed = cursor_;
      }
      break;
    case kLeft:
      if (cursor_ > 0) --cursor_;
      break;
    case kRight:
      if (cursor_ < line_.size())
        ++cursor_;
      else
        return TypeBlock(" ", result);
      break;
    case kHome:
      cursor_ = 0;
      break;
    case kEnd:
      cursor_ = line_.size();
      break;
    case kDeleteToEnd:
      if (cursor_ < line_.size()) {
        line_.erase(cursor_);
        result.first_changed = cursor_;
      }
      break;
    case kClearLine:
      if (!line_.empty()) {
        line_.clear();
        result.first_changed = 0;
      }
      cursor_ = 0;
      break;
    case kWordLeft:
      while (cursor_ > 0 && !IsWordByte(line_[cursor_ - 1])) --cursor_;
      while (cursor_ > 0 && IsWordByte(line_[cursor_ - 1])) --cursor_;
      break;
    case kWordRight:
      while (cursor_ < line_.size() && IsWordByte(line_[cursor_])) ++cursor_;
      while (cursor_ < line_.size() && !IsWordByte(line_[cursor_])) ++cursor_;
      break;
    case kToggleInsert:
      insert_ = !insert_;
      break;
    case kTab:
      return TypeBlock(std::string(8 - cursor_ % 8, ' '), result);
    case kToggleFunctionKeyLine:
      result.effect = Effect::kToggleFunctionKeyLine;
      break;
    case kBreak:
      result.effect = Effect::kBreak;
      break;
    case kRefuse:
      result.effect = Effect::kBeep;
      break;
    case kNothing:
    case kIgnore:
    case kDrop:
      break;
  }
  return result;
}

LineEditor::Result LineEditor::TypeBlock(std::string_view bytes, Result result) {
  if (bytes.empty()) return result;
  // In overwrite mode only the bytes that run past the line's end make it longer.
  const std::size_t new_length =
      insert_ ? line_.size() + bytes.size() : std::max(line_.size(), cursor_ + bytes.size());
  if (new_length > kMaxLength) {
    result.effect = Effect::kBeep;
    return result;
  }
  if (insert_)
    line_.insert(cursor_, bytes);
  else
    line_.replace(cursor_, std::min(bytes.size(), line_.size() - cursor_), bytes);
  result.first_changed = cursor_;
  cursor_ += bytes.size();
  return result;
}

}  // namespace quorl
