// The file service: disk files and devices opened for output under file numbers 1 to 255, lines
// written with CR LF, and every refusal turned into a failure that ends the program.
#pragma once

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

}  // namespace quorl
