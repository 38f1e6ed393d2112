// Code page 437: every byte's glyph as a Unicode code point, and the way back. Bytes 1 to 31 and
// 127 are the PC's display glyphs (smileys, arrows, the house), byte 0 shows as a blank.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorl {

char32_t Cp437ToUnicode(std::uint8_t byte);

// The CP437 byte whose glyph is `code_point`, if there is one. Plain ASCII maps to itself,
// control characters included, so that keys such as Enter and Tab keep their codes.
std::optional<std::uint8_t> UnicodeToCp437(char32_t code_point);

// Appends the UTF-8 form of a code point.
void AppendUtf8(std::string& out, char32_t code_point);

// A CP437 byte string as UTF-8 text: bytes 127 to 255 as their glyphs (127 is the house, not
// the terminal's DEL), the bytes below as they are (the form of host file names).
std::string Cp437ToUtf8(std::string_view bytes);

}  // namespace quorl
