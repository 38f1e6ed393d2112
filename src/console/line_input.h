// Line input: one typed answer read at the console's output position, with the PC's line editor,
// read as a text answer or as a single-precision number. A refused answer is asked again.
#pragma once

#include <string>
#include <string_view>

#include "console/console.h"

namespace quorl {

enum class AnswerKind { kText, kNumber };

struct Answer {
  std::string text;  // the text answer (kText)
  float number = 0;  // the numeric answer (kNumber)
};

// Writes the prompt, edits one line until Enter and returns the accepted answer; Ctrl-C ends the
// program through the break ending. `where` names the asking statement when the input ends.
Answer ReadAnswer(Console& console, std::string_view prompt, AnswerKind kind,
                  SourceLocation where = SourceLocation::Current());

// Letters A to Z lower-cased; every other byte unchanged.
std::string LowerCase(std::string_view text);

}  // namespace quorl
