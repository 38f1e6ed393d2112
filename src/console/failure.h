// The program's ends: the regular end, the failure report and the break ending. No operation of
// the program recovers from a failure; each one ends here.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "console/source_location.h"

namespace quorl {

enum class FailureCode : int {
  kIllegalFunctionCall = 5,
  kOutOfMemory = 7,
  kDeviceTimeout = 24,
  kDeviceFault = 25,
  kOutOfPaper = 27,
  kBadFileNameOrNumber = 52,
  kFileAlreadyOpen = 55,
  kDeviceIoError = 57,
  kDiskFull = 61,
  kInputPastEnd = 62,
  kBadFileName = 64,
  kTooManyFiles = 67,
  kDeviceUnavailable = 68,
  kPermissionDenied = 70,
  kDiskNotReady = 71,
  kDiskMediaError = 72,
  kPathFileAccessError = 75,
  kPathNotFound = 76,
};

// The message of a code; "Unprintable error" for a code without one.
std::string_view FailureMessage(int code);

// "at address SSSS:OOOO": a number for the source file and the line, four upper-case hex digits
// each, so the report names the failing statement.
std::string FailureLocation(const SourceLocation& where);

// The whole text of the report's message line, without its CR LFs.
std::string FailureReportLine(int code, const SourceLocation& where);

class Console;

// Wires the ends to the running program: the console that shows them, and the file service's
// close-everything, which every end calls first.
void InstallProgramEnd(Console* console, std::function<void()> close_all_files);

// Exit status after the break ending (Ctrl-C in line input), as shells report an interrupt.
inline constexpr int kBreakExitStatus = 130;

[[noreturn]] void EndProgram();
[[noreturn]] void ReportFailure(FailureCode code, SourceLocation where = SourceLocation::Current());
// Line input has already written "*Break*"; this closes the files and ends.
[[noreturn]] void BreakEnding();

}  // namespace quorl
