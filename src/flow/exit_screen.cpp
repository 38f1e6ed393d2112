// The way out: the console device becomes file number 4 and the output channel, so the exit
// screen's first line, its continue prompt, goes to standard output rather than into the
// console's colours; then the renames back, the credits and the regular end.
#include <array>
#include <string>
#include <string_view>

#include "console/failure.h"
#include "flow/credits.h"
#include "flow/intro.h"
#include "info/info_texts.h"

namespace quorl {

namespace {

constexpr int kConsoleDeviceNumber = 4;

struct CreditPiece {
  std::string_view text;
  int foreground;
  bool line_end;
};

void WriteCredits(Console& console) {
  const std::string by_artist = " done by: " + std::string(kArtistHandle) + " ";
  const std::string by_coder = " done by: " + std::string(kCoderHandle) + " ";
  const CreditPiece pieces[] = {
      {"", 7, true},
      {"<", 9, false},
      {"AnSi", 15, false},
      {">", 9, false},
      {by_artist, 7, true},
      {"<", 9, false},
      {"CoDe", 15, false},
      {">", 9, false},
      {by_coder, 7, true},
      {"", 7, true},
      {"CoDe's done with ", 7, false},
      {"<", 9, false},
      {kDevelopmentTool, 15, false},
      {">", 9, true},
      {"AnSi'S done with ", 7, false},
      {"<", 9, false},
      {kDrawingTool, 15, false},
      {">", 9, true},
      {"", 7, true},
      {"Thanks for trying the software....", 7, true},
  };
  for (const CreditPiece& piece : pieces) {
    console.SetColorPair(piece.foreground, 0);
    console.WriteText(piece.text, piece.line_end);
  }
}

}  // namespace

void QuitToDos(Services& services) {
  services.files.CloseFile(kConsoleDeviceNumber);
  services.files.OpenForOutput("CONS:", kConsoleDeviceNumber);
  services.files.WriteLine(kConsoleDeviceNumber, [&]() -> std::string { ExitScreen(services); });
  std::abort();  // ExitScreen ends the program
}

void ExitScreen(Services& services) {
  Console& console = services.console;
  console.SetColorPair(7, 0);
  console.ClearScreen();
  services.commands.Run("part3.com");
  console.Locate(23, 1);
  console.WriteText(kContinuePrompt, /*line_end=*/true);
  while (console.PollKey().empty()) {
  }
  for (std::string_view command : {"rename part1.com *.dat", "rename part2.com *.dat",
                                   "rename part3.com *.dat", "rename part4.com *.dat"})
    services.commands.Run(command);
  console.ClearScreen();
  WriteCredits(console);
  EndProgram();
}

}  // namespace quorl
