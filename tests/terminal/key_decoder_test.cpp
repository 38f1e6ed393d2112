#include "terminal/key_decoder.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace quorl {
namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;
using Millis = KeyDecoder::Millis;

constexpr Millis kT0{1000};
constexpr Millis kLater = kT0 + KeyDecoder::kEscTimeout;

std::string Ext(int scan) { return std::string{'\0', static_cast<char>(scan)}; }
const std::string kDrop = "<dropped>";

// Every event the decoder has by `now`: key strings, or kDrop for a dropped key.
std::vector<std::string> Drain(KeyDecoder& decoder, Millis now) {
  std::vector<std::string> events;
  for (KeyEvent e = decoder.Next(now); e.kind != KeyEvent::Kind::kNone; e = decoder.Next(now))
    events.push_back(e.kind == KeyEvent::Kind::kDropped ? kDrop : e.key);
  return events;
}

// Every event the decoder yields for `bytes` fed at once, first before the Esc timeout has
// passed and then after it.
std::vector<std::string> Decode(std::string_view bytes, KeyDecoder::Options options = {}) {
  KeyDecoder decoder(options);
  decoder.Feed(bytes, kT0);
  std::vector<std::string> events = Drain(decoder, kT0);
  for (std::string& e : Drain(decoder, kLater)) events.push_back(std::move(e));
  EXPECT_TRUE(decoder.Empty()) << "bytes left over";
  return events;
}

// Bytes fed one piece at a time, each piece at its own time.
struct Piece {
  std::string_view bytes;
  Millis at;
};

// Every event for pieces that all arrived before the decoder is first asked, as when keys were
// typed while nobody read them: only their times keep them apart.
std::vector<std::string> DecodeTimed(std::initializer_list<Piece> pieces,
                                     KeyDecoder::Options options = {}) {
  KeyDecoder decoder(options);
  Millis last{0};
  for (const Piece& piece : pieces) {
    decoder.Feed(piece.bytes, piece.at);
    last = piece.at;
  }
  std::vector<std::string> events = Drain(decoder, last);
  for (std::string& e : Drain(decoder, last + KeyDecoder::kEscTimeout)) events.push_back(e);
  EXPECT_TRUE(decoder.Empty()) << "bytes left over";
  return events;
}

std::string Printable(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c == 0x1B)
      out += "ESC ";
    else if (c < 0x20 || c >= 0x7F)
      out += "\\x" + std::to_string(c) + " ";
    else
      out += static_cast<char>(c);
  }
  return out;
}

struct Case {
  std::string_view bytes;
  std::string key;  // what one keystroke of these bytes reports
};

