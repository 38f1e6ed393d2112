// Start-up and the main menu. The menu's poll loop runs flat out by design: every pass polls the
// keyboard once and draws the three labels again, key or no key. The console makes the repeated
// drawing free (unchanged cells send nothing) and lets an idle loop wait for input instead of
// spinning.
#include <array>
#include <string_view>

#include "flow/intro.h"
#include "info/info_pages.h"

namespace quorl {

namespace {

struct Option {
  std::string_view label;
  int column;
  MenuChoice choice;
};

constexpr int kLabelRow = 21;
constexpr std::array<Option, 3> kOptions = {{
    {"  INFO ABOUT QUORL  ", 7, MenuChoice::kInfoPages},
    {"  FILL OUT APPLICATION  ", 31, MenuChoice::kApplication},
    {"  QUIT TO DOS  ", 57, MenuChoice::kQuit},
}};

struct Piece {
  std::string_view text;
  int foreground;
};

// The option line at row 23, each piece in its own colour on black (the misspelling is the
// menu's own).
constexpr std::array<Piece, 11> kOptionLine = {{
    {"AVALIABLE OPTIONS: ", 7},
    {"[", 9},
    {"4", 15},
    {"]", 9},
    {"[", 9},
    {"6", 15},
    {"]", 9},
    {"[", 9},
    {"ENTER", 15},
    {"]", 9},
    {" to activate option", 7},
}};

constexpr std::string_view kEnter = "\r";

}  // namespace

void StartUp(Services& services) {
  for (std::string_view command : {"rename part1.dat *.com", "rename part2.dat *.com",
                                   "rename part3.dat *.com", "rename part4.dat *.com"})
    services.commands.Run(command);
}

MenuChoice MainMenu(Services& services) {
  Console& console = services.console;
  services.commands.Run("part4.com");

  console.Locate(23, 1);
  for (std::size_t i = 0; i < kOptionLine.size(); ++i) {
    console.SetColorPair(kOptionLine[i].foreground, 0);
    console.WriteText(kOptionLine[i].text, /*line_end=*/i + 1 == kOptionLine.size());
  }

  int selection = 1;
  for (;;) {
    const std::string key = console.PollKey();
    if (key == kEnter) break;  // nothing is drawn on the pass that reads ENTER
    if (key == "4" && --selection == 0) selection = 3;
    if (key == "6" && ++selection == 4) selection = 1;
    for (int option = 1; option <= 3; ++option) {
      const Option& o = kOptions[option - 1];
      console.SetColorPair(15, option == selection ? 9 : 0);
      console.Locate(kLabelRow, o.column);
      console.WriteText(o.label, /*line_end=*/true);
    }
  }
  return kOptions[selection - 1].choice;
}

void RunIntro(Services& services, ApplicationRecord& record) {
  StartUp(services);
  for (;;) {
    switch (MainMenu(services)) {
      case MenuChoice::kInfoPages:
        InfoPages(services.console);
        break;
      case MenuChoice::kApplication:
        ApplicationPageOne(services, record);
        break;
      case MenuChoice::kQuit:
        QuitToDos(services);
    }
  }
}

}  // namespace quorl
