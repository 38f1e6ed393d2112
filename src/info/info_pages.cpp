// Each page is drawn whole, from a cleared screen, in three pieces at fixed rows: the header from
// row 1, the page block from row 10 and the prompt at row 23. The texts carry their own line ends,
// so each piece lands one line per row; the longest block ends on row 21, and the prompt's line
// end stops at row 24, so nothing ever scrolls.
#include "info/info_pages.h"

#include "console/console.h"
#include "info/info_texts.h"

namespace quorl {

namespace {
constexpr int kHeaderRow = 1;
constexpr int kBlockRow = 10;
constexpr int kPromptRow = 23;
}  // namespace

void InfoPages(Console& console) {
  for (std::string_view block : kInfoPageBlocks) {
    console.ClearScreen();
    console.Locate(kHeaderRow, 1);
    console.WriteText(kInfoHeader, /*line_end=*/true);
    console.Locate(kBlockRow, 1);
    console.WriteText(block, /*line_end=*/true);
    console.Locate(kPromptRow, 1);
    console.WriteText(kContinuePrompt, /*line_end=*/true);
    // Any key the keyboard reports moves on, whatever it is; the console idles between polls.
    while (console.PollKey().empty()) {
    }
  }
}

}  // namespace quorl