// One row per terminal spelling: every entry of the decoder's alias table, the modifier forms
// on top of it, and keys that are decoded whole and dropped.
const std::vector<Case> kKeyCases = {
    // Cursor keys: CSI and SS3 forms, Shift ignored as on the PC, rxvt's own forms.
    {"\x1b[A"sv, Ext(72)},
    {"\x1b[B"sv, Ext(80)},
    {"\x1b[C"sv, Ext(77)},
    {"\x1b[D"sv, Ext(75)},
    {"\x1bOA"sv, Ext(72)},
    {"\x1bOB"sv, Ext(80)},
    {"\x1bOC"sv, Ext(77)},
    {"\x1bOD"sv, Ext(75)},
    {"\x1b[a"sv, Ext(72)},
    {"\x1b[b"sv, Ext(80)},
    {"\x1b[c"sv, Ext(77)},
    {"\x1b[d"sv, Ext(75)},
    {"\x1bOa"sv, kDrop},
    {"\x1bOb"sv, kDrop},
    {"\x1bOc"sv, Ext(116)},
    {"\x1bOd"sv, Ext(115)},
    {"\x1b[1;2A"sv, Ext(72)},
    {"\x1b[1;5D"sv, Ext(115)},
    {"\x1b[1;5C"sv, Ext(116)},
    {"\x1b[1;6D"sv, Ext(115)},  // Ctrl+Shift+Left: Shift changes nothing
    {"\x1b[1;5A"sv, kDrop},     // Ctrl+Up has no code
    {"\x1b[1;3B"sv, kDrop},     // nor Alt+Down
    {"\x1b[1;9A"sv, kDrop},     // nor Meta
    // Editing keys.
    {"\x1b[H"sv, Ext(71)},
    {"\x1b[F"sv, Ext(79)},
    {"\x1bOH"sv, Ext(71)},
    {"\x1bOF"sv, Ext(79)},
    {"\x1b[1~"sv, Ext(71)},
    {"\x1b[4~"sv, Ext(79)},
    {"\x1b[7~"sv, Ext(71)},
    {"\x1b[8~"sv, Ext(79)},
    {"\x1b[2~"sv, Ext(82)},
    {"\x1b[3~"sv, Ext(83)},
    {"\x1b[5~"sv, Ext(73)},
    {"\x1b[6~"sv, Ext(81)},
    {"\x1b[1;5H"sv, Ext(119)},
    {"\x1b[1;5F"sv, Ext(117)},
    {"\x1b[5;5~"sv, Ext(132)},
    {"\x1b[6;5~"sv, Ext(118)},
    {"\x1b[3;2~"sv, Ext(83)},
    {"\x1b[2;5~"sv, kDrop},
    {"\x1b[7^"sv, Ext(119)},
    {"\x1b[8^"sv, Ext(117)},
    {"\x1b[5^"sv, Ext(132)},  // rxvt Ctrl
    {"\x1b[6^"sv, Ext(118)},
    {"\x1b[3$"sv, Ext(83)},
    {"\x1b[2$"sv, Ext(82)},  // rxvt Shift
    // Function keys in every spelling, then with each modifier.
    {"\x1bOP"sv, Ext(59)},
    {"\x1bOQ"sv, Ext(60)},
    {"\x1bOR"sv, Ext(61)},
    {"\x1bOS"sv, Ext(62)},
    {"\x1b[11~"sv, Ext(59)},
    {"\x1b[12~"sv, Ext(60)},
    {"\x1b[13~"sv, Ext(61)},
    {"\x1b[14~"sv, Ext(62)},
    {"\x1b[[A"sv, Ext(59)},
    {"\x1b[[B"sv, Ext(60)},
    {"\x1b[[C"sv, Ext(61)},
    {"\x1b[[D"sv, Ext(62)},
    {"\x1b[[E"sv, Ext(63)},
    {"\x1b[15~"sv, Ext(63)},
    {"\x1b[17~"sv, Ext(64)},
    {"\x1b[18~"sv, Ext(65)},
    {"\x1b[19~"sv, Ext(66)},
    {"\x1b[20~"sv, Ext(67)},
    {"\x1b[21~"sv, Ext(68)},
    {"\x1b[23~"sv, Ext(133)},
    {"\x1b[24~"sv, Ext(134)},
    {"\x1b[25~"sv, Ext(86)},
    {"\x1b[26~"sv, Ext(87)},
    {"\x1b[28~"sv, Ext(88)},
    {"\x1b[29~"sv, Ext(89)},
    {"\x1b[31~"sv, Ext(90)},
    {"\x1b[32~"sv, Ext(91)},
    {"\x1b[33~"sv, Ext(92)},
    {"\x1b[34~"sv, Ext(93)},
    {"\x1b[1;2P"sv, Ext(84)},
    {"\x1b[1;5P"sv, Ext(94)},
    {"\x1b[1;3P"sv, Ext(104)},
    {"\x1b[1;5R"sv, Ext(96)},
    {"\x1bO5P"sv, Ext(94)},  // an older xterm's Ctrl+F1
    {"\x1b[15;2~"sv, Ext(88)},
    {"\x1b[21;5~"sv, Ext(103)},
    {"\x1b[21;3~"sv, Ext(113)},
    {"\x1b[23;2~"sv, Ext(135)},
    {"\x1b[24;2~"sv, Ext(136)},
    {"\x1b[23;5~"sv, Ext(137)},
    {"\x1b[24;5~"sv, Ext(138)},
    {"\x1b[23;3~"sv, Ext(139)},
    {"\x1b[24;3~"sv, Ext(140)},
    {"\x1b[15;6~"sv, kDrop},  // Ctrl+Shift+F5: no code
    {"\x1b[11^"sv, Ext(94)},
    {"\x1b[23$"sv, Ext(135)},      // rxvt Ctrl+F1, Shift+F11
    {"\x1b\x1b[11~"sv, Ext(104)},  // rxvt Alt+F1
    {"\x1b\x1bOP"sv, Ext(104)},    // xterm metaSendsEscape Alt+F1
    // Other keys.
    {"\x1b[Z"sv, Ext(15)},
    {"\x1b\t"sv, kDrop},  // Alt+Tab, not Shift+Tab
    {"\x1b[1;2Z"sv, Ext(15)},
    {"\x7f"sv, "\x08"},
    {"\x08"sv, "\x08"},
    {"\0"sv, Ext(3)},
    {"\x1bOM"sv, "\r"},
    {"\x1bOj"sv, "*"},
    {"\x1bOk"sv, "+"},
    {"\x1bOl"sv, ","},
    {"\x1bOm"sv, "-"},
    {"\x1bOn"sv, "."},
    {"\x1bOo"sv, "/"},
    {"\x1bOX"sv, "="},
    {"\x1bOp"sv, "0"},
    {"\x1bOq"sv, "1"},
    {"\x1bOr"sv, "2"},
    {"\x1bOs"sv, "3"},
    {"\x1bOt"sv, "4"},
    {"\x1bOu"sv, "5"},
    {"\x1bOv"sv, "6"},
    {"\x1bOw"sv, "7"},
    {"\x1bOx"sv, "8"},
    {"\x1bOy"sv, "9"},
    // Ordinary keys keep their byte; Ctrl-C, Ctrl-Z, Ctrl-\, Ctrl-S, Ctrl-Q are keys too.
    {"a"sv, "a"},
    {"\r"sv, "\r"},
    {"\t"sv, "\t"},
    {"\x03"sv, "\x03"},
    {"\x01"sv, "\x01"},
    {"\x15"sv, "\x15"},
    {"\x1a"sv, "\x1a"},
    {"\x1c"sv, "\x1c"},
    {"\x13"sv, "\x13"},
    {"\x11"sv, "\x11"},
    // Alt with letters (either case), the top row's digits, minus and equals.
    {"\x1b"
     "a"sv,
     Ext(30)},
    {"\x1bQ"sv, Ext(16)},
    {"\x1bm"sv, Ext(50)},
    {"\x1bz"sv, Ext(44)},
    {"\x1b"
     "1"sv,
     Ext(120)},
    {"\x1b"
     "9"sv,
     Ext(128)},
    {"\x1b"
     "0"sv,
     Ext(129)},
    {"\x1b-"sv, Ext(130)},
    {"\x1b="sv, Ext(131)},
    // Extended keys the PC has no code for are taken whole and dropped.
    {"\x1b\r"sv, kDrop},        // Alt+Enter
    {"\x1b,"sv, kDrop},         // Alt+punctuation
    {"\x1b\x7f"sv, kDrop},      // Alt+Backspace
    {"\x1b\x1b[A"sv, kDrop},    // Alt+Up, rxvt
    {"\x1b[E"sv, kDrop},        // keypad 5 without Num Lock
    {"\x1b[200~"sv, kDrop},     // a paste marker: never asked for
    {"\x1b[27;5;9~"sv, kDrop},  // modifyOtherKeys Ctrl+Tab
    {"\x1b[?1;2c"sv, kDrop},    // a device report
    {"\x1b[12;40R"sv, kDrop},   // a cursor report
    {"\x1b[99~"sv, kDrop},
};

