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

// Every event the decoder yields for `bytes` fed at once, first before the Esc timeout has
// passed and then after it: key strings, or kDrop for a dropped key.
std::vector<std::string> Decode(std::string_view bytes, bool utf8 = true) {
  KeyDecoder decoder(utf8);
  decoder.Feed(bytes, kT0);
  std::vector<std::string> events;
  for (Millis now : {kT0, kLater}) {
    for (KeyEvent e = decoder.Next(now); e.kind != KeyEvent::Kind::kNone; e = decoder.Next(now))
      events.push_back(e.kind == KeyEvent::Kind::kDropped ? kDrop : e.key);
  }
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
    {"\x1b\t"sv, Ext(15)},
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
}

TEST(KeyDecoderTest, Utf8InputBecomesItsCodePage437Byte) {
  const Events cases[] = {
      {"\xc3\xa9"sv, {"\x82"}},                   // é
      {"\xe2\x88\x9a"sv, {"\xfb"}},               // √
      {"\xe2\x96\x91"sv, {"\xb0"}},               // ░
      {"\xe2\x98\xba"sv, {"\x01"}},               // ☺
      {"\xc2\xb2"sv, {kDrop}},                    // ², byte 253, which the PC's keyboard drops
      {"\xe2\x82\xac"sv, {kDrop}},                // € has no code page 437 byte
      {"\xf0\x9f\x98\x80"sv, {kDrop}},            // nor an emoji
      {"\xc3"sv, {kDrop}},                        // a character that never ends
      {"\xff"sv, {kDrop}},                        // not UTF-8 at all
      {"\x80"sv, {kDrop}},                        // a stray continuation byte
      {"\xc0\xaf"sv, {kDrop, kDrop}},             // an overlong '/': two invalid bytes
      {"\xed\xa0\x80"sv, {kDrop, kDrop, kDrop}},  // a surrogate
      {"\xe2"
       "a"sv,
       {kDrop, "a"}},               // the byte that broke a character is read again
      {"\x1b\xc3\xa9"sv, {kDrop}},  // Alt+é
  };
  for (const Events& c : cases) EXPECT_EQ(Decode(c.bytes), c.events) << Printable(c.bytes);
}

TEST(KeyDecoderTest, OutsideUtf8HighBytesAreKeysAsTheyAre) {
  EXPECT_EQ(Decode("\x82", false), std::vector<std::string>{"\x82"});
  EXPECT_EQ(Decode("\xfb", false), std::vector<std::string>{"\xfb"});
  EXPECT_EQ(Decode("\xfd", false), std::vector<std::string>{kDrop});  // 253
  EXPECT_EQ(Decode("\xc3\xa9", false), (std::vector<std::string>{"\xc3", "\xa9"}));
  EXPECT_EQ(Decode("\x1b\xe9", false), std::vector<std::string>{kDrop});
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
