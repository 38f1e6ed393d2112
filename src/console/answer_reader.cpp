// A numeric answer keeps at most 18 significant digits and is then rounded once, to the nearest
// single-precision number (ties to even, subnormals included), by the standard library's correctly
// rounded from_chars for float: rounding through a double first would round twice and miss the
// nearest value now and then.
#include "console/answer_reader.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string>
#include <system_error>

namespace quorl {

namespace {

bool IsNumberBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsTextBlank(char c) { return c == ' ' || c == '\t' || c == '\n'; }
bool IsTypeMark(char c) { return c == '!' || c == '#' || c == '%' || c == '&'; }

bool OnlyBlanksFrom(std::string_view text, std::size_t from) {
  return std::all_of(text.begin() + static_cast<std::ptrdiff_t>(from), text.end(), IsNumberBlank);
}

constexpr std::size_t kSignificantDigits = 18;
// Exponents beyond this are far outside the single range either way; clamping keeps the
// arithmetic small without changing any result.
constexpr long long kExponentClamp = 100000;

// "&H1F", "&O17", "&17": whole numbers in base 16 or 8. Values up to FFFF are read as signed
// 16-bit numbers, larger ones as signed 32-bit numbers. A value that does not fit in 32 bits is
// refused with "Overflow", as a decimal number beyond the single range is: there is no wider
// whole number to read it as. A type mark may follow, as after a decimal number.
NumberReading ReadAmpersandForm(std::string_view rest) {
  std::size_t i = 0;
  int base = 8;
  if (i < rest.size() && (rest[i] == 'H' || rest[i] == 'h')) {
    base = 16;
    ++i;
  } else if (i < rest.size() && (rest[i] == 'O' || rest[i] == 'o')) {
    ++i;
  }
  std::uint64_t value = 0;
  bool too_large = false;
  for (; i < rest.size(); ++i) {
    const char c = rest[i];
    int digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    else if (c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else
      break;
    if (digit >= base) break;
    value = value * static_cast<unsigned>(base) + static_cast<unsigned>(digit);
    if (value > 0xFFFFFFFFu) {
      too_large = true;
      value = 0xFFFFFFFFu;  // keeps the accumulation from wrapping
    }
  }
  char mark = 0;
  if (i < rest.size() && IsTypeMark(rest[i])) mark = rest[i++];
  if (!OnlyBlanksFrom(rest, i)) return {Refusal::kRedoFromStart};
  if (too_large) return {Refusal::kOverflow};
  if (mark == '%' && value > 0xFFFF) return {Refusal::kTypeMismatch};
  const std::int32_t whole = value <= 0xFFFF
                                 ? std::int32_t{static_cast<std::int16_t>(value)}
                                 : static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
  return {Refusal::kNone, static_cast<float>(whole)};
}

}  // namespace

std::string_view RefusalMessage(Refusal refusal) {
  switch (refusal) {
    case Refusal::kOverflow:
      return "Overflow";
    case Refusal::kTypeMismatch:
      return "Type mismatch";
    default:
      return {};
  }
}

std::optional<float> DecimalToSingle(std::string_view digits, long long exponent) {
  const std::size_t first = digits.find_first_not_of('0');
  if (first == std::string_view::npos) return 0.0f;
  digits.remove_prefix(first);
  const long long magnitude = static_cast<long long>(digits.size()) + exponent;
  // The value lies in [10^(magnitude-1), 10^magnitude).
  if (magnitude > 40) return std::nullopt;  // at least 1E40, past the largest single
  if (magnitude <= -46) return 0.0f;        // below half the smallest subnormal

  const std::string text = std::string(digits) + 'e' + std::to_string(exponent);
  float value = 0;
  const std::from_chars_result read =
      std::from_chars(text.data(), text.data() + text.size(), value);
  // Out of range is past the largest single, or below half the smallest subnormal: zero.
  if (read.ec == std::errc::result_out_of_range)
    return magnitude > 0 ? std::nullopt : std::optional<float>(0.0f);
  return value;
}

std::optional<std::string> ReadTextAnswer(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size() && IsTextBlank(line[i])) ++i;
  if (i < line.size() && line[i] == '"') {
    const std::size_t close = line.find('"', i + 1);
    if (close == std::string_view::npos) return std::string(line.substr(i + 1));
    for (std::size_t j = close + 1; j < line.size(); ++j)
      if (!IsTextBlank(line[j])) return std::nullopt;
    return std::string(line.substr(i + 1, close - i - 1));
  }
  // Only one answer is asked for, so a comma (a second field) refuses the line.
  if (line.find(',', i) != std::string_view::npos) return std::nullopt;
  std::string_view answer = line.substr(i);
  while (!answer.empty() && answer.back() == ' ') answer.remove_suffix(1);
  return std::string(answer);
}

NumberReading ReadNumberAnswer(std::string_view line) {
  std::size_t start = 0;
  while (start < line.size() && IsNumberBlank(line[start])) ++start;
  if (start < line.size() && line[start] == '&') return ReadAmpersandForm(line.substr(start + 1));

  // Blanks do not count anywhere inside a decimal number: "1 2 . 5" is 12.5.
  std::string text;
  for (std::size_t i = start; i < line.size(); ++i)
    if (!IsNumberBlank(line[i])) text += line[i];

  std::size_t i = 0;
  auto at = [&](auto predicate) { return i < text.size() && predicate(text[i]); };
  auto is_digit = [](char c) { return c >= '0' && c <= '9'; };

  bool negative = false;
  if (at([](char c) { return c == '+' || c == '-'; })) negative = text[i++] == '-';

  std::string significant;
  long long scale = 0;      // value = significant * 10^(scale + written exponent)
  std::uint64_t whole = 0;  // the digits as an integer, saturated; for the type marks
  bool point = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '.') {
      if (point) break;
      point = true;
      continue;
    }
    if (!is_digit(c)) break;
    if (!point)
      whole = std::min<std::uint64_t>(whole * 10 + static_cast<unsigned>(c - '0'), 1u << 31 | 1u);
    if (significant.empty() && c == '0') {
      if (point) --scale;  // a leading zero after the point only moves the point
    } else if (significant.size() < kSignificantDigits) {
      significant += c;
      if (point) --scale;
    } else if (!point) {
      ++scale;  // digits past the 18th before the point only scale the value
    }
  }

  bool exponent_written = false;
  long long exponent = 0;
  if (at([](char c) { return c == 'E' || c == 'e' || c == 'D' || c == 'd'; })) {
    exponent_written = true;
    ++i;
    bool exponent_negative = false;
    if (at([](char c) { return c == '+' || c == '-'; })) exponent_negative = text[i++] == '-';
    for (; at(is_digit); ++i) exponent = std::min(exponent * 10 + (text[i] - '0'), kExponentClamp);
    if (exponent_negative) exponent = -exponent;
  }

  char mark = 0;
  if (at(IsTypeMark)) mark = text[i++];
  // A line that is not a number at all is refused as such before its value is looked at; a
  // value out of range is refused before its type mark.
  if (i != text.size()) return {Refusal::kRedoFromStart};

  const std::optional<float> magnitude = DecimalToSingle(significant, scale + exponent);
  if (!magnitude) return {Refusal::kOverflow};

  const bool whole_number = !point && !exponent_written;
  if (mark == '%' && !(whole_number && whole <= (negative ? 32768u : 32767u)))
    return {Refusal::kTypeMismatch};
  if (mark == '&' && !(whole_number && whole <= (negative ? 2147483648u : 2147483647u)))
    return {Refusal::kTypeMismatch};

  // The PC's numbers know no negative zero: -0 and an underflow of a negative number read as 0.
  float value = *magnitude;
  if (negative && value != 0) value = -value;
  return {Refusal::kNone, value};
}

}  // namespace quorl