// Several events from one input.
struct Events {
  std::string_view bytes;
  std::vector<std::string> events;
};

TEST(KeyDecoderTest, EachSequenceGivesItsKey) {
  for (const Case& c : kKeyCases)
    EXPECT_EQ(Decode(c.bytes), std::vector<std::string>{c.key}) << Printable(c.bytes);
}

TEST(KeyDecoderTest, EveryAliasInTheTableIsCovered) {
  std::set<std::string_view> tested;
  for (const Case& c : kKeyCases) tested.insert(c.bytes);
  for (const KeyAlias& alias : KeyAliases())
    EXPECT_TRUE(tested.count(alias.sequence)) << "untested alias " << Printable(alias.sequence);
}

TEST(KeyDecoderTest, LoneEscapeWaitsForItsTimeout) {
  KeyDecoder decoder(true);
  decoder.Feed("\x1b", kT0);
  EXPECT_EQ(decoder.Next(kT0).kind, KeyEvent::Kind::kNone);
  EXPECT_EQ(decoder.Next(kLater - Millis(1)).kind, KeyEvent::Kind::kNone);
  ASSERT_EQ(decoder.Deadline(), kLater);
  EXPECT_EQ(decoder.Next(kLater).key, "\x1b");
  EXPECT_TRUE(decoder.Empty());
}

