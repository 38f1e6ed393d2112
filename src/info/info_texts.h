// The constant texts of the info pages: the nine-line header shown on every page, the nine page
// blocks and the continue prompt. All of it is code page 437. A text is a run of lines, each one
// (the last included) closed by a CR, so that one WriteText from column 1 puts line k of the text
// on the k-th row down; no line is longer than the screen is wide.
#pragma once

#include <array>
#include <string_view>

namespace quorl {

inline constexpr int kInfoPageCount = 9;

// Credit line, logo and slogan, written from row 1.
extern const std::string_view kInfoHeader;

// Question and answer of each page, in page order, written from row 10.
extern const std::array<std::string_view, kInfoPageCount> kInfoPageBlocks;

// Shown at row 23 of every page; it carries no line end of its own.
extern const std::string_view kContinuePrompt;

}  // namespace quorl
