// Where a statement stands in the source: its file and line, taken at the call by default
// arguments, so that a failure can name the statement that failed. (A small stand-in for
// std::source_location, which not every compiler we build with provides yet.)
#pragma once

namespace quorl {

class SourceLocation {
 public:
  static constexpr SourceLocation Current(const char* file = __builtin_FILE(),
                                          unsigned line = __builtin_LINE()) {
    return SourceLocation(file, line);
  }
  constexpr const char* file_name() const { return file_; }
  constexpr unsigned line() const { return line_; }

 private:
  constexpr SourceLocation(const char* file, unsigned line) : file_(file), line_(line) {}
  const char* file_;
  unsigned line_;
};

}  // namespace quorl
