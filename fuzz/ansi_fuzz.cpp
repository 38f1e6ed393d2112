// Any bytes a child may write, fed to the interpreter and a grid in two chunks split where the
// first byte says: nothing may crash, and the cursor must stay on the screen.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "terminal/ansi_interpreter.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorl;
  Grid grid;
  const Position start{size > 1 ? 1 + data[1] % kRows : 1, size > 2 ? 1 + data[2] % kColumns : 1};
  ChildScreen screen(grid, start);
  AnsiParser parser(screen);
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::size_t split = size > 0 ? data[0] % (size + 1) : 0;
  parser.Feed(bytes.substr(0, split));
  parser.Feed(bytes.substr(split));
  const Position end = screen.Cursor();
  if (end.row < 1 || end.row > kRows || end.column < 1 || end.column > kColumns) std::abort();
  return 0;
}