TEST(KeyDecoderTest, EscapeAfterAPauseIsItsOwnKeyEvenWhenReadTogether) {
  const Millis in_time = KeyDecoder::kEscTimeout - Millis(1);
  const Millis late = KeyDecoder::kEscTimeout;
  struct TimedCase {
    std::initializer_list<Piece> pieces;
    std::vector<std::string> events;
  };
  const TimedCase cases[] = {
      // Esc, then Enter a moment later: two keys, not Alt+Enter.
      {{{"\x1b", kT0}, {"\r", kT0 + late}}, {"\x1b", "\r"}},
      {{{"\x1b", kT0}, {"\r", kT0 + in_time}}, {kDrop}},
      // 6, 6, Esc, 4 at a typist's pace.
      {{{"6", kT0},
        {"6", kT0 + Millis(200)},
        {"\x1b", kT0 + Millis(400)},
        {"4", kT0 + Millis(600)}},
       {"6", "6", "\x1b", "4"}},
      // A cursor key whose bytes a slow link spread over 100 ms each is still one key ...
      {{{"\x1b", kT0}, {"[", kT0 + Millis(100)}, {"D", kT0 + Millis(200)}}, {Ext(75)}},
      {{{"\x1b", kT0}, {"[1;", kT0 + in_time}, {"5D", kT0 + 2 * in_time}}, {Ext(115)}},
      // ... and one with a pause of the timeout in it is cut there.
      {{{"\x1b", kT0}, {"[D", kT0 + late}}, {"\x1b", "[", "D"}},
      {{{"\x1b[", kT0}, {"D", kT0 + late}}, {kDrop, "D"}},
      {{{"\x1bO", kT0}, {"A", kT0 + late}}, {Ext(24), "A"}},
      {{{"\xe2\x99", kT0}, {"\xa5", kT0 + late}},
       {kDrop, kDrop}},  // half a character, then a stray byte
  };
  for (const TimedCase& c : cases) {
    std::string all;
    for (const Piece& p : c.pieces) all += p.bytes;
    EXPECT_EQ(DecodeTimed(c.pieces), c.events) << Printable(all);
  }
}

TEST(KeyDecoderTest, AnEscapeFollowedByAPauseIsDecidedAsSoonAsTheNextByteShowsIt) {
  KeyDecoder decoder(true);
  decoder.Feed("\x1b", kT0);
  decoder.Feed("x", kLater);
  // Asked right when the x came: the Esc needs no further wait, the x is already a key.
  EXPECT_EQ(decoder.Next(kLater).key, "\x1b");
  EXPECT_EQ(decoder.Next(kLater).key, "x");
  EXPECT_EQ(decoder.Deadline(), std::nullopt);
}

TEST(KeyDecoderTest, SequenceSplitAcrossReadsWithinTheTimeoutIsOneKey) {
  KeyDecoder decoder(true);
  decoder.Feed("\x1b", kT0);
  EXPECT_EQ(decoder.Next(kT0 + Millis(10)).kind, KeyEvent::Kind::kNone);
  decoder.Feed("[", kT0 + Millis(20));
  // The timeout runs from the latest byte: 30 ms after the Esc the sequence is still open.
  EXPECT_EQ(decoder.Next(kT0 + Millis(30)).kind, KeyEvent::Kind::kNone);
  decoder.Feed("1;5D", kT0 + Millis(40));
  EXPECT_EQ(decoder.Next(kT0 + Millis(40)).key, Ext(115));
}

TEST(KeyDecoderTest, TimedOutPrefixesResolveWithoutLeakingBytes) {
  // What is left when a sequence stops short: Esc alone is Esc, ESC O is Alt+Shift+O, anything
  // longer is dropped whole.
  const Events cases[] = {
      {"\x1b"sv, {"\x1b"}},
      {"\x1b\x1b"sv, {"\x1b", "\x1b"}},
      {"\x1bO"sv, {Ext(24)}},
      {"\x1b["sv, {kDrop}},
      {"\x1b[1;"sv, {kDrop}},
      {"\x1b[["sv, {kDrop}},
      {"\x1b\x1b["sv, {"\x1b", kDrop}},  // Esc, then a dropped Alt+[
  };
  for (const Events& c : cases) EXPECT_EQ(Decode(c.bytes), c.events) << Printable(c.bytes);
}

TEST(KeyDecoderTest, EscapeFollowedByAKeyInOneReadIsAlt) {
  EXPECT_EQ(Decode("\x1bx"), std::vector<std::string>{Ext(45)});
  EXPECT_EQ(Decode("\x1b\x1bx"), (std::vector<std::string>{"\x1b", Ext(45)}));
}

TEST(KeyDecoderTest, BrokenSequencesAreDroppedAndTheBreakingByteIsReadAgain) {
  const Events cases[] = {
      {"\x1b[1;\x1b[A"sv, {kDrop, Ext(72)}},  // ESC cuts a sequence short
      {"\x1b[2\rx"sv, {kDrop, "\r", "x"}},    // so does a control byte
      {"\x1b[\xc3\xa9"sv, {kDrop, "\x82"}},   // and a character beyond ASCII (é)
      {"\x1b[[\r"sv, {kDrop, "\r"}},
      {"\x1bO\r"sv, {Ext(24), "\r"}},  // ESC O then Enter: Alt+Shift+O, Enter
      {"\x1bO1;\r"sv, {kDrop, "\r"}},
  };
  for (const Events& c : cases) EXPECT_EQ(Decode(c.bytes), c.events) << Printable(c.bytes);
}

