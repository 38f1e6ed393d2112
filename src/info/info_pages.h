// The info pages: nine question-and-answer pages about the group, each under the same header,
// one key press per page. Started from the main menu's first option; returns to it after page 9.
#pragma once

namespace quorl {

class Console;

// Shows pages 1 to 9 in the colour pair already in force and waits for a key after each.
// Keys typed ahead are taken one per page; a key left over after page 9 stays for the caller.
void InfoPages(Console& console);

}  // namespace quorl
