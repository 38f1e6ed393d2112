/*
 * Wires the console, files and commands together in one stack frame, which the end hook may refer
 * to because RunIntro never returns.
 */
#include "flow/intro.h"

#include "console/console.h"
#include "console/failure.h"
#include "console/files.h"
#include "flow/command.h"

namespace quorl {

void RunIntroOn(Host& host) {
  Console console(host);
  FileService files(console);
  InstallProgramEnd(&console, [&files] { files.CloseAll(); });
  DosCommandRunner commands(console);
  Services services{console, files, commands};
  ApplicationRecord record;
  RunIntro(services, record);
}

}  // namespace quorl