TEST(KeyDecoderTest, OverlongSequenceIsDroppedWithItsTail) {
  KeyDecoder decoder(true);
  decoder.Feed("\x1b[" + std::string(40, '1'), kT0);
  EXPECT_EQ(decoder.Next(kT0).kind, KeyEvent::Kind::kDropped);
  EXPECT_EQ(decoder.Next(kT0).kind, KeyEvent::Kind::kNone);
  decoder.Feed(std::string(40, '2') + ";5~q", kT0 + Millis(1));
  EXPECT_EQ(decoder.Next(kT0 + Millis(1)).key, "q");
  EXPECT_TRUE(decoder.Empty());
  // A tail that never comes does not eat the next key.
  decoder.Feed("\x1b[" + std::string(40, '1'), kT0);
  EXPECT_EQ(decoder.Next(kT0).kind, KeyEvent::Kind::kDropped);
  EXPECT_EQ(decoder.Next(kLater).kind, KeyEvent::Kind::kNone);
  decoder.Feed("A", kLater + Millis(100));
  EXPECT_EQ(decoder.Next(kLater + Millis(100)).key, "A");
  // Nor does a tail that comes only after a pause: those are keys of their own.
  decoder.Feed("\x1b[" + std::string(40, '1'), kT0);
  decoder.Feed("12~", kLater);
  EXPECT_EQ(Drain(decoder, kLater), (std::vector<std::string>{kDrop, "1", "2", "~"}));
}

// A terminal's string reports are never typing, however they end; a lone introducer is still
// Alt with its key, and what follows a report is read as keys again.
TEST(KeyDecoderTest, StringReportsAreDroppedWhole) {
  const Events cases[] = {
      {"Ann\x1b]11;rgb:0000/0000/0000\x1b\\"sv, {"A", "n", "n", kDrop}},  // OSC, ended by ST
      {"\x1b]0;title\ax"sv, {kDrop, "x"}},                                // ended by BEL
      {"\x1bP1$r0m\x1b\\x"sv, {kDrop, "x"}},                              // DCS
      {"\x1b_Gi=1;OK\x1b\\x"sv, {kDrop, "x"}},                            // APC
      {"\x1b^note\x1b\\x"sv, {kDrop, "x"}},                               // PM
      {"\x1bXsos\x1b\\x"sv, {kDrop, "x"}},                                // SOS
      {"\x1b]11;?\x18x"sv, {kDrop, "x"}},                                 // CAN cuts it short
      {"\x1b]11;?\x1b[A"sv, {kDrop, Ext(72)}},  // so does another sequence, which is read
      {"\x1b]11;\x1b"sv, {kDrop}},              // its last ESC, whose \ never came, is no Esc key
      {"\x1b]"sv, {kDrop}},                     // Alt+], which the PC has no code for
      {"\x1bP"sv, {Ext(25)}},                   // Alt+P
  };
  for (const Events& c : cases) {
    EXPECT_EQ(Decode(c.bytes), c.events) << Printable(c.bytes);
    const KeyDecoder::Options door{.utf8 = false, .bbs = true, .door = true};
    EXPECT_EQ(Decode(c.bytes, door), c.events) << Printable(c.bytes) << " in a CP437 door";
  }
  // A report read in pieces is still one; a pause ends it, and the keys after it count.
  EXPECT_EQ(DecodeTimed({{"\x1b]11;rgb:00", kT0}, {"00/0000\a5", kT0 + Millis(20)}}),
            (std::vector<std::string>{kDrop, "5"}));
  EXPECT_EQ(DecodeTimed({{"\x1b]11;rgb:00", kT0}, {"12", kLater}}),
            (std::vector<std::string>{kDrop, "1", "2"}));
  // One that never ends is dropped as far as its bound, and decoding goes on after it.
  const std::string endless = "\x1b]" + std::string(KeyDecoder::kMaxStringReport + 3, 'a');
  EXPECT_EQ(Decode(endless), (std::vector<std::string>{kDrop, "a", "a", "a"}));
  // Throwing away the keys typed ahead does not turn the rest of a report into typing.
  KeyDecoder decoder(true);
  decoder.Feed("\x1b]11;rgb:", kT0);
  EXPECT_EQ(decoder.Next(kT0).kind, KeyEvent::Kind::kDropped);
  decoder.Clear();
  decoder.Feed("0000/0000/0000\x1b\\y", kT0 + Millis(10));
  EXPECT_EQ(Drain(decoder, kT0 + Millis(10)), std::vector<std::string>{"y"});
}

