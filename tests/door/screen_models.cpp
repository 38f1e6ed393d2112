/*
 * Turns the bytes a door sends into grids of code page 437 cells, by two independent terminal
 * models, and renders or compares such grids for test failures. The incremental model keeps its
 * grid, cursor and any cut UTF-8 character between feeds, so chunks must arrive in order. The
 * other hands a complete capture to a Python script through a temporary file and parses the cells
 * it prints. Both end in the same cell form, so one comparison serves either.
 */
#include "door/screen_models.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "console/cp437.h"

namespace quorl::test {

namespace {

constexpr const char* kPython = "/usr/bin/python3";
const std::string kScript = std::string(QUORL_SOURCE_DIR) + "/tests/door/pyte_screen.py";

// The length of a UTF-8 sequence from its lead byte.
int SequenceLength(unsigned char lead) {
  return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
}

}  // namespace

// ChildScreen with insert-character: the cells from the cursor move right by the count, the last
// ones falling off the row, and blanks come in at the cursor, which stays.
class BbsScreenModel::Model : public ChildScreen {
 public:
  explicit Model(Grid& grid) : ChildScreen(grid, {1, 1}), grid_(grid) {}
  void InsertCharacters(int count) override {
    const Position at = Cursor();
    // A count of 0 means 1, and the upper bound is what is left of the row: with 80 columns and
    // the cursor in column 78, a count of 10 becomes 3.
    count = std::clamp(count == 0 ? 1 : count, 1, kColumns - at.column + 1);
    // Runs from the right edge leftwards so that each cell is read before it is overwritten.
    for (int c = kColumns; c >= at.column + count; --c)
      grid_.At(at.row, c) = grid_.At(at.row, c - count);
    for (int c = at.column; c < at.column + count; ++c)
      grid_.At(at.row, c) = Cell{' ', Attribute()};
  }

 private:
  Grid& grid_;
};

// The initialisers rely on the declaration order in the class: the grid exists before the screen
// that refers to it, and the screen before the parser that drives it.
BbsScreenModel::BbsScreenModel(bool utf8)
    : utf8_(utf8),
      screen_(std::make_unique<Model>(grid_)),
      parser_(std::make_unique<AnsiParser>(*screen_)) {}

// Defined here because deleting the screen needs the complete Model, which the header only
// declares.
BbsScreenModel::~BbsScreenModel() = default;

void BbsScreenModel::Feed(std::string_view bytes) {
  if (!utf8_) {
    parser_->Feed(bytes);
    return;
  }
  std::string text = pending_utf8_ + std::string(bytes);
  std::size_t complete = text.size();
  // Keep back a character cut at the chunk's end.
  for (std::size_t back = 1; back <= 3 && back <= text.size(); ++back) {
    const auto b = static_cast<unsigned char>(text[text.size() - back]);
    if ((b & 0xC0) == 0x80) continue;
    // For a chunk ending in E2 94, the first step back skips the continuation byte 94; the second
    // finds E2, which needs 3 bytes but has 2, so both wait for the next call.
    if (SequenceLength(b) > static_cast<int>(back)) complete = text.size() - back;
    break;
  }
  pending_utf8_ = text.substr(complete);
  // ASCII goes through the parser; a multi-byte character is a glyph, even one whose code page
  // 437 byte is a control byte (the arrow of 1Bh is not an ESC).
  std::size_t i = 0;
  while (i < complete) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const int length = SequenceLength(lead);
    if (length == 1) {
      parser_->Feed(lead);
    } else {
      screen_->Print(static_cast<std::uint8_t>(Utf8ToCp437(text.substr(i, length))[0]));
    }
    i += static_cast<std::size_t>(length);
  }
}

Position BbsScreenModel::Cursor() const { return screen_->Cursor(); }
int BbsScreenModel::Scrolls() const { return screen_->Scrolls(); }

