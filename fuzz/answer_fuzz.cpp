// Any line of up to 255 bytes reads as a text answer or a refusal, and as a number or a refusal:
// never a crash, a hang or an out-of-range value. The same bytes, taken as keys, also drive the
// line editor, whose line then goes through both readers.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "console/answer_reader.h"
#include "console/line_editor.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

void ReadBoth(std::string_view line) {
  if (const std::optional<std::string> text = quorl::ReadTextAnswer(line))
    Check(text->size() <= line.size());
  const quorl::NumberReading number = quorl::ReadNumberAnswer(line);
  if (number.refusal == quorl::Refusal::kNone) {
    Check(std::isfinite(number.value));
    Check(!(number.value == 0 && std::signbit(number.value)));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  ReadBoth(bytes.substr(0, quorl::LineEditor::kMaxLength));

  quorl::LineEditor editor;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Byte 0 and the byte after it form an extended key, as the keyboard delivers one.
    const std::size_t length = bytes[i] == '\0' && i + 1 < bytes.size() ? 2 : 1;
    const std::string_view key = bytes.substr(i, length);
    i += length - 1;
    const quorl::LineEditor::Result result = editor.Apply(quorl::CommandForKey(key), key);
    Check(editor.Line().size() <= quorl::LineEditor::kMaxLength);
    Check(editor.Cursor() <= editor.Line().size());
    Check(result.first_changed == quorl::LineEditor::kNoChange ||
          result.first_changed <= std::max(result.old_length, editor.Line().size()));
  }
  ReadBoth(editor.Line());
  return 0;
}