TEST(KeyDecoderTest, Utf8InputBecomesItsCodePage437Byte) {
  const Events cases[] = {
      {"\xc3\xa9"sv, {"\x82"}},         // é
      {"\xe2\x88\x9a"sv, {"\xfb"}},     // √
      {"\xe2\x96\x91"sv, {"\xb0"}},     // ░
      {"\xe8\x83\xa9"sv, {kDrop}},      // U+80E9: the lead byte's top bit counts, so it is no é
      {"\xd1\xa9"sv, {kDrop}},          // U+0469, no i
      {"\xc2\xb2"sv, {kDrop}},          // ², byte 253, which the PC's keyboard drops
      {"\xe2\x82\xac"sv, {kDrop}},      // € has no code page 437 byte
      {"\xf0\x9f\x98\x80"sv, {kDrop}},  // nor an emoji
      {"\xc3"sv, {kDrop}},              // a character that never ends
      {"\xff"sv, {kDrop}},              // not UTF-8 at all
      {"\x80"sv, {kDrop}},              // a stray continuation byte
      {"\xc0\xaf"sv, {kDrop, kDrop}},   // an overlong '/': two invalid bytes
      {"\xed\xa0\x80"sv, {kDrop, kDrop, kDrop}},  // a surrogate
      {"\xe2"
       "a"sv,
       {kDrop, "a"}},               // the byte that broke a character is read again
      {"\x1b\xc3\xa9"sv, {kDrop}},  // Alt+é
  };
  for (const Events& c : cases) EXPECT_EQ(Decode(c.bytes), c.events) << Printable(c.bytes);
}

TEST(KeyDecoderTest, AGlyphOfAControlByteIsNeverAControlKey) {
  // Characters whose code page 437 byte is below 32 or 127 are dropped like characters without
  // one; the control keys themselves still arrive.
  const Events cases[] = {
      {"\xe2\x98\xba"sv, {kDrop}},  // ☺ 1
      {"\xe2\x99\xa5"sv, {kDrop}},  // ♥ 3, Ctrl-C's byte
      {"\xe2\x99\xaa"sv, {kDrop}},  // ♪ 13, Enter's
      {"\xc2\xa7"sv, {kDrop}},      // § 21, which clears the line
      {"\xe2\x97\x98"sv, {kDrop}},  // ◘ 8, Backspace's
      {"\xe2\x86\x90"sv, {kDrop}},  // ← 27, Esc's
      {"\xe2\x96\xb2"sv, {kDrop}},  // ▲ 30
      {"\xe2\x96\xbc"sv, {kDrop}},  // ▼ 31
      {"\xe2\x8c\x82"sv, {kDrop}},  // ⌂ 127
      {"\xc3\x87"sv, {"\x80"}},     // Ç 128, the first glyph that is typed as itself
      {"I \xe2\x99\xa5 art"sv, {"I", " ", kDrop, " ", "a", "r", "t"}},
      {"\x03\r\x7f\x08\x01\x1a"sv, {"\x03", "\r", "\x08", "\x08", "\x01", "\x1a"}},
  };
  for (const Events& c : cases) EXPECT_EQ(Decode(c.bytes), c.events) << Printable(c.bytes);
}

TEST(KeyDecoderTest, OutsideUtf8HighBytesAreKeysAsTheyAre) {
  const KeyDecoder::Options cp437{.utf8 = false};
  EXPECT_EQ(Decode("\x82", cp437), std::vector<std::string>{"\x82"});
  EXPECT_EQ(Decode("\xfb", cp437), std::vector<std::string>{"\xfb"});
  EXPECT_EQ(Decode("\xfd", cp437), std::vector<std::string>{kDrop});  // 253
  EXPECT_EQ(Decode("\xc3\xa9", cp437), (std::vector<std::string>{"\xc3", "\xa9"}));
  EXPECT_EQ(Decode("\x1b\xe9", cp437), std::vector<std::string>{kDrop});
}