std::string Utf8ToCp437(std::string_view utf8) {
  std::string bytes;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    const int length = SequenceLength(lead);
    if (length == 1) {
      bytes.push_back(static_cast<char>(lead));  // ASCII and escape sequences as they are
      ++i;
      continue;
    }
    // The mask strips the length bits from the lead byte. For E2 94 80 it is 0Fh, leaving 2;
    // adding six bits from each of the other bytes gives 2500h.
    char32_t cp = lead & (0x3F >> (length - 1));
    for (int k = 1; k < length && i + k < utf8.size(); ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    bytes.push_back(static_cast<char>(UnicodeToCp437(cp).value_or('?')));
    i += static_cast<std::size_t>(length);
  }
  return bytes;
}

bool PyteAvailable() {
  // The static runs the probe once per process; later calls reuse its answer.
  static const bool available = [] {
    const std::string command = std::string(kPython) + " -c 'import pyte' >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
  }();
  return available;
}

std::optional<PyteScreen> ReadWithPyte(std::string_view bytes, bool utf8) {
  if (!PyteAvailable()) return std::nullopt;
  char name[] = "/tmp/quorl-pyte-XXXXXX";
  const int fd = mkstemp(name);
  if (fd < 0) return std::nullopt;
  close(fd);
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the script opens the file.
  std::ofstream(name, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  const std::string command =
      std::string(kPython) + " " + kScript + (utf8 ? " utf8 " : " cp437 ") + name;
  FILE* pipe = popen(command.c_str(), "r");
  std::string output;
  if (pipe != nullptr) {
    char buffer[65536];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    // A failing script may have printed part of a grid; clearing it makes the result nothing
    // instead.
    if (pclose(pipe) != 0) output.clear();
  }
  std::filesystem::remove(name);
  if (output.empty()) return std::nullopt;

  PyteScreen screen;
  std::istringstream in(output);
  std::string word;
  in >> word >> screen.scrolled >> word >> screen.default_colours;
  for (int r = 1; r <= kRows; ++r) {
    for (int c = 1; c <= kColumns; ++c) {
      // Cells come row by row as hexadecimal code point and attribute, so 2500:1f is a line glyph
      // with attribute 1Fh. Too few cells give no screen at all.
      if (!(in >> word)) return std::nullopt;
      const auto colon = word.find(':');
      const char32_t cp = static_cast<char32_t>(std::stoul(word.substr(0, colon), nullptr, 16));
      const auto attr = static_cast<std::uint8_t>(std::stoul(word.substr(colon + 1), nullptr, 16));
      screen.grid.At(r, c) = Cell{UnicodeToCp437(cp).value_or('?'), attr};
    }
  }
  return screen;
}

std::string GridPicture(const Grid& grid) {
  std::string text;
  for (int r = 1; r <= kRows; ++r) {
    char label[8];
    std::snprintf(label, sizeof label, "%2d ", r);
    text += label;
    // No attribute equals -1, so every row begins by naming its own.
    int attr = -1;
    for (int c = 1; c <= kColumns; ++c) {
      const Cell& cell = grid.At(r, c);
      if (cell.attr != attr) {
        char a[8];
        std::snprintf(a, sizeof a, "{%02x}", cell.attr);
        text += a;
        attr = cell.attr;
      }
      AppendUtf8(text, cell.ch == 0 ? U' ' : Cp437ToUnicode(cell.ch));
    }
    text += "|\n";
  }
  return text;
}

std::string FirstDifference(const Grid& got, const Grid& want) {
  for (int r = 1; r <= kRows; ++r) {
    for (int c = 1; c <= kColumns; ++c) {
      const Cell& g = got.At(r, c);
      const Cell& w = want.At(r, c);
      if (g == w) continue;
      char text[96];
      std::snprintf(text, sizeof text,
                    "row %d column %d: byte %02x attr %02x instead of byte %02x attr %02x", r, c,
                    g.ch, g.attr, w.ch, w.attr);
      return text;
    }
  }
  return "none";
}

}  // namespace quorl::test
