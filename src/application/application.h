// The membership application: its two form pages, the one application record that lives for the
// whole run, the save prompts and the record file.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "console/services.h"

namespace quorl {

// Eighteen strings in save order: page one's four answers, the seven department marks ("yes" or
// empty), the page-two choice ("y" or "n"), page two's six answers. Nothing ever clears it.
struct ApplicationRecord {
  static constexpr int kLines = 18;
  static constexpr int kFirstMark = 4;       // index of department mark 1
  static constexpr int kPageTwoChoice = 11;  // index of the page-two choice
  static constexpr int kFirstPageTwoAnswer = 12;
  std::array<std::string, kLines> lines;
};

void ApplicationPageOne(Services& services, ApplicationRecord& record);
void ApplicationPageTwo(Services& services, ApplicationRecord& record);
void SaveRecordOnly(Services& services, ApplicationRecord& record);
// The save prompt at the end of page two.
void SaveRecordAfterPageTwo(Services& services, ApplicationRecord& record);

// The file name for a record: the first eight characters of the first answer ("1" when empty)
// with ".app", every character that cannot stand in a plain DOS file name replaced by "_".
std::string RecordFileName(std::string_view first_answer);
void WriteRecordFile(Services& services, const ApplicationRecord& record);

// Record line 3: the shortest text that reads back as the same single-precision number.
std::string NumberText(float value);

}  // namespace quorl