// An ANSI-BBS terminal's keys, and the same bytes from an ordinary terminal.
TEST(KeyDecoderTest, BbsModeReadsTheKeysOfAnAnsiBbsTerminal) {
  struct BbsCase {
    std::string_view bytes;
    std::vector<std::string> bbs, ordinary;
  };
  const BbsCase cases[] = {
      {"\x1b[K"sv, {Ext(79)}, {kDrop}},  // End
      {"\x1b[V"sv, {Ext(73)}, {kDrop}},  // PgUp
      {"\x1b[U"sv, {Ext(81)}, {kDrop}},  // PgDn
      {"\x1b[@"sv, {Ext(82)}, {kDrop}},  // Ins
      {"\x7f"sv, {Ext(83)}, {"\x08"}},   // Delete there, Backspace here
      {"\x08"sv, {"\x08"}, {"\x08"}},    // Backspace
      {"\x1b[H"sv, {Ext(71)}, {Ext(71)}},
      {"\x1b[A"sv, {Ext(72)}, {Ext(72)}},
      {"\x1b[D"sv, {Ext(75)}, {Ext(75)}},
      {"\x1b[Z"sv, {Ext(15)}, {Ext(15)}},
      {"\x1b[11~"sv, {Ext(59)}, {Ext(59)}},  // F1 to F4
      {"\x1b[14~"sv, {Ext(62)}, {Ext(62)}},
      {"\x1b[15~"sv, {Ext(63)}, {Ext(63)}},
      {"\x1b[24~"sv, {Ext(134)}, {Ext(134)}},
      {"\x1b[15;2~"sv, {Ext(88)}, {Ext(88)}},  // Shift, Ctrl and Alt with a function key
      {"\x1b[17;5~"sv, {Ext(99)}, {Ext(99)}},
      {"\x1b[11;3~"sv, {Ext(104)}, {Ext(104)}},
  };
  for (const BbsCase& c : cases) {
    EXPECT_EQ(Decode(c.bytes, {.bbs = true}), c.bbs) << Printable(c.bytes);
    EXPECT_EQ(Decode(c.bytes), c.ordinary) << Printable(c.bytes);
  }
  std::set<std::string_view> tested;
  for (const BbsCase& c : cases) tested.insert(c.bytes);
  for (const KeyAlias& alias : BbsKeyAliases())
    EXPECT_TRUE(tested.count(alias.sequence)) << "untested alias " << Printable(alias.sequence);
}

// A door's caller, in either character set: Enter is CR, CR LF, CR NUL or an LF of its own (a
// board's pseudo-terminal still cooked, a raw client); NUL is padding. Elsewhere an LF is
// Ctrl-Enter and NUL Ctrl-2.
TEST(KeyDecoderTest, ADoorCallersEnterIsCrWithItsLfOrNulOrALoneLf) {
  const struct {
    std::string_view bytes;
    std::vector<std::string> door, ordinary;
  } cases[] = {
      {"\r"sv, {"\r"}, {"\r"}},
      {"\r\n"sv, {"\r"}, {"\r", "\n"}},
      {"\r\0"sv, {"\r"}, {"\r", Ext(3)}},
      {"\r\r\n"sv, {"\r", "\r"}, {"\r", "\r", "\n"}},
      {"\r\n\n"sv, {"\r", "\r"}, {"\r", "\n", "\n"}},
      {"\n"sv, {"\r"}, {"\n"}},
      {"6\n"sv, {"6", "\r"}, {"6", "\n"}},
      {"\0"sv, {}, {Ext(3)}},
      {"a\0\0b"sv, {"a", "b"}, {"a", Ext(3), Ext(3), "b"}},
  };
  for (const bool utf8 : {false, true}) {
    const KeyDecoder::Options door{.utf8 = utf8, .bbs = !utf8, .door = true};
    for (const auto& c : cases) {
      EXPECT_EQ(Decode(c.bytes, door), c.door) << Printable(c.bytes) << " utf8 " << utf8;
      EXPECT_EQ(Decode(c.bytes, {.utf8 = utf8}), c.ordinary) << Printable(c.bytes);
    }
    // The LF of an Enter comes with its CR; one after a pause is an Enter of its own.
    EXPECT_EQ(DecodeTimed({{"\r", kT0}, {"\n", kT0 + Millis(10)}}, door),
              std::vector<std::string>{"\r"});
    EXPECT_EQ(DecodeTimed({{"\r", kT0}, {"\n", kLater}}, door),
              (std::vector<std::string>{"\r", "\r"}));
    // The Enter is reported at once, without waiting for what may follow it.
    KeyDecoder decoder(door);
    decoder.Feed("\r", kT0);
    EXPECT_EQ(decoder.Next(kT0).key, "\r");
    decoder.Feed("\n", kT0 + Millis(5));
    EXPECT_EQ(decoder.Next(kT0 + Millis(5)).kind, KeyEvent::Kind::kNone);
    EXPECT_TRUE(decoder.Empty());
  }
}

