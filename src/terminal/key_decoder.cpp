#include "terminal/key_decoder.h"

#include <algorithm>
#include <array>

#include "console/cp437.h"

namespace quorl {

namespace {

using namespace std::string_view_literals;

constexpr char kEsc = 0x1B;

// Every spelling of every key we decode. Modified forms are not listed: xterm and tmux add
// ";m" to these (CSI 1;m A, CSI 15;m ~, and CSI 1;m P for the SS3 function keys), rxvt swaps the
// final "~" for "$" (Shift), "^" (Ctrl) or "@" (Ctrl+Shift), and an ESC in front means Alt.
constexpr KeyAlias kAliases[] = {
    // Cursor keys.
    {"\x1b[A"sv, TermKey::kUp, 0},  // xterm and tmux in normal cursor mode, the Linux console
    {"\x1b[B"sv, TermKey::kDown, 0},
    {"\x1b[C"sv, TermKey::kRight, 0},
    {"\x1b[D"sv, TermKey::kLeft, 0},
    {"\x1bOA"sv, TermKey::kUp, 0},  // the same in application cursor mode (DECCKM, terminfo smkx)
    {"\x1bOB"sv, TermKey::kDown, 0},
    {"\x1bOC"sv, TermKey::kRight, 0},
    {"\x1bOD"sv, TermKey::kLeft, 0},
    {"\x1b[a"sv, TermKey::kUp, kModShift},  // rxvt: Shift+arrows
    {"\x1b[b"sv, TermKey::kDown, kModShift},
    {"\x1b[c"sv, TermKey::kRight, kModShift},
    {"\x1b[d"sv, TermKey::kLeft, kModShift},
    {"\x1bOa"sv, TermKey::kUp, kModCtrl},  // rxvt: Ctrl+arrows
    {"\x1bOb"sv, TermKey::kDown, kModCtrl},
    {"\x1bOc"sv, TermKey::kRight, kModCtrl},
    {"\x1bOd"sv, TermKey::kLeft, kModCtrl},
    // Editing keys.
    {"\x1b[H"sv, TermKey::kHome, 0},  // xterm, normal cursor mode
    {"\x1b[F"sv, TermKey::kEnd, 0},
    {"\x1bOH"sv, TermKey::kHome, 0},  // xterm, application cursor mode
    {"\x1bOF"sv, TermKey::kEnd, 0},
    {"\x1b[1~"sv, TermKey::kHome, 0},    // tmux, the Linux console (VT220 Find)
    {"\x1b[4~"sv, TermKey::kEnd, 0},     // tmux, the Linux console (VT220 Select)
    {"\x1b[7~"sv, TermKey::kHome, 0},    // rxvt
    {"\x1b[8~"sv, TermKey::kEnd, 0},     // rxvt
    {"\x1b[2~"sv, TermKey::kInsert, 0},  // all of them
    {"\x1b[3~"sv, TermKey::kDelete, 0},
    {"\x1b[5~"sv, TermKey::kPageUp, 0},
    {"\x1b[6~"sv, TermKey::kPageDown, 0},
    // Function keys.
    {"\x1bOP"sv, TermKey::kF1, 0},  // xterm, tmux
    {"\x1bOQ"sv, TermKey::kF2, 0},
    {"\x1bOR"sv, TermKey::kF3, 0},
    {"\x1bOS"sv, TermKey::kF4, 0},
    {"\x1b[11~"sv, TermKey::kF1, 0},  // rxvt, PuTTY, xterm's old function keys
    {"\x1b[12~"sv, TermKey::kF2, 0},
    {"\x1b[13~"sv, TermKey::kF3, 0},
    {"\x1b[14~"sv, TermKey::kF4, 0},
    {"\x1b[[A"sv, TermKey::kF1, 0},  // the Linux console
    {"\x1b[[B"sv, TermKey::kF2, 0},
    {"\x1b[[C"sv, TermKey::kF3, 0},
    {"\x1b[[D"sv, TermKey::kF4, 0},
    {"\x1b[[E"sv, TermKey::kF5, 0},
    {"\x1b[15~"sv, TermKey::kF5, 0},  // xterm, tmux, rxvt
    {"\x1b[17~"sv, TermKey::kF6, 0},  // all of them from here to F12
    {"\x1b[18~"sv, TermKey::kF7, 0},
    {"\x1b[19~"sv, TermKey::kF8, 0},
    {"\x1b[20~"sv, TermKey::kF9, 0},
    {"\x1b[21~"sv, TermKey::kF10, 0},
    {"\x1b[23~"sv, TermKey::kF11, 0},         // also Shift+F1 on the Linux console and rxvt
    {"\x1b[24~"sv, TermKey::kF12, 0},         // also Shift+F2 there
    {"\x1b[25~"sv, TermKey::kF3, kModShift},  // the Linux console and rxvt: Shift+F3 to F10
    {"\x1b[26~"sv, TermKey::kF4, kModShift},
    {"\x1b[28~"sv, TermKey::kF5, kModShift},
    {"\x1b[29~"sv, TermKey::kF6, kModShift},
    {"\x1b[31~"sv, TermKey::kF7, kModShift},
    {"\x1b[32~"sv, TermKey::kF8, kModShift},
    {"\x1b[33~"sv, TermKey::kF9, kModShift},
    {"\x1b[34~"sv, TermKey::kF10, kModShift},
    // Other keys.
    {"\x1b[Z"sv, TermKey::kBackTab, 0},  // xterm, tmux, rxvt: Shift+Tab (ESC Tab is Alt+Tab)
    {"\x7f"sv, TermKey::kBackspace, 0},  // tmux, the Linux console, most emulators
    {"\x08"sv, TermKey::kBackspace, 0},  // xterm's default backarrowKey; Ctrl+Backspace elsewhere
    {"\0"sv, TermKey::kCtrl2, 0},        // Ctrl+2, Ctrl+Space, Ctrl+@ on every terminal
    // The keypad in application mode (DECKPAM), should a previous program have left it on.
    {"\x1bOM"sv, TermKey::kKeypadEnter, 0},  // xterm, tmux, the Linux console, rxvt
    {"\x1bOj"sv, TermKey::kKeypadStar, 0},
    {"\x1bOk"sv, TermKey::kKeypadPlus, 0},
    {"\x1bOl"sv, TermKey::kKeypadComma, 0},
    {"\x1bOm"sv, TermKey::kKeypadMinus, 0},
    {"\x1bOn"sv, TermKey::kKeypadPoint, 0},
    {"\x1bOo"sv, TermKey::kKeypadSlash, 0},
    {"\x1bOX"sv, TermKey::kKeypadEquals, 0},
    {"\x1bOp"sv, TermKey::kKeypad0, 0},
    {"\x1bOq"sv, TermKey::kKeypad1, 0},
    {"\x1bOr"sv, TermKey::kKeypad2, 0},
    {"\x1bOs"sv, TermKey::kKeypad3, 0},
    {"\x1bOt"sv, TermKey::kKeypad4, 0},
    {"\x1bOu"sv, TermKey::kKeypad5, 0},
    {"\x1bOv"sv, TermKey::kKeypad6, 0},
    {"\x1bOw"sv, TermKey::kKeypad7, 0},
    {"\x1bOx"sv, TermKey::kKeypad8, 0},
    {"\x1bOy"sv, TermKey::kKeypad9, 0},
};

// An ANSI-BBS terminal's own spellings. Its other keys are xterm's: the arrows and Home as CSI A to
// D and CSI H, the function keys as CSI n ~ (F1 to F4 as CSI 11~ to 14~), Shift-Tab as CSI Z.
constexpr KeyAlias kBbsAliases[] = {
    {"\x1b[K"sv, TermKey::kEnd, 0},       // not xterm's CSI F
    {"\x1b[V"sv, TermKey::kPageUp, 0},    // not CSI 5~
    {"\x1b[U"sv, TermKey::kPageDown, 0},  // not CSI 6~
    {"\x1b[@"sv, TermKey::kInsert, 0},    // not CSI 2~
    {"\x7f"sv, TermKey::kDelete, 0},      // Backspace sends 8 there (DECBKM set, the default)
};

constexpr char kDel = 0x7F;

// What the PC reports for a key alone and with Shift, Ctrl or Alt. A code below 256 is an
// ordinary key's byte, kExt + n the extended key 0;n, kNone a key the PC has no code for.
constexpr int kExt = 0x100;
constexpr int kNone = -1;
struct PcCodes {
  int plain, shift, ctrl, alt;
};

constexpr PcCodes Grey(int plain, int ctrl) { return {kExt + plain, kExt + plain, ctrl, kNone}; }
constexpr PcCodes Function(int plain, int shift, int ctrl, int alt) {
  return {kExt + plain, kExt + shift, kExt + ctrl, kExt + alt};
}
constexpr PcCodes Byte(int b) { return {b, b, kNone, kNone}; }

constexpr std::array<PcCodes, static_cast<std::size_t>(TermKey::kCount)> kPcCodes = {
    // The grey keys: Shift has no effect on them; Ctrl gives a code only for some.
    Grey(72, kNone),       // Up
    Grey(80, kNone),       // Down
    Grey(77, kExt + 116),  // Right
    Grey(75, kExt + 115),  // Left
    Grey(71, kExt + 119),  // Home
    Grey(79, kExt + 117),  // End
    Grey(82, kNone),       // Insert
    Grey(83, kNone),       // Delete
    Grey(73, kExt + 132),  // PgUp
    Grey(81, kExt + 118),  // PgDn
    Function(59, 84, 94, 104),
    Function(60, 85, 95, 105),
    Function(61, 86, 96, 106),
    Function(62, 87, 97, 107),
    Function(63, 88, 98, 108),
    Function(64, 89, 99, 109),
    Function(65, 90, 100, 110),
    Function(66, 91, 101, 111),
    Function(67, 92, 102, 112),
    Function(68, 93, 103, 113),
    Function(133, 135, 137, 139),     // F11
    Function(134, 136, 138, 140),     // F12
    Grey(15, kNone),                  // Shift+Tab: the Shift is the key itself
    Byte(8),                          // Backspace
    {kExt + 3, kNone, kNone, kNone},  // Ctrl+2
    Byte(13),
    Byte('*'),
    Byte('+'),
    Byte(','),
    Byte('-'),
    Byte('.'),
    Byte('/'),
    Byte('='),
    Byte('0'),
    Byte('1'),
    Byte('2'),
    Byte('3'),
    Byte('4'),
    Byte('5'),
    Byte('6'),
    Byte('7'),
    Byte('8'),
    Byte('9'),
};

// Scan codes of the letter keys, which Alt+letter reports.
constexpr std::array<std::uint8_t, 26> kLetterScan = {
    0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,  // A to M
    0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C,  // N to Z
};

std::string Extended(int scan) { return std::string{'\0', static_cast<char>(scan)}; }

KeyEvent KeyOrDropped(const std::optional<std::string>& key) {
  return key ? KeyEvent::Key(*key) : KeyEvent::Dropped();
}

// The Alt combination of one plain byte: letters and the top row's digits, minus and equals have
// codes; everything else (punctuation, Enter, Backspace, control keys) is dropped.
KeyEvent AltOf(std::uint8_t byte) {
  if (byte >= 'a' && byte <= 'z') return KeyEvent::Key(Extended(kLetterScan[byte - 'a']));
  if (byte >= 'A' && byte <= 'Z') return KeyEvent::Key(Extended(kLetterScan[byte - 'A']));
  if (byte >= '1' && byte <= '9') return KeyEvent::Key(Extended(120 + (byte - '1')));
  if (byte == '0') return KeyEvent::Key(Extended(129));
  if (byte == '-') return KeyEvent::Key(Extended(130));
  if (byte == '=') return KeyEvent::Key(Extended(131));
  return KeyEvent::Dropped();
}

const KeyAlias* FindIn(std::span<const KeyAlias> table, std::string_view sequence) {
  for (const KeyAlias& alias : table)
    if (alias.sequence == sequence) return &alias;
  return nullptr;
}

bool IsFinal(unsigned char c) { return c >= 0x40 && c <= 0x7E; }
bool IsParameter(unsigned char c) { return c >= 0x30 && c <= 0x3F; }
bool IsIntermediate(unsigned char c) { return c >= 0x20 && c <= 0x2F; }

// No key sequence needs more parameter bytes than this ("27;16;12345" for modifyOtherKeys); a
// longer one is not a key, and holding it would let a stream of digits grow the buffer.
constexpr std::size_t kMaxParameterBytes = 16;
// Parsing never looks further than this into the buffer (ESC ESC [, the parameters, the final
// byte), so only this much of it is searched for a pause.
constexpr std::size_t kLongestKey = 32;

constexpr char kCr = '\r';
constexpr char kLf = '\n';
constexpr char kBel = '\a';
constexpr char kCan = '\x18';
constexpr char kSub = '\x1a';

// xterm's modifier parameter is 1 + the modifier bits; absent means none.
std::optional<unsigned> ModifierBits(std::string_view parameter) {
  if (parameter.empty()) return 0;
  int value = 0;
  for (char c : parameter) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    if (value > 16) return std::nullopt;
  }
  if (value == 0) return 0;
  return static_cast<unsigned>(value - 1);
}

}  // namespace

