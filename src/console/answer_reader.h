// Reading an edited line as an answer: a text answer (a quoted or a plain field, one only) or a
// numeric answer (a decimal number with blanks ignored, or an ampersand form in base 16 or 8),
// read into single precision. These are pure functions of the line, so they can be tested and
// fuzzed without a screen.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorl {

// Why a line was refused. kRedoFromStart alone shows only "Redo from start"; the others show
// their own message first.
enum class Refusal { kNone, kRedoFromStart, kOverflow, kTypeMismatch };

// The message a refusal shows before "Redo from start"; empty for kRedoFromStart and kNone.
std::string_view RefusalMessage(Refusal refusal);

// The text answer of `line`, or nothing when the line is refused.
std::optional<std::string> ReadTextAnswer(std::string_view line);

struct NumberReading {
  Refusal refusal = Refusal::kNone;
  float value = 0;  // valid when refusal is kNone
};

// The numeric answer of `line`.
NumberReading ReadNumberAnswer(std::string_view line);

// The single-precision number nearest to digits * 10^exponent, ties to even; nothing when it lies
// beyond the single range. `digits` holds only '0' to '9'. Zero is always +0.
std::optional<float> DecimalToSingle(std::string_view digits, long long exponent);

}  // namespace quorl
