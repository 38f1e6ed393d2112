// The file service: disk files and devices opened for output under file numbers 1 to 255, lines
// written with CR LF, and every refusal turned into a failure that ends the program. A disk file
// replaces the file of its name only when it is closed, whole.
#pragma once

#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "console/console.h"
#include "console/source_location.h"

namespace quorl {

class FileService {
 public:
  explicit FileService(Console& console);
  ~FileService();
  FileService(const FileService&) = delete;
  FileService& operator=(const FileService&) = delete;

  void OpenForOutput(std::string_view name, int number,
                     SourceLocation where = SourceLocation::Current());
  // Writes `text` and a line end to the open file `number`.
  void WriteLine(int number, std::string_view text,
                 SourceLocation where = SourceLocation::Current());
  // The same for a text produced by a procedure that itself writes to the console: while it
  // runs, the file is the output channel for its first WriteText.
  void WriteLine(int number, const std::function<std::string()>& produce_text,
                 SourceLocation where = SourceLocation::Current());
  // Closes `number` if it is open; nothing otherwise.
  void CloseFile(int number, SourceLocation where = SourceLocation::Current());
  // Closes every open file, disk files flushed first.
  void CloseAll(SourceLocation where = SourceLocation::Current());

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Removes the temporary files of saves still in progress, which exist only where the file system
// has no unnamed files (and, elsewhere, for the moment between naming a finished save and
// renaming it over the old file). Async-signal-safe: for the handlers of signals that end the
// process, which end it without closing the files. The files they would have replaced stay as
// they were.
void RemovePendingTemporaryFiles();

// A save's file lives under a temporary name only while the save runs, a moment; a kill in that
// moment (between naming the finished file and renaming it over the old one) leaves it behind,
// whole but unused. This removes such leftovers from `folder`: regular files of that name,
// owned by this user, that nothing has touched for kLeftoverAge before `now`. The program calls
// it at start for the folder its records go to.
void SweepLeftoverSaves(int folder, std::time_t now);

// Longer than any save, and than the longest session a board gives (four hours).
inline constexpr std::time_t kLeftoverAge = 24 * 60 * 60;

}  // namespace quorl