std::span<const KeyAlias> KeyAliases() { return kAliases; }
std::span<const KeyAlias> BbsKeyAliases() { return kBbsAliases; }

std::optional<std::string> PcKeyFor(TermKey key, unsigned modifiers) {
  if (modifiers & kModMeta) return std::nullopt;
  const PcCodes& codes = kPcCodes[static_cast<std::size_t>(key)];
  // Shift changes nothing on keys whose Shift code is their plain code (the grey keys), also
  // together with Ctrl or Alt.
  if (codes.shift == codes.plain) modifiers &= ~kModShift;
  int code = kNone;
  switch (modifiers) {
    case 0:
      code = codes.plain;
      break;
    case kModShift:
      code = codes.shift;
      break;
    case kModCtrl:
      code = codes.ctrl;
      break;
    case kModAlt:
      code = codes.alt;
      break;
    default:
      code = kNone;  // two or more modifiers: the PC's tables have no such codes here
  }
  if (code == kNone) return std::nullopt;
  if (code >= kExt) return Extended(code - kExt);
  return std::string(1, static_cast<char>(code));
}

void KeyDecoder::Feed(std::string_view bytes, Millis now) {
  buffer_.append(bytes);
  arrived_.insert(arrived_.end(), bytes.size(), now);
}

void KeyDecoder::Clear() {
  buffer_.clear();
  arrived_.clear();
  discarding_tail_ = false;
  after_cr_ = false;
  // A string report that has begun stays one: the rest of it that is still coming is no typing.
}

