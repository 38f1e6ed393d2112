/*
 * Feeds key strings to a line editor with no screen or keyboard and checks the resulting line,
 * cursor, insert mode and reported effects. A key is one byte, or a zero byte followed by a scan
 * code; CommandForKey turns it into a command and the editor applies that command. Key sequences
 * go through Press, which keeps counts of two effects. Tests that need another effect, the redraw
 * range or a multi-byte block call Apply or Type directly. Within a test the steps on one editor
 * build on each other, so their order matters.
 */
#include "console/line_editor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorl {
namespace {

// The braces choose the list constructor, which keeps the leading zero byte: Ext(75) is the two
// bytes 0 and 75. With parentheses the same arguments would mean a count of 0 and a fill
// character, giving an empty string.
std::string Ext(int scan) { return std::string{'\0', static_cast<char>(scan)}; }
const std::string kLeft = Ext(75), kRight = Ext(77), kHome = Ext(71), kEnd = Ext(79),
                  kDel = Ext(83), kIns = Ext(82), kCtrlLeft = Ext(115), kCtrlRight = Ext(116),
                  kCtrlEnd = Ext(117), kUp = Ext(72), kF1 = Ext(59), kF12 = Ext(134);

// Each character of `text` as its own key.
std::vector<std::string> Keys(std::string_view text) {
  std::vector<std::string> keys;
  for (char c : text) keys.emplace_back(1, c);
  return keys;
}

// Takes `a` by value so that it can be extended and returned. Chains run left to right, so the
// keys are pressed in the order they are written.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct Outcome {
  int beeps = 0;
  int function_key_toggles = 0;
};

Outcome Press(LineEditor& editor, const std::vector<std::string>& keys) {
  Outcome outcome;
  for (const std::string& key : keys) {
    // The key goes along with its command because kType alone does not say which byte to type: a
    // blank and 0xFF both map to it. Accept and break effects are not counted and do not stop the
    // loop.
    const LineEditor::Result r = editor.Apply(CommandForKey(key), key);
    if (r.effect == LineEditor::Effect::kBeep) ++outcome.beeps;
    if (r.effect == LineEditor::Effect::kToggleFunctionKeyLine) ++outcome.function_key_toggles;
  }
  return outcome;
}

