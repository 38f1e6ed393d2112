// The texts of the info pages, one literal per screen line. Byte 236 (infinity), 145 (ae) and
// 166 (feminine ordinal) are the shading in the logo; everything else is plain ASCII. The logo
// steps one column right on each line so that the lettering leans.
#include "info/info_texts.h"

namespace quorl {

// The nine line ends fill rows 1 to 9, just above the page block that InfoPages places at row 10;
// a tenth line would be overwritten by the block. A hex escape takes in every hex digit that
// follows it, so a digit or a letter from A to F, in either case, must not come straight after
// one: split the literal there instead. The view points at a literal, which lives as long as the
// program, so nothing owns or frees it.
const std::string_view kInfoHeader =
    "  Saffron Hex of QuOrL / Bytewren                     (c) 1996 QuOrL - No Rips!!\r"
    "\r"
    "                       ,$$$.       ,$$$.      $$     .sh\r"
    "                        $\x91 \x91$ $\xEC \xEC$ $\x91 \x91$ $,\xEC~ $$ .'\r"
    "                         $. ,$ $. ,$ $. ,$ $'   $$.'\r"
    "                          `\xA6\xEC\xA6$,`\xEC\xA6$  `\xA6\xEC\xEC' $    $\x91\x91\r"
    "\r"
    "                       555's Newest & Baddest Art Group!\r"
    "\r";

// InfoPages shows the blocks in array order, and page 5 sends the reader to page 9 by number, so
// moving a page means changing that text too. The commas alone separate the pages: without one,
// two neighbouring literals join into a single block, and the array still compiles with an empty
// last page. A block starts at row 10 and the prompt stands at row 23, which leaves room for 13
// lines; page 9, the longest, has 12 and ends on row 21.
const std::array<std::string_view, kInfoPageCount> kInfoPageBlocks = {
    // 1
    " Q: What is QuOrL?\r"
    "\r"
    " A: QuOrL is an ANSI art group. Our crew draws pictures for the local\r"
    "    bulletin boards of the area, from login screens to full menu sets, and\r"
    "    we put them out in packs every couple of months for anyone to leech.\r"
    "    Next to the ANSI side we run departments for other kinds of work too,\r"
    "    so there is a home here for almost every kind of scene talent\r"
    "    you can name.\r"
    "\r"
    "    QuOrL is a local group of the 555 and 595 area codes, and we refuse\r"
    "    to bow to the internet craze!\r",

    // 2
    " Q: Why was QuOrL created?\r"
    "\r"
    " A: Because the boards around here deserved better than ripped logos,\r"
    "    and because we were bored one rainy weekend. QuOrL is open to all\r"
    "    comers: beginners are welcome, as we were all newbies once, honest.\r"
    "\r",

    // 3
    " Q: Will QuOrL deal exclusively in ansi?\r"
    "\r"
    " A: Nope. Besides ANSI artists, we welcome ASCII artists, VGA artists,\r"
    "    poets, coders, music trackers & modders.\r"
    "\r",

    // 4
    " Q: What is each department responsible for?\r"
    "\r"
    " A: ASCII draws logos and pictures in plain characters for the boards,\r"
    "    literature writes poems and short stories for packs,\r"
    "    ANSI does the colour pictures, login screens and full menu sets,\r"
    "    VGA paints 256-colour pixel images for those boards that show them,\r"
    "    coding writes our pack loaders, viewers and intros like this one,\r"
    "    and music tracks the mods for packs and intros.\r"
    "\r",

    // 5
    " Q: How do I get QuOrL to do a piece of art for me?\r"
    "\r"
    " A: Easy: call one of our support boards and leave a message for a member,\r"
    "    saying what you would like, and for which board. All of these are listed\r"
    "    at the bottom of page 9 :)\r"
    "\r",

    // 6
    " Q: Do you charge for pics?\r"
    "\r"
    " A: Never. Our pictures are free, and always will be. We take requests\r"
    "    from anyone who asks nicely, so drop one on any support board and a\r"
    "    member will get to it soon, promised.\r"
    "\r",

    // 7
    " Q: How do I join QuOrL?\r"
    "\r"
    " A: Anyone who can turn out one piece of work a month may join. Fill out\r"
    "    the application form in this intro, then upload the file it saves to\r"
    "    Cobalt Cellar, our WHQ.\r"
    "\r",

    // 8
    " Q: How many submissions must I make to stay active?\r"
    "\r"
    " A: At least one piece of work every two packs, or you will be listed as\r"
    "    inactive till you do.\r"
    "\r",

    // 9: the board table keeps fixed columns: name from 2, role from 25, number from 36.
    " Q: How do I become an HQ or member board?\r"
    "\r"
    " A: Leave a note for Saffron Hex or Bytewren on Cobalt Cellar, our WHQ.\r"
    "\r"
    " Cobalt Cellar          WHQ        (555)555-0142\r"
    " Crayon Bunker          HQ         (555)555-0117\r"
    " Lunar Landfill         DST        (595)555-0163\r"
    " Pixel Swamp            DST        (555)555-0188\r"
    " Static Garden          DST        (555)555-0129\r"
    " Neon Catacomb          DST        (595)555-0104\r"
    " Midnight Kiln          DST        (555)555-0176\r"
    " QuOrL can also be reached on ChalkNet, the 555 area net.\r",
};

// Carries no line end of its own, unlike the texts above, because its callers ask WriteText for
// one. From row 23 that moves the cursor to row 24; a second one here would move it further down.
const std::string_view kContinuePrompt = "PRESS ANYKEY TO CONTINUE....";

}  // namespace quorl