std::optional<KeyDecoder::Millis> KeyDecoder::Deadline() const {
  if (Empty()) return std::nullopt;
  if (WaitsForUtf8()) return arrived_.back() + kUtf8Burst;
  return (buffer_.empty() ? consumed_at_ : arrived_.back()) + kEscTimeout;
}

void KeyDecoder::Consume(std::size_t count) {
  if (count == 0) return;
  consumed_at_ = arrived_[count - 1];
  buffer_.erase(0, count);
  arrived_.erase(arrived_.begin(), arrived_.begin() + static_cast<std::ptrdiff_t>(count));
}

// The bytes at the front of the buffer that came without a pause between them: no key reaches
// past them.
std::size_t KeyDecoder::BurstLength() const {
  const std::size_t limit = std::min(buffer_.size(), kLongestKey);
  std::size_t i = 1;
  while (i < limit && arrived_[i] - arrived_[i - 1] < kEscTimeout) ++i;
  return i;
}

bool KeyDecoder::SkipDiscardedTail() {
  std::size_t i = 0;
  while (i < buffer_.size() && discarding_tail_) {
    // After a pause the dropped sequence is over, whatever comes next.
    const Millis before = i == 0 ? consumed_at_ : arrived_[i - 1];
    if (arrived_[i] - before >= kEscTimeout) {
      discarding_tail_ = false;
      break;
    }
    const auto c = static_cast<unsigned char>(buffer_[i]);
    if (IsParameter(c) || IsIntermediate(c)) {
      ++i;
    } else {
      if (IsFinal(c)) ++i;
      discarding_tail_ = false;
    }
  }
  Consume(i);
  return discarding_tail_;
}

