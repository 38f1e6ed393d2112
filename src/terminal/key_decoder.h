// Turns the bytes a terminal sends for keystrokes into the PC's key strings: one byte for an
// ordinary key, byte 0 and a scan code for an extended key. It is a pure incremental state
// machine: bytes go in with the time they arrived, key events come out; it does no I/O and reads
// no clock, so tests drive the lone-Esc timeout from both sides.
//
// Every byte keeps the time it arrived. A key is made only of bytes that came close together: a
// pause of kEscTimeout or more between two bytes ends whatever they might have begun, also when
// both wait in the buffer together (read at once after a child program had the screen).
//
// Every terminal spelling of a key (xterm, tmux, the Linux console, rxvt) goes through one alias
// table; the xterm modifier forms (CSI 1;m X, CSI n;m ~) and an ESC prefix for Alt are applied on
// top of it. A key the PC has no code for, or a sequence that is unknown or broken, is consumed
// whole and reported as dropped, so that none of its bytes ever becomes a key.
//
// A terminal's string reports (OSC ESC ], DCS ESC P, SOS ESC X, PM ESC ^, APC ESC _, each ended
// by ESC \ or BEL) are consumed whole and reported as dropped: a colour or title report is never
// typing. Such a string is the bytes that come without a pause, so a lone Alt+] or Alt+P followed
// by a pause is still that key; one that goes on past kMaxStringReport is dropped as far as it
// came, and what follows is decoded as keys again.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "console/host.h"

namespace quorl {

// The keys a terminal sequence can name.
// clang-format off
enum class TermKey : std::uint8_t {
  kUp, kDown, kRight, kLeft, kHome, kEnd, kInsert, kDelete, kPageUp, kPageDown,
  kF1, kF2, kF3, kF4, kF5, kF6, kF7, kF8, kF9, kF10, kF11, kF12,
  kBackTab, kBackspace, kCtrl2,
  kKeypadEnter, kKeypadStar, kKeypadPlus, kKeypadComma, kKeypadMinus, kKeypadPoint,
  kKeypadSlash, kKeypadEquals,
  kKeypad0, kKeypad1, kKeypad2, kKeypad3, kKeypad4, kKeypad5, kKeypad6, kKeypad7, kKeypad8,
  kKeypad9,
  kCount
};
// clang-format on

// Modifier bits, as xterm counts them in its modifier parameter (which is 1 + these bits).
inline constexpr unsigned kModShift = 1;
inline constexpr unsigned kModAlt = 2;
inline constexpr unsigned kModCtrl = 4;
inline constexpr unsigned kModMeta = 8;

// One spelling of a key: the bytes a terminal sends for it without modifiers, and any modifier
// the spelling itself carries (rxvt has separate sequences for Shift- and Ctrl-arrows).
struct KeyAlias {
  std::string_view sequence;
  TermKey key;
  unsigned modifiers;
};

// The alias table, for tests that check every entry.
std::span<const KeyAlias> KeyAliases();
// The spellings only an ANSI-BBS terminal (SyncTERM and its kind) uses; in that mode they come
// before the table above.
std::span<const KeyAlias> BbsKeyAliases();

// The PC key string for a key with modifiers; nullopt when the PC has no code for it.
std::optional<std::string> PcKeyFor(TermKey key, unsigned modifiers);

class KeyDecoder {
 public:
  using Millis = std::chrono::milliseconds;

  // How long a lone Esc (or an unfinished sequence) waits for the rest before it is decided, and
  // the pause between two bytes that keeps them from being one key. Long enough for a cursor key
  // whose bytes a slow link spreads over 100 ms, short enough that a lone Esc still feels prompt
  // and Esc followed by a key a moment later stays two keys.
  static constexpr Millis kEscTimeout{150};
  // How close together the bytes of one UTF-8 character come when it is typed, outside UTF-8
  // mode: a link delivers them together, a typist cannot press two keys this fast.
  static constexpr Millis kUtf8Burst{30};
  // The longest string report held as one: far more than any colour, title or status report.
  static constexpr std::size_t kMaxStringReport = 4096;