TEST(LineEditorTest, KeySequences) {
  struct Case {
    const char* name;
    std::vector<std::string> keys;
    // Tab fills with blanks up to the next multiple of 8: from 3 it types 5 and from 8 it types 8.
    // In overwrite mode these replace text, so Tab at index 1 of "abcdefghij" writes 7 blanks and
    // leaves "ij"; in insert mode they push the text right.
    std::string line;
    // A byte index from 0; after the last byte it equals the line's length. Word moves land on the
    // first byte of a word or on the line's end: in "ab, cd" the stops are 0, 4 and 6. Byte 0xE9
    // does not count as part of a word, so Ctrl-Left from 8 in that case stops at 7.
    std::size_t cursor;
    bool insert;
    // Rows that leave this out expect silence, which also checks that Left at 0 and Del at the end
    // do not beep. The refused keys make 22 beeps: 4 control characters and 18 extended keys.
    int beeps = 0;
  } cases[] = {
      {"typing", Keys("abc"), "abc", 3, false},
      {"backspace", Keys("abc") + Keys("\b"), "ab", 2, false},
      {"backspace at index 0 deletes under the cursor",
       Keys("abc") + std::vector{kHome} + Keys("\b"), "bc", 0, false},
      {"backspace on an empty line", Keys("\b"), "", 0, false},
      {"backspace inside", Keys("abc") + std::vector{kLeft} + Keys("\b"), "ac", 1, false},
      {"del", Keys("abc") + std::vector{kHome, kDel}, "bc", 0, false},
      {"del at the end", Keys("abc") + std::vector{kDel}, "abc", 3, false},
      {"left at 0", std::vector{kLeft}, "", 0, false},
      {"right inside", Keys("abc") + std::vector{kHome, kRight}, "abc", 1, false},
      {"right at the end types a blank", Keys("abc") + std::vector{kRight}, "abc ", 4, false},
      {"end", Keys("abc") + std::vector{kHome, kEnd}, "abc", 3, false},
      {"overwrite", Keys("abc") + std::vector{kHome} + Keys("xy"), "xyc", 2, false},
      {"overwrite past the end", Keys("abc") + std::vector{kLeft} + Keys("xyz"), "abxyz", 5, false},
      {"insert", Keys("abc") + std::vector{kHome, kIns} + Keys("xy"), "xyabc", 2, true},
      {"ctrl-end", Keys("abcdef") + std::vector{kHome, kRight, kRight, kCtrlEnd}, "ab", 2, false},
      {"esc clears", Keys("abc\x1b"), "", 0, false},
      {"21 clears", Keys("abc\x15"), "", 0, false},
      {"tab from 0", Keys("\t"), "        ", 8, false},
      {"tab from 3", Keys("abc\t"), "abc     ", 8, false},
      {"tab from 8", Keys("abcdefgh\t"), "abcdefgh        ", 16, false},
      {"tab overwrites", Keys("abcdefghij") + std::vector{kHome, kRight} + Keys("\t"), "a       ij",
       8, false},
      {"word right", Keys("ab, cd") + std::vector{kHome, kCtrlRight}, "ab, cd", 4, false},
      {"word right to the end",
       Keys("ab, cd") + std::vector{kHome, kCtrlRight, kCtrlRight, kCtrlRight}, "ab, cd", 6, false},
      {"word left", Keys("ab, cd") + std::vector{kCtrlLeft}, "ab, cd", 4, false},
      {"word left twice", Keys("ab, cd") + std::vector{kCtrlLeft, kCtrlLeft}, "ab, cd", 0, false},
      {"words of digits and letters", Keys("x1-Y2 \xe9z") + std::vector{kCtrlLeft}, "x1-Y2 \xe9z",
       7, false},
      // Control characters act as their keys.
      {"ctrl-h ctrl-k ctrl-n", Keys("abc\x0b\x0e\x08"), "ab", 2, false},
      {"ctrl-] ctrl-\\", Keys("abc\x1d\x1d\x1c"), "abc", 2, false},
      {"ctrl-b ctrl-f", Keys("ab cd\x02\x02\x06"), "ab cd", 3, false},
      {"ctrl-e", Keys("abc\x1d\x05"), "ab", 2, false},
      {"ctrl-r", Keys("ab\x0b\x12x"), "xab", 1, true},
      {"typed control characters", Keys("\x01\x04\x0f\x10\x11\x13\x16\x1a"),
       "\x01\x04\x0f\x10\x11\x13\x16\x1a", 8, false},
      // Insert mode: ended by the moves, kept by the deletions and Tab.
      {"left ends insert", std::vector{kIns, kLeft}, "", 0, false},
      {"right ends insert", std::vector{kIns, kRight}, " ", 1, false},
      {"home ends insert", std::vector{kIns, kHome}, "", 0, false},
      {"end ends insert", std::vector{kIns, kEnd}, "", 0, false},
      {"ctrl-enter ends insert", std::vector{kIns} + Keys("\n"), "", 0, false},
      {"esc ends insert", std::vector{kIns} + Keys("\x1b"), "", 0, false},
      {"backspace keeps insert", Keys("ab") + std::vector{kIns} + Keys("\b"), "a", 1, true},
      {"del keeps insert", Keys("ab") + std::vector{kHome, kIns, kDel}, "b", 0, true},
      {"tab keeps insert", Keys("ab") + std::vector{kHome, kIns} + Keys("\t"), "        ab", 8,
       true},
      {"ins twice", std::vector{kIns, kIns}, "", 0, false},
      // Keys that change nothing: refused with a beep, or let go silently.
      {"refused keys",
       Keys("ab\x07\x0c\x1e\x1f") + std::vector{kUp, Ext(80), Ext(73), Ext(81), Ext(119), Ext(132),
                                                Ext(118), Ext(114), Ext(15), Ext(3), Ext(16),
                                                Ext(50), Ext(120), Ext(131), Ext(84), Ext(113),
                                                Ext(135), Ext(140)},
       "ab", 2, false, 22},
      {"function keys", Keys("ab") + std::vector{kF1, Ext(68), Ext(133), kF12}, "ab", 2, false},
      {"unknown extended keys", Keys("ab") + std::vector{Ext(1), Ext(141), Ext(255)}, "ab", 2,
       false},
      {"ctrl-enter", Keys("ab\n"), "ab", 2, false},
  };
  for (const Case& c : cases) {
    // A new editor for each row, empty and in overwrite mode, so no row depends on the one before.
    LineEditor editor;
    const Outcome outcome = Press(editor, c.keys);
    EXPECT_EQ(editor.Line(), c.line) << c.name;
    EXPECT_EQ(editor.Cursor(), c.cursor) << c.name;
    EXPECT_EQ(editor.InsertMode(), c.insert) << c.name;
    EXPECT_EQ(outcome.beeps, c.beeps) << c.name;
  }
}

TEST(LineEditorTest, EnterBreakAndCtrlT) {
  LineEditor editor;
  Press(editor, Keys("ab") + std::vector{kIns});
  // Applied directly because Press would discard this effect. Accepting leaves the text in the
  // editor, as the last check shows.
  EXPECT_EQ(editor.Apply(CommandForKey("\r")).effect, LineEditor::Effect::kAccept);
  EXPECT_FALSE(editor.InsertMode()) << "Enter ends insert mode";
  EXPECT_EQ(editor.Apply(CommandForKey("\x03")).effect, LineEditor::Effect::kBreak);
  EXPECT_EQ(Press(editor, Keys("\x14\x14\x14")).function_key_toggles, 3);
  EXPECT_EQ(editor.Line(), "ab");
}