bool KeyDecoder::SkipStringReport(Millis now) {
  std::size_t i = 0;
  while (i < buffer_.size() && in_string_) {
    const Millis before = i == 0 ? consumed_at_ : arrived_[i - 1];
    if (arrived_[i] - before >= kEscTimeout) {
      in_string_ = false;  // after a pause the report is over, whatever comes next
      break;
    }
    const char c = buffer_[i];
    if (c == kBel || c == kCan || c == kSub) {
      ++i;  // the end, or a string cut short as terminals allow
      in_string_ = false;
    } else if (c == kEsc) {
      if (i + 1 >= buffer_.size()) {
        // ESC \ may be on its way; if nothing comes, that ESC was the string's last byte.
        if (now - arrived_[i] < kEscTimeout) break;
        ++i;
        in_string_ = false;
      } else {
        if (buffer_[i + 1] == '\\') i += 2;  // ST; any other ESC begins what comes next
        in_string_ = false;
      }
    } else if (++string_length_ > kMaxStringReport) {
      in_string_ = false;  // what came of it is dropped; from here on bytes are keys again
    } else {
      ++i;
    }
  }
  Consume(i);
  if (in_string_ && buffer_.empty() && now - consumed_at_ >= kEscTimeout) in_string_ = false;
  return in_string_;
}

