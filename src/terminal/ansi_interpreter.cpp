#include "terminal/ansi_interpreter.h"

#include <algorithm>

namespace quorl {

namespace {

constexpr std::uint8_t kEsc = 0x1B;
constexpr std::uint8_t kBackspace = 0x08;
constexpr std::uint8_t kTab = 0x09;
constexpr std::uint8_t kLineFeed = 0x0A;
constexpr std::uint8_t kCarriageReturn = 0x0D;
constexpr std::uint8_t kBell = 0x07;
constexpr int kTabWidth = 8;

// The one list of control sequences we act on, by final byte. Everything else is dropped.
using CsiVerb = void (*)(AnsiHandler&, std::span<const int>);

int At(std::span<const int> p, std::size_t i) { return i < p.size() ? p[i] : 0; }

struct CsiEntry {
  std::uint8_t final_byte;
  CsiVerb verb;
};

constexpr CsiEntry kCsiTable[] = {
    {'@', [](AnsiHandler& h, std::span<const int> p) { h.InsertCharacters(At(p, 0)); }},
    {'A', [](AnsiHandler& h, std::span<const int> p) { h.CursorUp(At(p, 0)); }},
    {'B', [](AnsiHandler& h, std::span<const int> p) { h.CursorDown(At(p, 0)); }},
    {'C', [](AnsiHandler& h, std::span<const int> p) { h.CursorForward(At(p, 0)); }},
    {'D', [](AnsiHandler& h, std::span<const int> p) { h.CursorBack(At(p, 0)); }},
    {'H', [](AnsiHandler& h, std::span<const int> p) { h.CursorPosition(At(p, 0), At(p, 1)); }},
    {'J', [](AnsiHandler& h, std::span<const int> p) { h.EraseDisplay(At(p, 0)); }},
    {'K', [](AnsiHandler& h, std::span<const int> p) { h.EraseLine(At(p, 0)); }},
    {'X', [](AnsiHandler& h, std::span<const int> p) { h.EraseCharacters(At(p, 0)); }},
    {'f', [](AnsiHandler& h, std::span<const int> p) { h.CursorPosition(At(p, 0), At(p, 1)); }},
    {'m', [](AnsiHandler& h, std::span<const int> p) { h.SelectGraphicRendition(p); }},
    {'s', [](AnsiHandler& h, std::span<const int>) { h.SaveCursor(); }},
    {'u', [](AnsiHandler& h, std::span<const int>) { h.RestoreCursor(); }},
};

bool IsParameterDigit(std::uint8_t b) { return b >= '0' && b <= '9'; }
bool IsParameterByte(std::uint8_t b) { return b >= 0x30 && b <= 0x3F; }
bool IsIntermediateByte(std::uint8_t b) { return b >= 0x20 && b <= 0x2F; }
bool IsFinalByte(std::uint8_t b) { return b >= 0x40 && b <= 0x7E; }

}  // namespace

void AnsiParser::Feed(std::string_view bytes) {
  for (char c : bytes) Feed(static_cast<std::uint8_t>(c));
}

void AnsiParser::Feed(std::uint8_t byte) {
  switch (state_) {
    case State::kGround:
      Ground(byte);
      return;
    case State::kEscape:
      if (byte == '[') {
        StartCsi();
      } else {
        state_ = State::kGround;  // ESC and the byte after it are both dropped
      }
      return;
    case State::kCsi:
      Csi(byte);
      return;
  }
}

void AnsiParser::Ground(std::uint8_t byte) {
  switch (byte) {
    case kEsc:
      state_ = State::kEscape;
      return;
    case kCarriageReturn:
    case kLineFeed:
    case kBackspace:
    case kTab:
    case kBell:
      handler_.Execute(byte);
      return;
    default:
      // The teletype draws every other byte, control bytes included, as its glyph.
      handler_.Print(byte);
  }
}

void AnsiParser::StartCsi() {
  state_ = State::kCsi;
  parameters_.fill(0);
  parameter_count_ = 0;
  overflowed_ = false;
  unsupported_ = false;
}

void AnsiParser::Csi(std::uint8_t byte) {
  if (IsParameterDigit(byte)) {
    if (parameter_count_ == 0) parameter_count_ = 1;
    if (overflowed_) return;
    int& value = parameters_[parameter_count_ - 1];
    value = std::min(value * 10 + (byte - '0'), kMaxParameterValue);
  } else if (byte == ';') {
    if (parameter_count_ == 0) parameter_count_ = 1;  // an empty first parameter
    if (parameter_count_ < kMaxParameters) {
      ++parameter_count_;
    } else {
      overflowed_ = true;
    }
  } else if (IsParameterByte(byte) || IsIntermediateByte(byte)) {
    unsupported_ = true;
  } else if (IsFinalByte(byte)) {
    state_ = State::kGround;
    if (!unsupported_) Dispatch(byte);
  } else {
    // A byte that cannot belong to a sequence ends it unfinished and counts as itself: an ESC
    // starts a new sequence, a control acts, a glyph is drawn.
    state_ = State::kGround;
    Ground(byte);
  }
}

void AnsiParser::Dispatch(std::uint8_t final_byte) {
  for (const CsiEntry& entry : kCsiTable) {
    if (entry.final_byte == final_byte) {
      entry.verb(handler_, std::span<const int>(parameters_.data(), parameter_count_));
      return;
    }
  }
}

// ---------------------------------------------------------------------------------------------

namespace {

int Clamp(int value, int low, int high) { return std::min(std::max(value, low), high); }
int CountOrOne(int count) { return count == 0 ? 1 : count; }

// SGR colour numbers run black, red, green, yellow, blue, magenta, cyan, white; the PC's
// attribute counts blue as bit 0 and red as bit 2.
constexpr int kAnsiToPcColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

}  // namespace

ChildScreen::ChildScreen(Grid& grid, Position start, std::function<void()> bell)
    : grid_(grid),
      cursor_{Clamp(start.row, 1, kRows), Clamp(start.column, 1, kColumns)},
      saved_(cursor_),
      bell_(std::move(bell)) {}

std::uint8_t ChildScreen::Attribute() const {
  int fg = foreground_;
  int bg = background_;
  if (reverse_) std::swap(fg, bg);
  return static_cast<std::uint8_t>((bg << 4) | fg | (bold_ ? 0x08 : 0) | (blink_ ? 0x80 : 0));
}

void ChildScreen::NextRow() {
  if (cursor_.row < kRows) {
    ++cursor_.row;
  } else {
    // The PC's teletype scrolls the whole screen, the bottom row included.
    grid_.ScrollUp(1, kRows, Blank());
    ++scrolls_;
  }
}

void ChildScreen::Print(std::uint8_t glyph) {
  grid_.At(cursor_.row, cursor_.column) = Cell{glyph, Attribute()};
  // No pending wrap: the cursor leaves column 80 as soon as it has been written.
  if (++cursor_.column > kColumns) {
    cursor_.column = 1;
    NextRow();
  }
}

void ChildScreen::Execute(std::uint8_t control) {
  switch (control) {
    case kCarriageReturn:
      cursor_.column = 1;
      return;
    case kLineFeed:
      NextRow();  // the column stays, as on the teletype
      return;
    case kBackspace:
      if (cursor_.column > 1) --cursor_.column;
      return;
    case kTab:
      // DOS expands a tab into blanks up to the next stop of eight.
      do Print(' ');
      while ((cursor_.column - 1) % kTabWidth != 0);
      return;
    case kBell:
      if (bell_) bell_();
      return;
  }
}

void ChildScreen::CursorPosition(int row, int column) {
  cursor_ = {Clamp(row, 1, kRows), Clamp(column, 1, kColumns)};
}

void ChildScreen::CursorUp(int count) {
  cursor_.row = std::max(cursor_.row - CountOrOne(count), 1);
}
void ChildScreen::CursorDown(int count) {
  cursor_.row = std::min(cursor_.row + CountOrOne(count), kRows);
}
void ChildScreen::CursorForward(int count) {
  cursor_.column = std::min(cursor_.column + CountOrOne(count), kColumns);
}
void ChildScreen::CursorBack(int count) {
  cursor_.column = std::max(cursor_.column - CountOrOne(count), 1);
}

void ChildScreen::Erase(int row, int first_column, int last_column) {
  for (int c = first_column; c <= last_column; ++c) grid_.At(row, c) = Blank();
}

void ChildScreen::EraseDisplay(int mode) {
  switch (mode) {
    case 0:
      Erase(cursor_.row, cursor_.column, kColumns);
      for (int r = cursor_.row + 1; r <= kRows; ++r) Erase(r, 1, kColumns);
      return;
    case 1:
      for (int r = 1; r < cursor_.row; ++r) Erase(r, 1, kColumns);
      Erase(cursor_.row, 1, cursor_.column);
      return;
    case 2:
      // As ANSI.SYS does, and as art files expect: the whole screen, then home.
      grid_.Fill(Blank());
      cursor_ = {1, 1};
      return;
  }
}

void ChildScreen::EraseLine(int mode) {
  switch (mode) {
    case 0:
      Erase(cursor_.row, cursor_.column, kColumns);
      return;
    case 1:
      Erase(cursor_.row, 1, cursor_.column);
      return;
    case 2:
      Erase(cursor_.row, 1, kColumns);
      return;
  }
}

void ChildScreen::SelectGraphicRendition(std::span<const int> parameters) {
  static constexpr int kReset[] = {0};
  if (parameters.empty()) parameters = kReset;  // CSI m is CSI 0 m
  for (std::size_t i = 0; i < parameters.size(); ++i) {
    const int p = parameters[i];
    if (p >= 30 && p <= 37) {
      foreground_ = kAnsiToPcColour[p - 30];
    } else if (p >= 40 && p <= 47) {
      background_ = kAnsiToPcColour[p - 40];
    } else if (p == 38 || p == 48) {
      // An extended colour (5;n or 2;r;g;b) that the PC cannot show: skip its arguments so that
      // they are not taken for switches of their own.
      const int kind = i + 1 < parameters.size() ? parameters[i + 1] : -1;
      if (kind == 5) i += 2;
      if (kind == 2) i += 4;
    } else {
      switch (p) {
        case 0:
          foreground_ = 7;
          background_ = 0;
          bold_ = blink_ = reverse_ = false;
          break;
        case 1:
          bold_ = true;
          break;
        case 5:
          blink_ = true;
          break;
        case 7:
          reverse_ = true;
          break;
        case 22:
          bold_ = false;
          break;
        case 25:
          blink_ = false;
          break;
        case 27:
          reverse_ = false;
          break;
        case 39:
          foreground_ = 7;
          break;
        case 49:
          background_ = 0;
          break;
      }
    }
  }
}

void ChildScreen::SaveCursor() { saved_ = cursor_; }
void ChildScreen::RestoreCursor() { cursor_ = saved_; }

}  // namespace quorl
