/*
 * Checks how a typed line becomes a text or a number, or is refused. Tables pin the rules one line
 * at a time; after them StrtofPeer feeds generated decimals both to ReadNumberAnswer and to the C
 * library's strtof and expects the same float. Values are compared as bit patterns, so an error in
 * the last place or a wrong sign on zero shows. The generator has a fixed seed, so a failing input
 * comes up again on the next run.
 */
#include "console/answer_reader.h"

#include <gtest/gtest.h>

#include <bit>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace quorl {
namespace {

// Comparing floats with == would let -0 pass for +0; their bit patterns differ.
std::uint32_t Bits(float f) { return std::bit_cast<std::uint32_t>(f); }

// A quote opens a quoted answer only as the first character after leading blanks; in ab"cd it is
// plain text. Inside quotes, blanks and commas are kept, and a missing closing quote is forgiven.
// After the closing quote only blanks may follow.
TEST(TextAnswerTest, ReadsFieldsQuotesAndRefusesASecondField) {
  struct Case {
    std::string line;
    std::optional<std::string> answer;  // nothing: refused
  } cases[] = {
      {"  red  ", "red"},
      {"\"  red, green  \"", "  red, green  "},
      {"red, green", std::nullopt},
      {"\"ab\"cd", std::nullopt},
      {"\"abc", "abc"},
      {"ab\"cd", "ab\"cd"},
      {"", ""},
      {"    ", ""},
      {"\"ab\"   ", "ab"},
      {"  \"x\"", "x"},
      {"\"\"", ""},
      {"\"a,b\" ,", std::nullopt},
      {"a b", "a b"},
      {",", std::nullopt},
      {"\t\nab", "ab"},
      {"\xfb\x91 ok", "\xfb\x91 ok"},
  };
  // Comparing optionals keeps a refused line apart from an accepted empty one. The brackets make
  // blanks visible in a failure message.
  for (const Case& c : cases) EXPECT_EQ(ReadTextAnswer(c.line), c.answer) << '[' << c.line << ']';
}

// Blanks inside a decimal are skipped, and missing parts count as zero: a lone sign or point reads
// as 0, and 1E as 1. The marks % and & demand a whole number written without point or exponent, so
// 1.% is refused although its value is whole.
TEST(NumberAnswerTest, ReadsValuesAndRefusals) {
  // Ampersand forms are read as signed by size of value, not by count of digits: up to FFFF as 16
  // bits, up to FFFFFFFF as 32. So &HFFFF is -1, &H10000 is 65536, and &H00000000FFFF is -1 again.
  // Blanks inside them are refused.
  struct Case {
    std::string line;
    // When several refusals could apply, stray text comes before overflow (1E39x is
    // kRedoFromStart), and overflow before the type mark (1E39% is kOverflow).
    Refusal refusal;
    float value;
  } cases[] = {
      {"17", Refusal::kNone, 17},
      {"", Refusal::kNone, 0},
      {"-", Refusal::kNone, 0},
      {"+", Refusal::kNone, 0},
      {".", Refusal::kNone, 0},
      {" 1 2 . 5 ", Refusal::kNone, 12.5f},
      {"\t1\r2\n", Refusal::kNone, 12},
      {"1e3", Refusal::kNone, 1000},
      {"1 E 3", Refusal::kNone, 1000},
      {"1E", Refusal::kNone, 1},
      {"1E+", Refusal::kNone, 1},
      {"1d2", Refusal::kNone, 100},
      {"2.5D-1", Refusal::kNone, 0.25f},
      {"-.5", Refusal::kNone, -0.5f},
      {"+7", Refusal::kNone, 7},
      {"007", Refusal::kNone, 7},
      {"0.05", Refusal::kNone, 0.05f},
      {"1!", Refusal::kNone, 1},
      {"1 #", Refusal::kNone, 1},
      {"1E-50", Refusal::kNone, 0},
      {"0E999999999999999999", Refusal::kNone, 0},
      {"1E-99999999999999", Refusal::kNone, 0},
      {"1E-45", Refusal::kNone, std::numeric_limits<float>::denorm_min()},
      {"3.4028235E38", Refusal::kNone, FLT_MAX},
      {"-3.4028235E38", Refusal::kNone, -FLT_MAX},
      {"16777217", Refusal::kNone, 16777216},  // a tie goes to the even neighbour
      {"16777219", Refusal::kNone, 16777220},
      // Digits past the 18th before the point only scale the value; after the point they drop.
      {"1234567890123456789999", Refusal::kNone, 1234567890123456789000.0f},
      {"0.12345678901234567899", Refusal::kNone, 0.123456789012345678f},
      // The type marks.
      {"5%", Refusal::kNone, 5},
      {"-32768%", Refusal::kNone, -32768},
      {"32767%", Refusal::kNone, 32767},
      {"%", Refusal::kNone, 0},
      {"2147483647&", Refusal::kNone, 2147483647.0f},
      {"-2147483648&", Refusal::kNone, -2147483648.0f},
      {"1.5%", Refusal::kTypeMismatch, 0},
      {"40000%", Refusal::kTypeMismatch, 0},
      {"32768%", Refusal::kTypeMismatch, 0},
      {"-32769%", Refusal::kTypeMismatch, 0},
      {"1.%", Refusal::kTypeMismatch, 0},
      {"1E2%", Refusal::kTypeMismatch, 0},
      {"2147483648&", Refusal::kTypeMismatch, 0},
      {"1.0&", Refusal::kTypeMismatch, 0},
      // Anything after the number and its mark.
      {"12abc", Refusal::kRedoFromStart, 0},
      {"1,2", Refusal::kRedoFromStart, 0},
      {"1+2", Refusal::kRedoFromStart, 0},
      {"1.2.3", Refusal::kRedoFromStart, 0},
      {"1%%", Refusal::kRedoFromStart, 0},
      {"1!2", Refusal::kRedoFromStart, 0},
      {"--1", Refusal::kRedoFromStart, 0},
      {"1E5x", Refusal::kRedoFromStart, 0},
      {"1E39x", Refusal::kRedoFromStart, 0},
      {"abc", Refusal::kRedoFromStart, 0},
      // Past the single range.
      {"1E39", Refusal::kOverflow, 0},
      {"1E400", Refusal::kOverflow, 0},
      {"-1E39", Refusal::kOverflow, 0},
      {"3.4028236E38", Refusal::kOverflow, 0},
      {"1E99999999999999999999", Refusal::kOverflow, 0},
      {"1E39%", Refusal::kOverflow, 0},
      // The ampersand forms.
      {"&H1F", Refusal::kNone, 31},
      {"  &h1f  ", Refusal::kNone, 31},
      {"&HFFFF", Refusal::kNone, -1},
      {"&H8000", Refusal::kNone, -32768},
      {"&H7FFF", Refusal::kNone, 32767},
      {"&H10000", Refusal::kNone, 65536},
      {"&HFFFFFFFF", Refusal::kNone, -1},
      {"&H80000000", Refusal::kNone, -2147483648.0f},
      {"&H00000000FFFF", Refusal::kNone, -1},
      {"&O17", Refusal::kNone, 15},
      {"&o17", Refusal::kNone, 15},
      {"&17", Refusal::kNone, 15},
      {"&177777", Refusal::kNone, -1},
      {"&", Refusal::kNone, 0},
      {"&H", Refusal::kNone, 0},
      {"&H1F%", Refusal::kNone, 31},
      {"&HFFFF%", Refusal::kNone, -1},
      {"&H10000%", Refusal::kTypeMismatch, 0},
      {"&H100000000", Refusal::kOverflow, 0},
      {"&O40000000000", Refusal::kOverflow, 0},
      {"&H 1F", Refusal::kRedoFromStart, 0},
      {"&18", Refusal::kRedoFromStart, 0},
      {"&HG", Refusal::kRedoFromStart, 0},
      {"&H1.5", Refusal::kRedoFromStart, 0},
  };
  for (const Case& c : cases) {
    const NumberReading reading = ReadNumberAnswer(c.line);
    EXPECT_EQ(reading.refusal, c.refusal) << '[' << c.line << ']';
    // The value is compared only when both sides accept the line; a wrong refusal has been
    // reported just above.
    if (c.refusal == Refusal::kNone && reading.refusal == Refusal::kNone) {
      EXPECT_EQ(Bits(reading.value), Bits(c.value))
          << '[' << c.line << "] read " << reading.value << ", expected " << c.value;
    }
  }
}

// -1E-50 is not zero as typed but underflows to it, and must lose its sign as well.
TEST(NumberAnswerTest, ZeroIsNeverNegative) {
  for (const char* line : {"-0", "-0.000", "-1E-50", "-&", "-"}) {
    const NumberReading reading = ReadNumberAnswer(line);
    if (reading.refusal != Refusal::kNone) continue;  // "-&" is a sign and an & mark: 0
    // The bits of -0 would be 0x80000000, so a zero pattern proves the sign is gone.
    EXPECT_EQ(Bits(reading.value), 0u) << line;
  }
}

TEST(NumberAnswerTest, RefusalMessages) {
  EXPECT_EQ(RefusalMessage(Refusal::kOverflow), "Overflow");
  EXPECT_EQ(RefusalMessage(Refusal::kTypeMismatch), "Type mismatch");
  // The words "Redo from start" that the form shows do not come from this function.
  EXPECT_EQ(RefusalMessage(Refusal::kRedoFromStart), "");
}

// The decimal reading must agree bit for bit with glibc's correctly rounded strtof on plain
// decimal numbers of up to 18 significant digits; where strtof overflows, the reading refuses
// with "Overflow".
class StrtofPeer {
 public:
  // The line may hold at most 18 significant digits: the reader does not use the digits after
  // that, while strtof does, and the two could then rightly differ.
  void Compare(const std::string& line) {
    std::string c_text = line;
    // strtof knows no D exponent and would stop at the letter.
    for (char& ch : c_text)
      if (ch == 'D' || ch == 'd') ch = 'e';
    errno = 0;
    char* end = nullptr;
    const float expected = std::strtof(c_text.c_str(), &end);
    // A fatal assertion leaves only this function; the caller has to ask HasFatalFailure() if it
    // wants to stop too.
    ASSERT_EQ(*end, '\0') << "strtof did not take all of " << c_text;
    const NumberReading reading = ReadNumberAnswer(line);
    ++compared_;
    // strtof reports overflow as an infinity, which the reader answers with a refusal instead of a
    // value.
    if (std::isinf(expected)) {
      EXPECT_EQ(reading.refusal, Refusal::kOverflow) << line;
      return;
    }
    ASSERT_EQ(reading.refusal, Refusal::kNone) << line;
    // strtof keeps the sign of a zero; the answer's zero is always +0.
    const float peer = expected == 0 ? 0.0f : expected;
    EXPECT_EQ(Bits(reading.value), Bits(peer))
        << line << ": read " << reading.value << ", strtof " << expected;
  }
  long compared() const { return compared_; }