bool KeyDecoder::SkipDoorPadding() {
  // NUL is the padding telnet puts after a CR and boards put anywhere; an LF that comes with a
  // CR is the rest of that Enter.
  while (!buffer_.empty()) {
    const char c = buffer_[0];
    const bool with_cr = after_cr_ && arrived_[0] - consumed_at_ < kEscTimeout;
    if (!(c == '\0' || (c == kLf && with_cr))) break;
    Consume(1);
    after_cr_ = false;
  }
  return !buffer_.empty();
}

KeyEvent KeyDecoder::Next(Millis now) {
  if (in_string_ && SkipStringReport(now)) return KeyEvent::None();
  if (discarding_tail_ && SkipDiscardedTail()) {
    // Still inside the dropped sequence; if nothing more comes, the next byte is a key again.
    if (now - consumed_at_ >= kEscTimeout) discarding_tail_ = false;
    return KeyEvent::None();
  }
  if (door_ && !SkipDoorPadding()) return KeyEvent::None();
  if (buffer_.empty()) return KeyEvent::None();
  const std::size_t burst = BurstLength();
  const std::string_view bytes(buffer_.data(), burst);
  Parsed parsed;
  if (door_ && !utf8_ && static_cast<unsigned char>(bytes[0]) >= 0x80) {
    const std::optional<Parsed> typed = ParseTypedUtf8(bytes, now);
    if (!typed) return KeyEvent::None();  // the rest of a character may still be coming
    parsed = *typed;
  } else {
    parsed = Parse(bytes);
  }
  if (!parsed.complete) {
    // Undecided until the pause after its last byte has lasted the timeout, or a later byte
    // has shown that pause.
    const bool ended = burst < buffer_.size() || now - arrived_[burst - 1] >= kEscTimeout;
    if (!ended) return KeyEvent::None();
    parsed = TimedOut(bytes);
  }
  after_cr_ = door_ && parsed.length == 1 && buffer_[0] == kCr;
  if (parsed.xterm_sign) xterm_like_ = true;
  Consume(parsed.length);
  if (parsed.overlong) {
    // What arrived of it is dropped now, the rest of it as it comes.
    discarding_tail_ = true;
    SkipDiscardedTail();
  }
  if (parsed.string_report) {
    in_string_ = true;
    string_length_ = 0;
    SkipStringReport(now);
  }
  return parsed.event;
}

const KeyAlias* KeyDecoder::FindAlias(std::string_view sequence) const {
  if (bbs_)
    if (const KeyAlias* alias = FindIn(kBbsAliases, sequence)) return alias;
  return FindIn(kAliases, sequence);
}

KeyEvent KeyDecoder::AliasEvent(std::string_view sequence, unsigned modifiers) const {
  const KeyAlias* alias = FindAlias(sequence);
  if (alias == nullptr) return KeyEvent::Dropped();
  return KeyOrDropped(PcKeyFor(alias->key, alias->modifiers | modifiers));
}