// A code page 437 door whose board passes a UTF-8 caller's typing through: a well-formed
// character whose bytes come together is that one character; anything else is glyphs, as code
// page 437 typing always was.
TEST(KeyDecoderTest, ACp437DoorReadsUtf8TypingAsItsCharacters) {
  const KeyDecoder::Options door{.utf8 = false, .bbs = true, .door = true};
  const Events cases[] = {
      {"Zo\xc3\xab"sv, {"Z", "o", "\x89"}},  // ë
      {"\xe2\x88\x9a"sv, {"\xfb"}},          // √
      {"\xe8\x83\xa9"sv, {kDrop}},           // U+80E9, no é
      {"\xe2\x82\xac"sv, {kDrop}},           // € has no byte
      {"\xe2\x99\xa5"sv, {kDrop}},           // ♥, a control byte's glyph
      {"\xf0\x9f\x98\x80"sv, {kDrop}},       // an emoji
      {"\x82"sv, {"\x82"}},                  // é typed in code page 437
      {"\xc3"sv, {"\xc3"}},                  // a lead byte alone is its glyph
      {"\xc3"
       "A"sv,
       {"\xc3", "A"}},
      {"\xc0\xaf"sv, {"\xc0", "\xaf"}},              // overlong: no character
      {"\xed\xa0\x80"sv, {"\xed", "\xa0", "\x80"}},  // a surrogate: none either
      {"\xfd"sv, {kDrop}},                           // 253, which the PC's keyboard drops
  };
  for (const Events& c : cases) EXPECT_EQ(Decode(c.bytes, door), c.events) << Printable(c.bytes);
  // The bytes of one character come in one burst; two keys typed apart stay two glyphs.
  EXPECT_EQ(DecodeTimed({{"\xc3", kT0}, {"\xab", kT0 + Millis(5)}}, door),
            std::vector<std::string>{"\x89"});
  EXPECT_EQ(DecodeTimed({{"\xc3", kT0}, {"\xab", kT0 + Millis(80)}}, door),
            (std::vector<std::string>{"\xc3", "\xab"}));
  // A lead byte waits only that short burst for the rest of its character.
  KeyDecoder decoder(door);
  decoder.Feed("\xc3", kT0);
  EXPECT_EQ(decoder.Next(kT0).kind, KeyEvent::Kind::kNone);
  EXPECT_EQ(decoder.Deadline(), kT0 + KeyDecoder::kUtf8Burst);
  EXPECT_EQ(decoder.Next(kT0 + KeyDecoder::kUtf8Burst).key, "\xc3");
}

// A BBS caller's 127: SyncTERM's Delete, which at the end of an answer erases the character
// before it (an xterm-like caller's Backspace there); once the caller has shown itself
// xterm-like (UTF-8 typing, xterm's Delete), its 127 is Backspace.
TEST(KeyDecoderTest, ABbsCallersBackspaceIs127OnceItShowsItselfXtermLike) {
  const KeyDecoder::Options door{.utf8 = false, .bbs = true, .door = true};
  const auto events = [&](std::string_view bytes) {
    KeyDecoder decoder(door);
    decoder.Feed(bytes, kT0);
    std::vector<KeyEvent> out;
    for (KeyEvent e = decoder.Next(kLater); e.kind != KeyEvent::Kind::kNone;
         e = decoder.Next(kLater))
      out.push_back(e);
    return out;
  };
  const std::vector<KeyEvent> syncterm = events("a\x7f\x82\x7f");
  ASSERT_EQ(syncterm.size(), 4u);
  for (int i : {1, 3}) {
    EXPECT_EQ(syncterm[i].key, Ext(83));
    EXPECT_TRUE(syncterm[i].backspace_at_end);
  }
  EXPECT_FALSE(syncterm[0].backspace_at_end);
  for (const std::string_view sign : {"\x1b[3~"sv, "\xc3\xab"sv}) {
    const std::vector<KeyEvent> xterm = events(std::string(sign) + "\x7f");
    ASSERT_EQ(xterm.size(), 2u) << Printable(sign);
    EXPECT_EQ(xterm[1].key, "\b") << Printable(sign);
  }
  // A UTF-8 door's 127 is Backspace from the start.
  KeyDecoder utf8({.utf8 = true, .door = true});
  utf8.Feed("\x7f", kT0);
  EXPECT_EQ(utf8.Next(kT0).key, "\b");
}

TEST(KeyDecoderTest, ClearForgetsHalfASequence) {
  KeyDecoder decoder(true);
  decoder.Feed("\x1b[1", kT0);
  decoder.Clear();
  decoder.Feed(";5D", kT0);
  EXPECT_EQ(decoder.Next(kT0).key, ";");
}

TEST(KeyDecoderTest, SeveralKeysInOneRead) {
  EXPECT_EQ(Decode("a\x1b[Bb\x1bOP\r"),
            (std::vector<std::string>{"a", Ext(80), "b", Ext(59), "\r"}));
}

}  // namespace
}  // namespace quorl