 private:
  long compared_ = 0;
};

// A decimal of `digits` (at most 18 significant ones) with a point somewhere and maybe an
// exponent, in the forms a person types.
std::string RandomDecimal(std::mt19937_64& random) {
  // Gives 0 to n - 1; n must be above zero.
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  std::string text;
  const char* signs[] = {"", "", "+", "-"};
  text += signs[pick(4)];
  const int count = 1 + pick(18);
  std::string digits;
  for (int i = 0; i < count; ++i) digits += static_cast<char>('0' + pick(10));
  // One number in four gets up to five leading zeros. They are not significant, so the limit of 18
  // still holds.
  if (pick(4) == 0) digits.insert(0, std::string(static_cast<std::size_t>(pick(6)), '0'));
  // For three digits this gives -1 to 3: no point, .123, 1.23, 12.3 or 123. with the point last.
  const int point = pick(static_cast<int>(digits.size()) + 2) - 1;  // -1: no point
  if (point >= 0) digits.insert(static_cast<std::size_t>(point), ".");
  text += digits;
  if (pick(3) != 0) {
    const char* letters[] = {"E", "e", "D", "d"};
    text += letters[pick(4)];
    const char* exponent_signs[] = {"", "+", "-", "-"};
    text += exponent_signs[pick(4)];
    // Exponents up to 65 either way pass both ends of the float range, so overflow and underflow
    // to zero are drawn too.
    text += std::to_string(pick(66));
  }
  return text;
}

TEST(NumberAnswerTest, AgreesWithStrtofOnDecimals) {
  StrtofPeer peer;
  std::mt19937_64 random(20240611);
  for (int i = 0; i < 100000; ++i) {
    peer.Compare(RandomDecimal(random));
    if (HasFatalFailure()) return;
  }

  // Near the halfway points between neighbouring singles, where a rounding slip shows: every
  // binary exponent, normal and subnormal, printed with 18 and with 9 significant digits.
  char text[64];
  for (int i = 0; i < 40000; ++i) {
    // Gives -149 to 127, from the smallest subnormal to the largest normal exponent.
    const int exponent = static_cast<int>(random() % 277) - 149;
    // Above -126 bit 23 is forced on, as in a normal float: exponent 0 gives a value from 1 up to,
    // but not including, 2. At -126 and below the unit stays 2^-149 and the bit is left to chance,
    // which lets subnormals appear.
    const float low =
        std::ldexp(static_cast<float>((random() % (1u << 24)) | (exponent > -126 ? 1u << 23 : 0)),
                   std::max(exponent, -126) - 23);
    const float high = std::nextafter(low, std::numeric_limits<float>::infinity());
    // The largest float has no finite neighbour above it, so there is no halfway point to print.
    if (std::isinf(high)) continue;
    // Exact in a double, since the midpoint of two neighbouring floats needs just one bit more
    // than they do.
    const double halfway = (static_cast<double>(low) + static_cast<double>(high)) / 2;
    std::snprintf(text, sizeof text, "%.17e", halfway);
    peer.Compare(text);
    std::snprintf(text, sizeof text, "%.8e", static_cast<double>(low));
    peer.Compare(text);
  }

  // Exact ties: whole numbers halfway between two singles, each at most 18 digits.
  for (int i = 0; i < 20000; ++i) {
    const int shift = 1 + static_cast<int>(random() % 35);  // unit of the last place: 2^shift
    const std::uint64_t mantissa = (random() % (1u << 23)) | (1u << 23);
    // With mantissa 8388608 and shift 1 this is 16777216 + 1 = 16777217, midway between 16777216
    // and 16777218; the even mantissa wins, so 16777216 is expected.
    const std::uint64_t tie = (mantissa << shift) + (std::uint64_t{1} << (shift - 1));
    if (tie >= 1000000000000000000u) continue;
    peer.Compare(std::to_string(tie));
  }

  // The edge of the range.
  for (const char* line :
       {"3.40282346638528859e38", "3.40282356779733661e38", "3.40282356779733662e38",
        "3.40282366920938463e38", "1.40129846432481707e-45", "7.00649232162408535e-46",
        "7.00649232162408536e-46", "1.17549435082228750e-38"})
    peer.Compare(line);

  RecordProperty("strtof_inputs_compared", std::to_string(peer.compared()));
  std::cout << "compared " << peer.compared() << " decimal inputs with strtof\n";
}

}  // namespace
}  // namespace quorl