KeyDecoder::Parsed KeyDecoder::Parse(std::string_view bytes) const {
  const auto first = static_cast<unsigned char>(bytes[0]);
  if (first == kEsc) return ParseEscape(bytes);
  if (first >= 0x80) {
    if (utf8_) return ParseUtf8(bytes, 0);
    // A code page 437 byte as it is; 253 is one the PC's keyboard drops.
    if (first == 253) return {true, 1, KeyEvent::Dropped()};
    return {true, 1, KeyEvent::Key(std::string(1, bytes[0]))};
  }
  if (door_ && first == kLf) return {true, 1, KeyEvent::Key("\r")};  // an Enter without its CR
  if (bbs_ && first == kDel) {
    if (xterm_like_) return {true, 1, KeyEvent::Key("\b")};
    KeyEvent event = AliasEvent(bytes.substr(0, 1), 0);
    event.backspace_at_end = true;
    return {true, 1, event};
  }
  if (FindAlias(bytes.substr(0, 1)) != nullptr) return {true, 1, AliasEvent(bytes.substr(0, 1), 0)};
  return {true, 1, KeyEvent::Key(std::string(1, bytes[0]))};
}

KeyDecoder::Parsed KeyDecoder::ParseEscape(std::string_view bytes) const {
  if (bytes.size() < 2) return {};
  switch (bytes[1]) {
    case '[':
      return ParseCsi(bytes, 2, 0);
    case 'O':
      return ParseSs3(bytes, 2, 0);
    case kEsc:
      // ESC ESC [ ... and ESC ESC O ...: Alt with a key that has a sequence of its own (rxvt,
      // and xterm with metaSendsEscape). Anything else after ESC ESC: the first one is Esc.
      if (bytes.size() < 3) return {};
      if (bytes[2] == '[') return ParseCsi(bytes, 3, kModAlt);
      if (bytes[2] == 'O') return ParseSs3(bytes, 3, kModAlt);
      return {true, 1, KeyEvent::Key("\x1b")};
    case ']':
    case 'P':
    case 'X':
    case '^':
    case '_': {
      // A string report when more comes with it; alone, Alt with that key (see TimedOut).
      if (bytes.size() < 3) return {};
      Parsed parsed{true, 2, KeyEvent::Dropped()};
      parsed.string_report = true;
      return parsed;
    }
    default:
      return ParseAlt(bytes);
  }
}

KeyDecoder::Parsed KeyDecoder::ParseAlt(std::string_view bytes) const {
  const auto second = static_cast<unsigned char>(bytes[1]);
  if (second >= 0x80) {
    // Alt with a character beyond ASCII: the PC has no code for it, but all of it is consumed.
    if (!utf8_) return {true, 2, KeyEvent::Dropped()};
    Parsed character = ParseUtf8(bytes, 1);
    if (!character.complete) return character;
    return {true, character.length, KeyEvent::Dropped()};
  }
  const std::string_view pair = bytes.substr(0, 2);
  if (FindAlias(pair) != nullptr) return {true, 2, AliasEvent(pair, 0)};
  return {true, 2, AltOf(second)};
}