  struct Options {
    // In a UTF-8 terminal, multi-byte characters are read as their code page 437 byte; otherwise
    // bytes 128 to 255 are keys as they are.
    bool utf8 = true;
    // The keys of an ANSI-BBS terminal: End, PgUp, PgDn and Ins as CSI K, V, U and @, and 127
    // as Delete (Backspace sends 8). A caller that shows itself xterm-like (UTF-8 typing, or
    // xterm's Delete CSI 3 ~) sends 127 for Backspace, so from then on 127 is Backspace; until
    // then its Delete erases the character before the cursor at the end of an answer, where a
    // Delete has nothing to take away (KeyEvent::backspace_at_end).
    bool bbs = false;
    // A caller behind a board or a telnet connection, whose line ends and padding are those of
    // a line: Enter as CR with an LF or NUL right after it, an LF of its own as Enter too (a
    // board's pseudo-terminal still cooked turns CR into LF; a raw client may send LF), NUL as
    // padding. Outside UTF-8, a well-formed UTF-8 character whose bytes come together is read
    // as that one character, since boards pass a UTF-8 caller's typing through as it is; a
    // byte 128 to 255 on its own is still its code page 437 glyph.
    bool door = false;
  };

  explicit KeyDecoder(Options options)
      : utf8_(options.utf8), bbs_(options.bbs), door_(options.door) {}
  explicit KeyDecoder(bool utf8) : KeyDecoder(Options{.utf8 = utf8}) {}

  // Bytes read from the terminal at time `now` (any monotonic clock in milliseconds). Bytes read
  // together share their time.
  void Feed(std::string_view bytes, Millis now);

  // The next key event decided by time `now`: kKey or kDropped, or kNone when nothing is
  // complete yet (including a partial sequence whose last byte is younger than kEscTimeout).
  KeyEvent Next(Millis now);

  // When the bytes waiting will be decided without further input; nullopt when none wait.
  std::optional<Millis> Deadline() const;

  // Throws away every byte waiting.
  void Clear();

  bool Empty() const { return buffer_.empty() && !discarding_tail_ && !in_string_; }
  // Whether the caller has shown itself xterm-like (see Options::bbs).
  bool XtermLike() const { return xterm_like_; }
  // How many bytes wait to be decided.
  std::size_t Waiting() const { return buffer_.size(); }

 private:
  struct Parsed {
    bool complete = false;
    std::size_t length = 0;
    KeyEvent event;
    bool overlong = false;  // a CSI sequence too long to be a key: its tail is dropped as it comes
    bool xterm_sign = false;     // what only an xterm-like terminal sends
    bool string_report = false;  // the start of a string report: the rest is dropped as it comes
  };
  Parsed Parse(std::string_view bytes) const;
  Parsed ParseEscape(std::string_view bytes) const;
  Parsed ParseCsi(std::string_view bytes, std::size_t start, unsigned extra_modifiers) const;
  Parsed ParseSs3(std::string_view bytes, std::size_t start, unsigned extra_modifiers) const;
  Parsed ParseUtf8(std::string_view bytes, std::size_t start) const;
  std::optional<Parsed> ParseTypedUtf8(std::string_view bytes, Millis now) const;
  bool WaitsForUtf8() const;
  Parsed ParseAlt(std::string_view bytes) const;
  Parsed TimedOut(std::string_view bytes) const;
  KeyEvent AliasEvent(std::string_view sequence, unsigned modifiers) const;
  const KeyAlias* FindAlias(std::string_view sequence) const;
  bool SkipDiscardedTail();
  bool SkipStringReport(Millis now);
  bool SkipDoorPadding();
  std::size_t BurstLength() const;
  void Consume(std::size_t count);

  bool utf8_;
  bool bbs_;
  bool door_;
  // The caller has shown itself xterm-like: its 127 is Backspace.
  bool xterm_like_ = false;
  std::string buffer_;
  std::vector<Millis> arrived_;  // when each byte of buffer_ came
  // After an overlong CSI sequence its remaining parameter bytes and final byte are dropped too,
  // as long as they keep coming without a pause; `consumed_at_` is when the last one came.
  bool discarding_tail_ = false;
  Millis consumed_at_{0};
  // Inside a string report: its bytes up to the terminator are dropped as they come, as long as
  // they come without a pause; `string_length_` counts them against kMaxStringReport.
  bool in_string_ = false;
  std::size_t string_length_ = 0;
  // Door mode: a CR was the last key, and an LF or NUL right after it belongs to it.
  bool after_cr_ = false;
};

}  // namespace quorl
