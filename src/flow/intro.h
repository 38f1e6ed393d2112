// The intro's own flow: start-up, the main menu and its loop over the views, and the way out
// through the exit picture and the credits.
#pragma once

#include "application/application.h"
#include "console/host.h"
#include "console/services.h"

namespace quorl {

enum class MenuChoice { kInfoPages, kApplication, kQuit };

// The start-up renames that make the companion screen programs runnable.
void StartUp(Services& services);

// One visit of the main menu: the picture, the option line, the poll passes; returns the view
// chosen with ENTER.
MenuChoice MainMenu(Services& services);

// Leaves through the exit picture and the credits; never returns.
[[noreturn]] void QuitToDos(Services& services);
[[noreturn]] void ExitScreen(Services& services);

// Start-up, then the menu and the views in a loop that never grows: every view returns here and
// the menu starts afresh. Ends only through QuitToDos or a failure.
[[noreturn]] void RunIntro(Services& services, ApplicationRecord& record);

// The whole program on `host`: the console, the file service wired to the program's ends, the
// command runner, an empty record, and then RunIntro. Ends only as RunIntro does, through the
// host's Exit or a failure.
[[noreturn]] void RunIntroOn(Host& host);

}  // namespace quorl