TEST(LineEditorTest, LengthLimitRefusesTheWholeBlock) {
  LineEditor editor;
  const std::string full(LineEditor::kMaxLength, 'a');
  editor.Type(full);
  ASSERT_EQ(editor.Line(), full);
  EXPECT_EQ(editor.Type("b").effect, LineEditor::Effect::kBeep) << "the 256th byte";
  // At index 255 the next tab stop is 256, so even this single blank is one byte too many.
  EXPECT_EQ(editor.Apply(CommandForKey("\t")).effect, LineEditor::Effect::kBeep);
  EXPECT_EQ(editor.Apply(CommandForKey(kRight)).effect, LineEditor::Effect::kBeep)
      << "Right at the end of a full line would type a blank";
  EXPECT_EQ(editor.Line(), full);

  // Overwriting inside a full line always works; only bytes past the end count.
  Press(editor, {kLeft, kLeft, kLeft});
  EXPECT_EQ(editor.Type("xyz").effect, LineEditor::Effect::kNone);
  EXPECT_EQ(editor.Line(), std::string(252, 'a') + "xyz");
  // The cursor goes from 255 to 253, so three bytes would end at 256. The two that would fit are
  // not written either.
  Press(editor, {kLeft, kLeft});
  EXPECT_EQ(editor.Type("123").effect, LineEditor::Effect::kBeep) << "one byte past the end";
  EXPECT_EQ(editor.Line(), std::string(252, 'a') + "xyz");

  // In insert mode every byte counts.
  Press(editor, {kHome, kIns});
  EXPECT_EQ(editor.Type("q").effect, LineEditor::Effect::kBeep);
  EXPECT_EQ(editor.Cursor(), 0u);

  // A block that does not fit as a whole is refused as a whole.
  LineEditor nearly;
  nearly.Type(std::string(245, 'a'));
  // 245 + 16 is 261, over the limit, and the length stays 245; the 10 bytes that follow reach 255
  // exactly.
  EXPECT_EQ(nearly.Type(std::string(16, 'b')).effect, LineEditor::Effect::kBeep);
  EXPECT_EQ(nearly.Line().size(), 245u);
  EXPECT_EQ(nearly.Type(std::string(10, 'b')).effect, LineEditor::Effect::kNone);
  EXPECT_EQ(nearly.Line().size(), 255u);
}

TEST(LineEditorTest, ReportsWhatChangedForTheRedraw) {
  LineEditor editor;
  editor.Type("abcdef");
  Press(editor, {kLeft, kLeft, kLeft});
  // The cursor is at 3, so Backspace removes index 2 and "abcdef" becomes "abdef". The old length,
  // 6, is the one before the edit; compared with the new 5 it tells a redraw that one cell behind
  // the end must be blanked.
  LineEditor::Result r = editor.Apply(EditCommand::kBackspace);
  EXPECT_EQ(r.first_changed, 2u);
  EXPECT_EQ(r.old_length, 6u);
  r = editor.Apply(EditCommand::kLeft);
  // A move changes no text. It needs a marker of its own because 0 is a real index, reported below
  // when the line is cleared.
  EXPECT_EQ(r.first_changed, LineEditor::kNoChange);
  r = editor.Apply(EditCommand::kDeleteToEnd);
  EXPECT_EQ(r.first_changed, 1u);
  EXPECT_EQ(r.old_length, 5u);
  EXPECT_EQ(editor.Line(), "a");
  r = editor.Apply(EditCommand::kClearLine);
  EXPECT_EQ(r.first_changed, 0u);
  EXPECT_EQ(r.old_length, 1u);
  r = editor.Apply(EditCommand::kClearLine);
  EXPECT_EQ(r.first_changed, LineEditor::kNoChange) << "clearing an empty line changes nothing";
}

TEST(LineEditorTest, KeyTable) {
  struct Case {
    // A std::string rather than a C string, since extended keys start with a zero byte and would
    // otherwise read as empty. The lone zero byte is built by count for the same reason.
    std::string key;
    EditCommand command;
  } cases[] = {
      {"\r", EditCommand::kAccept},
      {" ", EditCommand::kType},
      {"\xff", EditCommand::kType},
      {"\x80", EditCommand::kType},
      {"\x1b", EditCommand::kClearLine},
      {"\x03", EditCommand::kBreak},
      {"\x14", EditCommand::kToggleFunctionKeyLine},
      {std::string(1, '\0'), EditCommand::kDrop},
      {"", EditCommand::kDrop},
      {"ab", EditCommand::kDrop},
      {kDel, EditCommand::kDelete},
      {kIns, EditCommand::kToggleInsert},
      {kCtrlEnd, EditCommand::kDeleteToEnd},
      {Ext(66), EditCommand::kIgnore},
      {Ext(30), EditCommand::kRefuse},
      {Ext(128), EditCommand::kRefuse},
      {Ext(76), EditCommand::kDrop},
      {Ext(28), EditCommand::kRefuse},
  };
  for (const Case& c : cases) {
    // Prints the size and last byte as numbers because keys may be unprintable. The unsigned cast
    // shows 0xFF as 255, distinct from the -1 that marks an empty key.
    EXPECT_EQ(CommandForKey(c.key), c.command)
        << "key of " << c.key.size() << " bytes, last "
        << (c.key.empty() ? -1 : int(static_cast<unsigned char>(c.key.back())));
  }
}

}  // namespace
}  // namespace quorl
