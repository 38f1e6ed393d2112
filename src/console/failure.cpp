#include "console/failure.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "console/console.h"

namespace quorl {

namespace {

struct Message {
  int code;
  std::string_view text;
};

constexpr Message kMessages[] = {
    {5, "Illegal function call"},   {7, "Out of memory"},           {24, "Device timeout"},
    {25, "Device fault"},           {27, "Out of paper"},           {52, "Bad file name or number"},
    {55, "File already open"},      {57, "Device I/O error"},       {61, "Disk full"},
    {62, "Input past end of file"}, {64, "Bad file name"},          {67, "Too many files"},
    {68, "Device unavailable"},     {70, "Permission denied"},      {71, "Disk not ready"},
    {72, "Disk-media error"},       {75, "Path/File access error"}, {76, "Path not found"},
};

constexpr std::string_view kModuleName = "PROJECT";

Console* g_console = nullptr;
std::function<void()> g_close_all_files;
int g_ending_depth = 0;  // a failure while the program is already ending (a flush that fails)

std::string_view BaseName(std::string_view path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

void CloseAllFiles() {
  if (g_close_all_files) g_close_all_files();
}

// Steps shared by every end after its own text: the files closed, then, when a person sits at
// the keyboard and screen, the closing key wait.
[[noreturn]] void FinishEnding(int status) {
  if (g_ending_depth++ == 0) CloseAllFiles();
  Console& console = *g_console;
  Host& host = console.GetHost();
  if (host.StdinIsKeyboard() && host.StdoutIsScreen()) {
    console.WriteStandardOutput("\r\nHit any key to return to system");
    console.Present();
    host.Pause(200);
    host.DiscardKeys();
    while (host.ReadKey(/*wait=*/true).kind == KeyEvent::Kind::kNone) {
    }
    console.WriteStandardOutput("\r\n");
  }
  console.Present();
  host.Exit(status);
  std::abort();  // Exit never returns
}

}  // namespace

std::string_view FailureMessage(int code) {
  for (const Message& m : kMessages)
    if (m.code == code) return m.text;
  return "Unprintable error";
}

std::string FailureLocation(const SourceLocation& where) {
  // The source file is named by a 16-bit FNV-1a hash of its base name, the statement by its line.
  std::uint32_t hash = 2166136261u;
  for (char c : BaseName(where.file_name())) {
    hash ^= static_cast<std::uint8_t>(c);
    hash *= 16777619u;
  }
  const unsigned file = (hash ^ (hash >> 16)) & 0xFFFF;
  char text[16];
  std::snprintf(text, sizeof text, "%04X:%04X", file, static_cast<unsigned>(where.line()) & 0xFFFF);
  return text;
}

std::string FailureReportLine(int code, const SourceLocation& where) {
  std::string module(kModuleName);
  module.resize(8, ' ');
  return std::string(FailureMessage(code)) + " in module " + module + " at address " +
         FailureLocation(where);
}

void InstallProgramEnd(Console* console, std::function<void()> close_all_files) {
  g_console = console;
  g_close_all_files = std::move(close_all_files);
  g_ending_depth = 0;
}

void EndProgram() {
  if (g_ending_depth++ == 0) CloseAllFiles();
  g_console->Present();  // what was drawn last stays on the screen
  g_console->GetHost().Exit(0);
  std::abort();
}

void ReportFailure(FailureCode code, SourceLocation where) {
  const int status = static_cast<int>(code);
  if (g_console == nullptr) {
    std::fprintf(stderr, "\r\n%s\r\n", FailureReportLine(status, where).c_str());
    std::_Exit(status);
  }
  g_console->WriteStandardOutput("\r\n" + FailureReportLine(status, where) + "\r\n");
  FinishEnding(status);
}

void BreakEnding() { FinishEnding(kBreakExitStatus); }

}  // namespace quorl
