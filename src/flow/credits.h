// Who made the intro and with what, as the credits screen shows it. The widths are fixed by the
// credits' layout: 20, 8, 26 and 13 characters.
#pragma once

#include <string_view>

namespace quorl {

inline constexpr std::string_view kArtistHandle = "Saffron Hex of QuOrL";
inline constexpr std::string_view kCoderHandle = "Bytewren";
inline constexpr std::string_view kDevelopmentTool = "GNU C++ 12.2.0, CMake 3.25";
inline constexpr std::string_view kDrawingTool = "Python 3.11.7";

static_assert(kArtistHandle.size() == 20 && kCoderHandle.size() == 8);
static_assert(kDevelopmentTool.size() == 26 && kDrawingTool.size() == 13);

}  // namespace quorl
