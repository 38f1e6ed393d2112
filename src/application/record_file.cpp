// The record file and the save prompts that end every application.
#include <charconv>
#include <string>

#include "application/application.h"
#include "console/line_input.h"

namespace quorl {

namespace {

constexpr int kRecordFileNumber = 200;
constexpr std::string_view kSavePrompt = "Save Record [Y]es/[N]o: ";
constexpr std::string_view kSavePromptBlanked = "Save Record [Y]es/[N]o:      ";

// Bytes that would turn the applicant's answer into something other than a plain file in the
// current folder: a second dot, a path, a drive or device prefix, or a character the name check
// refuses. They become "_" so the application just typed in is never lost.
bool FitsPlainFileName(unsigned char c) {
  if (c < 32) return false;
  for (char bad : std::string_view(".\\/:\"+,;<=>[]|*?"))
    if (c == static_cast<unsigned char>(bad)) return false;
  return true;
}

// Asks until the answer is "y" or "n"; `before_each_question` runs before every question.
template <typename BeforeQuestion>
bool AskToSave(Console& console, BeforeQuestion before_each_question) {
  for (;;) {
    before_each_question();
    console.Locate(23, 1);
    const std::string answer = LowerCase(ReadAnswer(console, kSavePrompt, AnswerKind::kText).text);
    if (answer == "y") return true;
    if (answer == "n") return false;
    console.Locate(23, 1);
    console.WriteText(kSavePromptBlanked, /*line_end=*/true);
  }
}

}  // namespace

std::string RecordFileName(std::string_view first_answer) {
  std::string name;
  for (char c : first_answer.substr(0, 8))
    name.push_back(FitsPlainFileName(static_cast<unsigned char>(c)) ? c : '_');
  if (name.empty()) name.push_back('1');
  name.append(".app");
  return name;
}

std::string NumberText(float value) {
  char text[32];
  const auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

void WriteRecordFile(Services& services, const ApplicationRecord& record) {
  services.files.OpenForOutput(RecordFileName(record.lines[0]), kRecordFileNumber);
  for (const std::string& line : record.lines) services.files.WriteLine(kRecordFileNumber, line);
  services.files.CloseFile(kRecordFileNumber);
}

void SaveRecordOnly(Services& services, ApplicationRecord& record) {
  Console& console = services.console;
  const bool save = AskToSave(console, [&] {
    // Blanks page one's help line, which is 73 characters long.
    console.Locate(23, 1);
    console.WriteText(std::string(73, ' '), /*line_end=*/true);
  });
  if (save) WriteRecordFile(services, record);
}

// Unlike the save-only form, this one never blanks the row before asking.
void SaveRecordAfterPageTwo(Services& services, ApplicationRecord& record) {
  if (AskToSave(services.console, [] {})) WriteRecordFile(services, record);
}

}  // namespace quorl
