// The two form pages. Neither writes a label of its own: the companion screen programs draw the
// whole page, and the answers are read at fixed places with an empty prompt.
#include <array>
#include <string>

#include "application/application.h"
#include "console/line_input.h"

namespace quorl {

namespace {

constexpr std::string_view kHelpLine =
    "AVAILABLE OPTIONS: [SPACE] to MARK, [4][6] to move, [ENTER] when finished";
constexpr int kMarkRow = 20;
constexpr std::array<int, 7> kMarkColumns = {3, 12, 22, 33, 41, 54, 69};
constexpr std::uint8_t kCheckMark = 251;

// The department marks: the cursor moves with "4" (stopping at the first mark) and "6" (wrapping
// from the last), SPACE marks; the whole row is drawn again on every poll.
void MarkDepartments(Console& console, ApplicationRecord& record) {
  int cursor = 1;
  for (;;) {
    const std::string key = console.PollKey();
    if (key == "\r") return;
    std::string& mark = record.lines[ApplicationRecord::kFirstMark + cursor - 1];
    if (key == " ") mark = "yes";
    if (key == "4" && cursor > 1) --cursor;
    if (key == "6" && ++cursor > 7) cursor = 1;
    for (int m = 1; m <= 7; ++m) {
      console.Locate(kMarkRow, kMarkColumns[m - 1]);
      console.SetColorPair(m == cursor ? 15 : 7, 0);
      console.WriteText(m == cursor ? "*" : ".", /*line_end=*/true);
    }
    // The check marks keep the colour pair the last glyph left.
    for (int m = 1; m <= 7; ++m) {
      if (record.lines[ApplicationRecord::kFirstMark + m - 1] != "yes") continue;
      console.Locate(kMarkRow, kMarkColumns[m - 1]);
      console.WriteText(std::string(1, static_cast<char>(kCheckMark)), /*line_end=*/true);
    }
  }
}

}  // namespace

void ApplicationPageOne(Services& services, ApplicationRecord& record) {
  Console& console = services.console;
  console.ClearScreen();
  services.commands.Run("part1.com");
  console.Locate(23, 1);
  console.WriteText(kHelpLine, /*line_end=*/true);

  for (int answer = 1; answer <= 4; ++answer) {
    console.Locate(14 + answer, 11);
    if (answer == 3)
      record.lines[2] = NumberText(ReadAnswer(console, "", AnswerKind::kNumber).number);
    else
      record.lines[answer - 1] = ReadAnswer(console, "", AnswerKind::kText).text;
  }

  MarkDepartments(console, record);

  std::string& choice = record.lines[ApplicationRecord::kPageTwoChoice];
  for (;;) {
    console.Locate(15, 70);
    choice = LowerCase(ReadAnswer(console, "", AnswerKind::kText).text);
    if (choice == "y") return ApplicationPageTwo(services, record);
    if (choice == "n") return SaveRecordOnly(services, record);
    // Only the first column of the refused answer is blanked.
    console.Locate(15, 70);
    console.WriteText(" ", /*line_end=*/true);
  }
}

void ApplicationPageTwo(Services& services, ApplicationRecord& record) {
  Console& console = services.console;
  console.ClearScreen();
  services.commands.Run("part2.com");
  for (int answer = 1; answer <= 6; ++answer) {
    console.Locate(14 + answer, 21);
    record.lines[ApplicationRecord::kFirstPageTwoAnswer + answer - 1] =
        ReadAnswer(console, "", AnswerKind::kText).text;
  }
  SaveRecordAfterPageTwo(services, record);
}

}  // namespace quorl