KeyDecoder::Parsed KeyDecoder::ParseCsi(std::string_view bytes, std::size_t start,
                                        unsigned extra_modifiers) const {
  // The Linux console's function keys: CSI [ and one letter.
  if (start < bytes.size() && bytes[start] == '[') {
    if (start + 1 >= bytes.size()) return {};
    const auto letter = static_cast<unsigned char>(bytes[start + 1]);
    if (!IsFinal(letter)) return {true, start + 1, KeyEvent::Dropped()};
    std::string sequence = "\x1b[[";
    sequence += static_cast<char>(letter);
    return {true, start + 2, AliasEvent(sequence, extra_modifiers)};
  }

  std::size_t i = start;
  while (i < bytes.size()) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    // rxvt ends its modified editing and function keys with "$" where the rule would have an
    // intermediate byte; no key sequence uses "$" as an intermediate.
    if (IsFinal(c) || c == '$') break;
    if (!IsParameter(c) && !IsIntermediate(c)) {
      // A control byte, ESC or a byte beyond ASCII cuts the sequence short: what came before is
      // dropped, and that byte is read again on its own.
      return {true, i, KeyEvent::Dropped()};
    }
    if (i - start >= kMaxParameterBytes) return {true, i, KeyEvent::Dropped(), true};
    ++i;
  }
  if (i >= bytes.size()) return {};
  const std::size_t length = i + 1;
  const char final_byte = bytes[i];
  const std::string_view body = bytes.substr(start, i - start);

  // An ANSI-BBS terminal's Insert; elsewhere CSI @ is nothing we decode.
  if (bbs_ && final_byte == '@' && body.empty())
    return {true, length, AliasEvent("\x1b[@", extra_modifiers)};

  // Private markers (<=>?) and intermediates belong to reports and protocols we never ask for.
  for (char c : body)
    if (!(c >= '0' && c <= '9') && c != ';') return {true, length, KeyEvent::Dropped()};
  const std::size_t semicolon = body.find(';');
  const std::string_view first = body.substr(0, semicolon);
  const std::string_view second =
      semicolon == std::string_view::npos ? std::string_view() : body.substr(semicolon + 1);
  if (second.find(';') != std::string_view::npos) return {true, length, KeyEvent::Dropped()};
  const std::optional<unsigned> modifiers = ModifierBits(second);
  if (!modifiers) return {true, length, KeyEvent::Dropped()};
  unsigned all = *modifiers | extra_modifiers;

  std::string sequence = "\x1b[";
  bool xterm_delete = false;
  switch (final_byte) {
    case '~':
    case '$':
    case '^':
    case '@':
      if (first.empty()) return {true, length, KeyEvent::Dropped()};
      if (final_byte == '$') all |= kModShift;
      if (final_byte == '^') all |= kModCtrl;
      if (final_byte == '@') all |= kModCtrl | kModShift;
      sequence += first;
      sequence += '~';
      xterm_delete = first == "3";  // an ANSI-BBS terminal's Delete is 127
      break;
    default:
      // Letter keys carry a parameter only as "1;m".
      if (!(first.empty() || first == "1")) return {true, length, KeyEvent::Dropped()};
      if (first.empty() && semicolon != std::string_view::npos)
        return {true, length, KeyEvent::Dropped()};
      // With a modifier, xterm and tmux send F1 to F4 as CSI 1;m P to S instead of SS3 P to S.
      if (final_byte >= 'P' && final_byte <= 'S') sequence = "\x1bO";
      sequence += final_byte;
  }
  Parsed parsed{true, length, AliasEvent(sequence, all)};
  parsed.xterm_sign = xterm_delete;
  return parsed;
}

KeyDecoder::Parsed KeyDecoder::ParseSs3(std::string_view bytes, std::size_t start,
                                        unsigned extra_modifiers) const {
  // SS3 and its final byte; older terminals put a modifier in between (ESC O 5 P, ESC O 1;5 P).
  std::size_t i = start;
  while (i < bytes.size() && IsParameter(static_cast<unsigned char>(bytes[i]))) {
    if (i - start >= kMaxParameterBytes) return {true, i, KeyEvent::Dropped(), true};
    ++i;
  }
  if (i >= bytes.size()) return {};
  const auto final_byte = static_cast<unsigned char>(bytes[i]);
  if (!IsFinal(final_byte)) {
    if (i == start) {
      // ESC O and then something that is no final byte: that was Alt+Shift+O.
      return {true, start, extra_modifiers ? KeyEvent::Dropped() : AltOf('O')};
    }
    return {true, i, KeyEvent::Dropped()};
  }
  std::string_view parameter = bytes.substr(start, i - start);
  if (const std::size_t semicolon = parameter.find(';'); semicolon != std::string_view::npos) {
    if (parameter.substr(0, semicolon) != "1") return {true, i + 1, KeyEvent::Dropped()};
    parameter.remove_prefix(semicolon + 1);
  }
  const std::optional<unsigned> modifiers = ModifierBits(parameter);
  if (!modifiers) return {true, i + 1, KeyEvent::Dropped()};
  std::string sequence = "\x1bO";
  sequence += static_cast<char>(final_byte);
  return {true, i + 1, AliasEvent(sequence, *modifiers | extra_modifiers)};
}

namespace {

// How many continuation bytes a UTF-8 lead byte wants; 0 for a byte that leads nothing.
std::size_t Utf8Continuations(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 1;
  if (lead >= 0xE0 && lead <= 0xEF) return 2;
  if (lead >= 0xF0 && lead <= 0xF4) return 3;
  return 0;
}

}  // namespace

KeyDecoder::Parsed KeyDecoder::ParseUtf8(std::string_view bytes, std::size_t start) const {
  const auto lead = static_cast<unsigned char>(bytes[start]);
  const std::size_t count = Utf8Continuations(lead);
  // a stray continuation or an invalid lead
  if (count == 0) return {true, start + 1, KeyEvent::Dropped()};
  char32_t code_point = lead & (0x7F >> (count + 1));  // the lead's own bits
  unsigned char low = 0x80, high = 0xBF;               // the range of the second byte
  if (lead == 0xE0) low = 0xA0;                        // no overlong forms
  if (lead == 0xED) high = 0x9F;                       // no surrogates
  if (lead == 0xF0) low = 0x90;
  if (lead == 0xF4) high = 0x8F;
  for (std::size_t k = 1; k <= count; ++k) {
    if (start + k >= bytes.size()) return {};
    const auto c = static_cast<unsigned char>(bytes[start + k]);
    if (c < (k == 1 ? low : 0x80) || c > (k == 1 ? high : 0xBF))
      return {true, start + k, KeyEvent::Dropped()};  // broken: the byte is read again
    code_point = (code_point << 6) | (c & 0x3F);
  }
  const std::size_t length = start + count + 1;
  // A typed character means that character: one whose code page 437 byte is a control code (the
  // glyphs of 1 to 31 and 127: ☺, ♥, ♪, §, ⌂ ...) would act as Ctrl-C, Enter or the like, so it
  // is dropped as one with no byte at all.
  const std::optional<std::uint8_t> byte = UnicodeToCp437(code_point);
  if (!byte || *byte == 253 || *byte < 0x20 || *byte == 0x7F)
    return {true, length, KeyEvent::Dropped()};
  return {true, length, KeyEvent::Key(std::string(1, static_cast<char>(*byte)))};
}

bool KeyDecoder::WaitsForUtf8() const {
  if (!door_ || utf8_ || buffer_.empty() || discarding_tail_) return false;
  const std::size_t wanted = Utf8Continuations(static_cast<unsigned char>(buffer_[0]));
  return wanted > 0 && buffer_.size() <= wanted;
}

// Outside UTF-8 mode, a byte from 128 up: the first of a UTF-8 character when the rest of it
// follows at once and is well formed, else a code page 437 glyph. nullopt while the rest may
// still come.
std::optional<KeyDecoder::Parsed> KeyDecoder::ParseTypedUtf8(std::string_view bytes,
                                                             Millis now) const {
  const std::size_t wanted = Utf8Continuations(static_cast<unsigned char>(bytes[0]));
  bool whole = wanted > 0;
  for (std::size_t k = 1; whole && k <= wanted; ++k) {
    if (k >= bytes.size()) {
      if (k >= buffer_.size() && now - arrived_[k - 1] < kUtf8Burst) return std::nullopt;
      whole = false;
    } else {
      whole = arrived_[k] - arrived_[k - 1] < kUtf8Burst;
    }
  }
  if (whole) {
    const Parsed character = ParseUtf8(bytes, 0);
    if (character.length == wanted + 1) {  // no byte of it broke the character off
      Parsed parsed = character;
      parsed.xterm_sign = true;
      return parsed;
    }
  }
  return Parse(bytes.substr(0, 1));
}

KeyDecoder::Parsed KeyDecoder::TimedOut(std::string_view bytes) const {
  if (bytes[0] == kEsc) {
    if (bytes.size() == 1 || bytes[1] == kEsc) return {true, 1, KeyEvent::Key("\x1b")};
    if (bytes.size() == 2 && bytes[1] == 'O') return {true, 2, AltOf('O')};
    if (bytes.size() == 2) return ParseAlt(bytes);  // a string report's introducer on its own
  }
  // The start of a sequence or character whose rest never came: all of it is dropped.
  return {true, bytes.size(), KeyEvent::Dropped()};
}

}  // namespace quorl
